// Protection of stored passwords: round trip, clear values accepted, the
// key file private, another key's values taken as clear text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/protect/Protect.h"

namespace tarnhold {
namespace {

class ProtectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarnhold-protect-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string root;
};

TEST_F(ProtectTest, RoundTripOfAwkwardValues) {
  for (std::string clear : {std::string(""), std::string("pw"), std::string("it's 100% \"quoted\""),
                            std::string("日本語パスワード"), std::string(1000, 'x'), std::string("a\0b", 3)}) {
    std::string stored;
    ASSERT_TRUE(protectText(clear, stored));
    EXPECT_EQ(0u, stored.rfind(kProtectPrefix, 0));
    EXPECT_EQ(std::string::npos, clear.size() > 2 ? stored.find(clear) : std::string::npos);
    EXPECT_EQ(clear, unprotectText(stored));
    EXPECT_TRUE(isProtectedText(stored));
    // A fresh nonce every time.
    std::string again;
    ASSERT_TRUE(protectText(clear, again));
    EXPECT_NE(stored, again);
  }
}

TEST_F(ProtectTest, KeyFileIsPrivateAndReused) {
  std::string stored;
  ASSERT_TRUE(protectText("pw", stored));
  struct stat st {};
  ASSERT_EQ(0, stat(protectKeyPath().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(32, st.st_size);
  ASSERT_EQ(0, stat((root + "/config/TarnholdDisk").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(root + "/config/TarnholdDisk/key", protectKeyPath());
  EXPECT_EQ("pw", unprotectText(stored));
}

TEST_F(ProtectTest, ClearAndForeignValuesAreTakenAsClear) {
  EXPECT_EQ("plain", unprotectText("plain"));
  EXPECT_FALSE(isProtectedText("plain"));
  std::string broken = std::string(kProtectPrefix) + "!!notbase64";
  EXPECT_EQ(broken, unprotectText(broken));
  std::string shortOne = std::string(kProtectPrefix) + "QUJD";
  EXPECT_EQ(shortOne, unprotectText(shortOne));
  std::string stored;
  ASSERT_TRUE(protectText("mine", stored));
  // Another user's key: the value cannot be opened and is taken as it is.
  setenv("XDG_CONFIG_HOME", (root + "/other").c_str(), 1);
  EXPECT_EQ(stored, unprotectText(stored));
  EXPECT_FALSE(isProtectedText(stored));
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  EXPECT_EQ("mine", unprotectText(stored));
  // A damaged value of our own key.
  std::string damaged = stored;
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(damaged, unprotectText(damaged));
}

TEST_F(ProtectTest, NoKeyNoProtection) {
  // The configuration folder cannot be made: nothing is stored in the clear
  // by mistake, the caller is told.
  std::ofstream(root + "/blocked") << "x";
  setenv("XDG_CONFIG_HOME", (root + "/blocked").c_str(), 1);
  std::string stored = "untouched";
  EXPECT_FALSE(protectText("pw", stored));
  EXPECT_EQ("untouched", stored);
}

}  // namespace
}  // namespace tarnhold
