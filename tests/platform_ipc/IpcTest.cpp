// The single-instance record, its liveness lock and the SkyloomClass socket.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/ipc/ControlChannel.h"
#include "platform/ipc/InstanceRecord.h"
#include "platform/ipc/MessageSocket.h"
#include "platform/paths/Paths.h"

using namespace tarnhold;
using namespace tarnhold::ipc;
namespace fs = std::filesystem;

namespace {

// Exercises the instance record, its lock and the message socket against real shared memory, files
// and forked processes. The fixture makes a fresh temporary folder and derives runtime_ below it
// without creating it, so a test either makes that folder itself or lets MessageEndpoint::open()
// do so. Record names and socket paths are computed from runtime_, which keeps a run apart from a
// live instance. Shared memory lies outside the folder, so TearDown does not delete it and the
// record tests remove it by name.
class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnhold-ipc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    runtime_ = dir_ + "/run/TarnholdDisk";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_, runtime_;
};

}  // namespace

// The argument spans bytes 4 to 523, which is 520 bytes or 260 two-byte units, and kind starts
// right after it at 524. Processes exchange the block as raw memory, so a shifted field would be
// misread on the other side.
TEST(InstanceRecordLayout, MatchesTheRecordOf528Bytes) {
  EXPECT_EQ(sizeof(InstanceRecordData), 528u);
  EXPECT_EQ(offsetof(InstanceRecordData, window), 0u);
  EXPECT_EQ(offsetof(InstanceRecordData, argument), 4u);
  EXPECT_EQ(offsetof(InstanceRecordData, kind), 524u);
}

// Of 300 characters 259 are kept, because the last of the 260 units, index 259, is reserved for
// the terminator.
TEST(InstanceRecordLayout, ArgumentIsCutTo259UnitsAndTerminated) {
  InstanceRecordData d;
  InstanceRecord::setArgument(d, std::wstring(300, L'x'));
  EXPECT_EQ(InstanceRecord::argument(d), std::wstring(259, L'x'));
  EXPECT_EQ(d.argument[259], 0);
  // A non-BMP character takes two units and is never split.
  InstanceRecord::setArgument(d, std::wstring(258, L'a') + L"\U0001F600");
  // 258 units plus a pair make 260, one more than fits, so the whole pair goes and 258 units
  // remain instead of 259 with half a character.
  EXPECT_EQ(InstanceRecord::argument(d), std::wstring(258, L'a'));
  InstanceRecord::setArgument(d, L"kumi@example.com:\\docs");
  EXPECT_EQ(InstanceRecord::argument(d), L"kumi@example.com:\\docs");
}

TEST_F(IpcTest, RecordIsCreatedFreshAndReadAndWrittenByName) {
  InstanceRecord first("TarnholdDisk", runtime_);
  // A block left behind by a dead instance.
  InstanceRecordData stale;
  stale.kind = 3;
  InstanceRecord::setArgument(stale, L"old:target");
  {
    InstanceRecord leftover("TarnholdDisk", runtime_);
    ASSERT_TRUE(leftover.create());
    ASSERT_TRUE(InstanceRecord::write(leftover.name(), stale));
  }  // not removed: as after a crash
  // The name and folder are those of the leftover, so create() meets a block that already holds
  // kind 3 and a target, and must hand back an empty one.
  ASSERT_TRUE(first.create());
  InstanceRecordData got;
  ASSERT_TRUE(InstanceRecord::read(first.name(), got));
  EXPECT_EQ(got.window, 0u);
  EXPECT_EQ(got.kind, 0);
  EXPECT_EQ(InstanceRecord::argument(got), L"");

  InstanceRecordData handed;
  handed.kind = 3;
  InstanceRecord::setArgument(handed, L"name:\\path");
  ASSERT_TRUE(InstanceRecord::write(first.name(), handed));
  ASSERT_TRUE(InstanceRecord::read(first.name(), got));
  EXPECT_EQ(got.kind, 3);
  EXPECT_EQ(InstanceRecord::argument(got), L"name:\\path");

  // Removal takes the name away, so a later read by that name fails instead of returning the last
  // values.
  first.remove();
  EXPECT_FALSE(InstanceRecord::read(first.name(), got));
}

