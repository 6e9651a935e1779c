// Software nobody here wrote against the service's WebDAV side: litmus,
// cadaver and rclone's webdav backend move a tree with Unicode names, an
// empty file and a 200 MB file, byte for byte.
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/service/Harness.h"

namespace tarnhold::service::test {
namespace {

// The path is relative to the tree's root; the size alone, with the position in kTree, determines
// the content.
struct TreeFile {
  std::string path;
  std::size_t size;
};

// Sizes range from nothing to 524289, one byte over 512 KiB. A new folder here also needs a mkdir
// in writeTree() and a mkcol in the cadaver script.
const std::vector<TreeFile> kTree = {
    {"plain.txt", 1000},
    {"empty.txt", 0},
    {"日本語のファイル.txt", 4096},
    {"Ümlaut é ñ.bin", 70000},
    {"emoji 😀 name.dat", 12},
    {"space dir/inner (1).txt", 300},
    {"space dir/deeper/x-y_z~.txt", 524289},
};

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Parent folders come first because writeFile() does not create them.
void writeTree(const std::string& root, bool withLarge) {
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/space dir").c_str(), 0700);
  ::mkdir((root + "/space dir/deeper").c_str(), 0700);
  // Seeds run from 10 upwards in kTree order, so files have different content and a mix-up between
  // two of them shows.
  unsigned seed = 10;
  for (auto& f : kTree) writeFile(root + "/" + f.path, pattern(f.size, seed++));
  if (withLarge) {
    std::ofstream f(root + "/large.bin", std::ios::binary);
    std::string block = pattern(1 << 20, 99);
    // 200 blocks of 1048576 bytes make 209715200, the size the rclone listing is checked for. The
    // counter stays below 256, so each block gets its own first byte.
    for (int i = 0; i < 200; ++i) {
      block[0] = static_cast<char>(i);  // no two megabytes alike
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
}

// Wraps a name in double quotes so that spaces do not split it, escaping the characters that stay
// special inside them: a"b becomes "a\"b".
std::string quoteSh(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

TEST(ServiceTools, LitmusBasicCopymoveAndProps) {
  if (!toolAvailable("litmus")) GTEST_SKIP() << "litmus is not installed (Debian package litmus)";
  Service s;
  std::string out;
  // TESTS selects the litmus suites. Its double quotes are needed because runTool() already wraps
  // the command in single ones.
  int rc = runTool("TESTS=\"basic copymove props\" litmus " + s.base() + "zovoda/webdav/ alice secret", s.dir(), out,
                   240);
  EXPECT_EQ(rc, 0) << out;
  // Looking for each summary proves that the suite really ran, which the exit status alone would
  // not show.
  for (const char* suite : {"basic", "copymove", "props"})
    EXPECT_NE(out.find(std::string("summary for `") + suite + "': of"), std::string::npos) << suite << "\n" << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
}

TEST(ServiceTools, CadaverUploadsListsAndDownloads) {
  if (!toolAvailable("cadaver")) GTEST_SKIP() << "cadaver is not installed (Debian package cadaver)";
  Service s;
  std::string src = s.dir() + "/src", back = s.dir() + "/back";
  writeTree(src, false);
  ::mkdir(back.c_str(), 0700);
  // runTool() sets HOME to this folder, so cadaver finds the login here and does not prompt for
  // it.
  writeFile(s.dir() + "/.netrc", "machine 127.0.0.1 login alice password secret\n");
  ::chmod((s.dir() + "/.netrc").c_str(), 0600);
  // Collections are created from the outside in, because WebDAV refuses to create anything below a
  // missing parent.
  std::string script = "mkcol tree\ncd tree\nmkcol \"space dir\"\nmkcol \"space dir/deeper\"\n";
  for (auto& f : kTree) script += "put " + quoteSh(src + "/" + f.path) + " " + quoteSh(f.path) + "\n";
  script += "ls\nls \"space dir\"\n";
  // Downloads are named by index, 0 to 6, so back needs no subfolders and local names play no part
  // in the result.
  for (std::size_t i = 0; i < kTree.size(); ++i)
    script += "get " + quoteSh(kTree[i].path) + " " + quoteSh(back + "/" + std::to_string(i)) + "\n";
  script += "quit\n";
  writeFile(s.dir() + "/script", script);
  std::string out;
  int rc = runTool("cadaver " + s.base() + "zovoda/webdav/ < script", s.dir(), out, 120);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("日本語のファイル.txt"), std::string::npos) << "ls shows the Unicode name\n" << out;
  for (std::size_t i = 0; i < kTree.size(); ++i) {
    std::ifstream a(src + "/" + kTree[i].path, std::ios::binary), b(back + "/" + std::to_string(i), std::ios::binary);
    // A stream that failed to open reads as empty, and two empty strings are equal, so the size is
    // checked as well as the content.
    std::string x((std::istreambuf_iterator<char>(a)), {}), y((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(x.size(), kTree[i].size) << kTree[i].path;
    EXPECT_TRUE(x == y) << kTree[i].path << " differs after the round trip\n" << out;
    // And the service holds exactly those bytes.
    EXPECT_EQ(s.itemAt("/tree/" + kTree[i].path)["size"].asUInt64(), kTree[i].size) << kTree[i].path;
  }
}

TEST(ServiceTools, RcloneCopyLsCheckWithALargeFile) {
  if (!toolAvailable("rclone")) GTEST_SKIP() << "rclone is not installed (Debian package rclone)";
  Service s;
  std::string src = s.dir() + "/src";
  writeTree(src, true);
  std::string out;
  // rclone expects passwords in its configuration in obscured form, not as plain text.
  ASSERT_EQ(runTool("rclone obscure secret", s.dir(), out, 30), 0) << out;
  std::string obscured = out.substr(0, out.find('\n'));
  // These variables define the remote "svc" without a configuration file. The trailing space makes
  // the string a prefix for the command that follows.
  std::string env = "RCLONE_CONFIG_SVC_TYPE=webdav RCLONE_CONFIG_SVC_URL=" + s.base() +
                    "zovoda/webdav/ RCLONE_CONFIG_SVC_VENDOR=other RCLONE_CONFIG_SVC_USER=alice "
                    "RCLONE_CONFIG_SVC_PASS=" + obscured + " ";
  // ASSERT stops the test here, since the listing and comparisons below need the uploaded tree.
  ASSERT_EQ(runTool(env + "rclone copy src svc:tree", s.dir(), out, 180), 0) << out;
  ASSERT_EQ(runTool(env + "rclone ls svc:tree", s.dir(), out, 60), 0) << out;
  EXPECT_NE(out.find("209715200 large.bin"), std::string::npos) << out;
  // rclone ls pads sizes to nine columns, hence eight spaces before the 0.
  EXPECT_NE(out.find("        0 empty.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("space dir/deeper/x-y_z~.txt"), std::string::npos) << out;
  // With --download rclone compares the content itself and does not depend on hashes from the
  // server.
  EXPECT_EQ(runTool(env + "rclone check --download src svc:tree", s.dir(), out, 180), 0) << out;
  // Fetches the tree into a new folder and compares it without rclone. diff -r also reports files
  // present on one side only.
  ASSERT_EQ(runTool(env + "rclone copy svc:tree back && cmp src/large.bin back/large.bin && diff -r src back",
                    s.dir(), out, 180), 0)
      << out;
}

}  // namespace
}  // namespace tarnhold::service::test
