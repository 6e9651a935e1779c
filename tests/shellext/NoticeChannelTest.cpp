// The client's change notices as the extension receives them: delivered to
// every listener, "everything" after a notice was missed, stale sockets of
// dead listeners cleared, nothing sent into a folder others can reach.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/paths/Paths.h"
#include "platform/shellnotify/ShellNoticeChannel.h"

namespace tarnhold {
namespace {

class NoticeChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnhold-notice-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    root = tmpl;
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    folder = shellNoticeFolder(paths::runtimeDir());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string root, folder;
};

TEST_F(NoticeChannel, EveryListenerGetsEachNoticeWithBothPaths) {
  ShellNoticeListener a, b;
  ASSERT_TRUE(a.open(folder));
  ASSERT_TRUE(b.open(folder));
  shellNotify(ShellEvent::UpdateItem, L"K:\\docs\\ä.txt");
  shellNotify(ShellEvent::RenameItem, L"K:\\old", L"K:\\new");
  for (ShellNoticeListener* l : {&a, &b}) {
    auto batch = l->drain();
    EXPECT_FALSE(batch.everything);
    ASSERT_EQ(2u, batch.notices.size());
    EXPECT_EQ(ShellEvent::UpdateItem, batch.notices[0].event);
    EXPECT_EQ(L"K:\\docs\\ä.txt", batch.notices[0].path);
    EXPECT_EQ(ShellEvent::RenameItem, batch.notices[1].event);
    EXPECT_EQ(L"K:\\old", batch.notices[1].path);
    EXPECT_EQ(L"K:\\new", batch.notices[1].path2);
  }
  EXPECT_TRUE(a.drain().notices.empty());
}

TEST_F(NoticeChannel, AListenerThatMissedNoticesIsToldEverythingChanged) {
  ShellNoticeListener l;
  ASSERT_TRUE(l.open(folder));
  // More than a datagram queue holds, without reading.
  for (int i = 0; i < 2000; ++i) shellNotify(ShellEvent::UpdateItem, L"K:\\f" + std::to_wstring(i));
  auto first = l.drain();
  ASSERT_LT(first.notices.size(), 2000u);
  shellNotify(ShellEvent::UpdateItem, L"K:\\last");
  auto second = l.drain();
  EXPECT_TRUE(second.everything);
  ASSERT_FALSE(second.notices.empty());
  EXPECT_EQ(L"K:\\last", second.notices.back().path);
  // Told once: the next notice arrives on its own again.
  shellNotify(ShellEvent::UpdateItem, L"K:\\after");
  auto third = l.drain();
  EXPECT_FALSE(third.everything);
  ASSERT_EQ(1u, third.notices.size());
}

TEST_F(NoticeChannel, AStaleSocketIsRemovedAndOthersStillServed) {
  ShellNoticeListener live;
  ASSERT_TRUE(live.open(folder));
  // A listener that died without cleaning up: its file stays, nobody is bound.
  std::string stale = folder + "/99999-0.sock";
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ::close(fd);
  shellNotify(ShellEvent::Delete, L"K:\\x");
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_EQ(1u, live.drain().notices.size());
}

TEST_F(NoticeChannel, NothingIsSentIntoAFolderOthersCanReach) {
  ShellNoticeListener l;
  ASSERT_TRUE(l.open(folder));
  ASSERT_EQ(0, chmod(folder.c_str(), 0755));
  shellNotify(ShellEvent::UpdateItem, L"K:\\secret.txt");
  EXPECT_TRUE(l.drain().notices.empty());
  // And a listener refuses to open there.
  ShellNoticeListener other;
  EXPECT_FALSE(other.open(folder));
}

}  // namespace
}  // namespace tarnhold