// The folder takes part in the name, so instances with different runtime folders do not share a
// record. The rfind from position 0 is a prefix test.
TEST_F(IpcTest, RecordNamesDifferByRuntimeFolder) {
  EXPECT_NE(instanceRecordName("TarnholdDisk", runtime_), instanceRecordName("TarnholdDisk", dir_));
  EXPECT_EQ(instanceRecordName("TarnholdDisk", runtime_).rfind("/CInstanceChecker_MMF_TarnholdDisk_TarnholdDisk", 0), 0u);
}

// Another user who made the usual name first (shared memory is shared by all
// users, and its folder is sticky: we cannot remove theirs) does not keep the
// program from starting: it takes a fresh name, which a second start finds.
// The victim runs as "nobody" in a child; the test, as root, is the other
// user.
TEST_F(IpcTest, RecordNameTakenByAnotherUserGivesAFreshOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  const uid_t nobody = 65534;
  fs::create_directories(runtime_);
  ASSERT_EQ(chown(dir_.c_str(), nobody, nobody), 0);
  ASSERT_EQ(chown((dir_ + "/run").c_str(), nobody, nobody), 0);
  ASSERT_EQ(chown(runtime_.c_str(), nobody, nobody), 0);
  chmod(runtime_.c_str(), 0700);
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(10);
    std::string usual = instanceRecordName("TarnholdDisk", runtime_);
    if (write(toParent[1], usual.c_str(), usual.size() + 1) != static_cast<ssize_t>(usual.size() + 1)) _exit(11);
    char go;
    if (read(toChild[0], &go, 1) != 1) _exit(12);
    InstanceRecord first("TarnholdDisk", runtime_);
    if (!first.create()) _exit(1);  // refused to start
    if (first.name() == usual) _exit(2);
    if (instanceRecordName("TarnholdDisk", runtime_) != first.name()) _exit(3);
    InstanceRecordData d;
    d.kind = 3;
    if (!InstanceRecord::write(instanceRecordName("TarnholdDisk", runtime_), d)) _exit(4);
    if (!InstanceRecord::read(first.name(), d) || d.kind != 3) _exit(5);
    first.remove();
    _exit(0);
  }
  char name[512] = {};
  ASSERT_GT(read(toParent[0], name, sizeof name - 1), 0);
  int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0644);  // the other user's block
  ASSERT_GE(fd, 0) << name;
  ASSERT_EQ(ftruncate(fd, kInstanceRecordSize), 0);
  close(fd);
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  shm_unlink(name);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused to start, 2: kept the taken name, 3: not found by a second start";
}

// Without XDG_RUNTIME_DIR the runtime folder is below the user's own cache
// folder, never a name in /tmp that another user could create first.
TEST_F(IpcTest, RuntimeFolderWithoutXdgRuntimeDirIsTheUsersOwn) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string keep = saved ? saved : "";
  unsetenv("XDG_RUNTIME_DIR");
  setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
  std::string runtime = paths::runtimeDir();
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
  unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(runtime.rfind(dir_ + "/cache/TarnholdDisk/run-", 0), 0u) << runtime;
  EXPECT_EQ(runtime.rfind("/tmp/TarnholdDisk", 0), std::string::npos) << runtime;
}

TEST_F(IpcTest, RecordOfWrongSizeIsRefused) {
  std::string name = instanceRecordName("TarnholdDisk", runtime_);
  // Made directly with shm_open to get a block of 100 bytes, which create() would not produce.
  // Both read and write must compare the size with 528 before touching it.
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 100), 0);
  close(fd);
  InstanceRecordData d;
  EXPECT_FALSE(InstanceRecord::read(name, d));
  EXPECT_FALSE(InstanceRecord::write(name, d));
  shm_unlink(name.c_str());
}

