// tarnhold-shellext register|unregister below a destination root, as a
// package build or the setup helper runs it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Gives the tool's exit code, or -1 when the pipe can't be opened or the tool didn't exit
// normally, so a crash can't pass for one of the expected 0, 1 or 2. The shell splits args, so
// paths in it must be free of spaces; stderr is merged in so that error texts can be matched.
int run(const std::string& args, std::string* output = nullptr) {
  std::string command = std::string(TARNHOLD_SHELLEXT_TOOL) + " " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buf[512];
  std::string out;
  while (fgets(buf, sizeof buf, p)) out += buf;
  int status = pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Paths come back relative to root and sorted, because directory iteration has no fixed order and
// the test compares two listings with ==. A root that doesn't exist throws.
std::vector<fs::path> filesBelow(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto& e : fs::recursive_directory_iterator(root))
    // The theme's icon cache is refreshed, not owned, by the tool.
    if (e.is_regular_file() && e.path().filename() != "icon-theme.cache") out.push_back(fs::relative(e.path(), root));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RegisterTool, RegisterPutsModuleAndEmblemsInPlaceAndUnregisterTakesThemAway) {
  char tmpl[] = "/tmp/tarnhold-register-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  fs::path root = tmpl;
  fs::path module = root / "build" / "libtarnhold-nautilus.so";
  fs::create_directories(module.parent_path());
  { std::FILE* f = std::fopen(module.c_str(), "w"); std::fputs("module", f); std::fclose(f); }
  // A sibling of build, so the source module is never counted among the installed files.
  fs::path dest = root / "dest";
  std::string out;
  ASSERT_EQ(0, run("register --module " + module.string() + " --dest-root " + dest.string(), &out)) << out;
  auto files = filesBelow(dest);
  // One module plus seven emblems, told apart below.
  ASSERT_EQ(8u, files.size());
  int emblems = 0, modules = 0;
  for (const fs::path& f : files) {
    if (f.filename() == "libtarnhold-nautilus.so") ++modules;
    if (f.string().find("usr/share/icons/hicolor/scalable/emblems/emblem-tarnhold-") == 0) ++emblems;
    // The mask covers the setuid, setgid and sticky bits too, so the mode must be exactly 0644.
    EXPECT_EQ(fs::perms(0644), fs::status(dest / f).permissions() & fs::perms::mask) << f;
  }
  EXPECT_EQ(1, modules);
  EXPECT_EQ(7, emblems);
  // Twice is the same as once.
  EXPECT_EQ(0, run("register --module " + module.string() + " --dest-root " + dest.string()));
  EXPECT_EQ(files, filesBelow(dest));

  EXPECT_EQ(0, run("unregister --dest-root " + dest.string()));
  EXPECT_TRUE(filesBelow(dest).empty());
  EXPECT_EQ(0, run("unregister --dest-root " + dest.string()));  // nothing there: still fine

  // A module that is not there: a clear failure, nothing half-copied.
  EXPECT_EQ(1, run("register --module " + (root / "missing.so").string() + " --dest-root " + dest.string(), &out));
  EXPECT_NE(std::string::npos, out.find("missing.so")) << out;
  EXPECT_TRUE(filesBelow(dest).empty());
  // An unknown command exits with 2, distinct from the 1 of a failed register.
  EXPECT_EQ(2, run("frobnicate"));
  fs::remove_all(root);
}

}  // namespace