TEST_F(IpcTest, LockOfAKilledProcessIsFreeAgain) {
  fs::create_directories(runtime_);
  std::string path = runtime_ + "/TarnholdDisk.instance.lock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstanceLock lock(path);
    char c = lock.tryAcquire() ? '1' : '0';
    // Sent only after the attempt to lock, so once the parent has read the byte the child's lock
    // is already decided.
    if (write(ready[1], &c, 1) != 1) _exit(3);
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  InstanceLock mine(path);
  EXPECT_FALSE(mine.tryAcquire());
  EXPECT_EQ(mine.error(), 0);  // held by a live process, not a failure
  kill(child, SIGKILL);
  int status;
  // Waiting for the child's end matters: kill() only sends the signal, and the lock is certain to
  // be gone once the process has been reaped.
  waitpid(child, &status, 0);
  EXPECT_TRUE(mine.tryAcquire());
  EXPECT_TRUE(mine.held());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(IpcTest, LockFileThatCannotBeOpenedIsAnError) {
  // Missing parent folders make the open fail even for root, which a permission bit would not. A
  // non-zero error() tells this failure from a lock that is merely held, where it stays 0.
  InstanceLock lock(dir_ + "/missing/folder/x.lock");
  EXPECT_FALSE(lock.tryAcquire());
  EXPECT_NE(lock.error(), 0);
}

TEST_F(IpcTest, PostedMessagesArriveOnePerDatagram) {
  MessageEndpoint ep;
  std::string path = socketPath(runtime_);
  ASSERT_TRUE(ep.open(path));
  struct stat st;
  ASSERT_EQ(stat(runtime_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Nobody is receiving yet: both posts succeed because the socket queues them, and they come out
  // in the order sent.
  EXPECT_TRUE(postMessage(path, {0x8003, 0, 0, 0}));
  // Values at the edge of 32 bits and below zero show that wParam is not sign-extended and lParam
  // keeps its sign.
  EXPECT_TRUE(postMessage(path, {32781, 0, 0xFFFFFFFFull, -2}));
  auto a = ep.receive(1000);
  auto b = ep.receive(1000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->msg.message, 0x8003u);
  EXPECT_TRUE(a->replyAddress.empty());
  EXPECT_EQ(b->msg.message, 32781u);
  EXPECT_EQ(b->msg.wParam, 0xFFFFFFFFull);
  EXPECT_EQ(b->msg.lParam, -2);
  EXPECT_FALSE(ep.receive(50));

  ep.close();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(postMessage(path, {0x8003, 0, 0, 0}));  // nobody listens
}

TEST_F(IpcTest, DatagramsOfAnotherSizeAreDropped) {
  MessageEndpoint ep;
  std::string path = socketPath(runtime_);
  ASSERT_TRUE(ep.open(path));
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  // Six letters and the terminator make 7 bytes. Neither 7 nor 64 is the size of a WireMessage.
  char junk[7] = "abcdef";
  ASSERT_EQ(sendto(fd, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 7);
  char big[64] = {};
  ASSERT_EQ(sendto(fd, big, sizeof big, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 64);
  close(fd);
  ASSERT_TRUE(postMessage(path, {0x8004, 0, 1, 2}));
  // One call skips both bad datagrams and returns the good one behind them, so a caller does not
  // see them as empty results.
  auto m = ep.receive(1000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->msg.message, 0x8004u);
}

TEST_F(IpcTest, RequestGetsItsReplyAndDescriptorsTravel) {
  MessageEndpoint ep;
  std::string path = socketPath(runtime_);
  ASSERT_TRUE(ep.open(path));
  // The reply has to come from a second thread, since requestMessage() blocks until it arrives.
  // The answer is computed from the request: 0x8010 + 1 and 21 * 2.
  std::thread server([&] {
    auto m = ep.receive(2000);
    if (m) ep.reply(*m, {m->msg.message + 1, 0, m->msg.wParam * 2, 0});
  });
  auto answer = requestMessage(path, {0x8010, 0, 21, 0}, 2000);
  server.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->message, 0x8011u);
  EXPECT_EQ(answer->wParam, 42u);

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_TRUE(postMessageWithFds(path, {kControlRequestMessage, 0, 0, 0}, &p[1], 1));
  // The message carries its own duplicate of the descriptor, so closing the sender's copy does not
  // close the pipe for the receiver.
  close(p[1]);
  auto m = ep.receive(1000);
  ASSERT_TRUE(m);
  int w = m->takeFd(0);
  ASSERT_GE(w, 0);
  EXPECT_EQ(write(w, "ok", 2), 2);
  close(w);
  char buf[4] = {};
  EXPECT_EQ(read(p[0], buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "ok");
  close(p[0]);
}

TEST_F(IpcTest, NoAnswerWithinTheTimeOutIsEmpty) {
  MessageEndpoint ep;
  std::string path = socketPath(runtime_);
  ASSERT_TRUE(ep.open(path));
  // The endpoint is open but never read, so the request is queued and the wait runs out. The next
  // call fails for another reason, having no socket at its path, and gives the same empty result.
  EXPECT_FALSE(requestMessage(path, {0x8010, 0, 0, 0}, 100));
  EXPECT_FALSE(requestMessage(dir_ + "/nobody.sock", {0x8010, 0, 0, 0}, 100));
}

TEST_F(IpcTest, FolderOpenToOthersIsRefused) {
  fs::create_directories(runtime_);
  chmod(runtime_.c_str(), 0755);
  MessageEndpoint ep;
  EXPECT_FALSE(ep.open(socketPath(runtime_)));
  // Still not private after the refusal: open() does not tighten a folder that already exists.
  EXPECT_FALSE(isPrivateFolder(runtime_));
  chmod(runtime_.c_str(), 0700);
  EXPECT_TRUE(ep.open(socketPath(runtime_)));
}

TEST_F(IpcTest, MessageOfAnotherUserIsDropped) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  MessageEndpoint ep;
  std::string path = socketPath(runtime_);
  ASSERT_TRUE(ep.open(path));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Connected while still root; the credentials are those at send time.
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    // Must precede the change of user, because the 0700 folder would keep the other user from
    // reaching the socket path.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(2);
    // The group goes first, as a process that has given up root may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    WireMessage m{32868, 0, 1, 0};
    _exit(send(fd, &m, sizeof m, 0) == sizeof m ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The child's exit status 0 proved that the datagram was sent whole, so an empty result here
  // means that the receiver discarded it.
  EXPECT_FALSE(ep.receive(200));  // dropped
  ASSERT_TRUE(postMessage(path, {0x8003, 0, 0, 0}));
  auto m = ep.receive(1000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->msg.message, 0x8003u);
}

// The queue reads requests and writes answers on its own thread: a client
// that stalls holds up nobody, large texts pass both ways, and a stop with
// requests half read ends at once.
TEST_F(IpcTest, ControlRequestQueueServesCompleteRequestsOnlyAndStopsAtOnce) {
  MessageEndpoint ep;
  std::string path = socketPath(runtime_);
  ASSERT_TRUE(ep.open(path));
  ControlRequestQueue queue;
  ASSERT_GE(queue.waitFd(), 0);
  // Stalled: the message comes, the request never does.
  int req[2], ans[2];
  ASSERT_EQ(pipe(req), 0);
  ASSERT_EQ(pipe(ans), 0);
  int fds[2] = {req[0], ans[1]};
  ASSERT_TRUE(postMessageWithFds(path, {kControlRequestMessage, 0, 0, 0}, fds, 2));
  close(req[0]);
  close(ans[1]);
  auto stalled = ep.receive(5000);
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(queue.accept(*stalled));
  // A complete request behind it is served while the first still waits.
  std::string request(300000, 'q');
  std::optional<std::string> answer;
  std::thread client([&] { answer = sendControlRequest(path, request, 10000); });
  auto m = ep.receive(5000);
  ASSERT_TRUE(m);
  EXPECT_TRUE(queue.accept(*m));
  pollfd p{queue.waitFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  auto taken = queue.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->text, request);
  EXPECT_FALSE(queue.take());
  queue.answer(*taken, std::string(200000, 'a'));
  client.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, std::string(200000, 'a'));
  auto t0 = std::chrono::steady_clock::now();
  queue.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // The stalled client's answer pipe was closed: it reads end of file.
  char c;
  EXPECT_EQ(read(ans[0], &c, 1), 0);
  close(req[1]);
  close(ans[0]);
}

TEST_F(IpcTest, ControlRequestsNeedTheirPipesAndSomeoneListening) {
  MessageEndpoint ep;
  std::string path = socketPath(runtime_);
  ASSERT_TRUE(ep.open(path));
  // A plain post of the request's number carries no pipes: nothing is served.
  ControlRequestQueue queue;
  ASSERT_TRUE(postMessage(path, {kControlRequestMessage, 0, 0, 0}));
  auto m = ep.receive(1000);
  ASSERT_TRUE(m);
  EXPECT_FALSE(queue.accept(*m));
  EXPECT_FALSE(queue.take());
  // Nobody listening: no answer, at once.
  ep.close();
  EXPECT_FALSE(sendControlRequest(path, "{}", 1000));
}
