// tarnhold-setup: the setup helpers of Tarnhold@Disk (see
// setup/helper/SetupHelper.h and setup/driverpkg/FusePrerequisites.h).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "setup/driverpkg/FusePrerequisites.h"
#include "setup/helper/SetupHelper.h"

using namespace tarnhold::setup;

namespace {

// The 2 becomes the exit code, which sets a wrong command line apart from the 1 of a refused or
// failed step.
int usage() {
  std::fprintf(stderr,
               "usage: tarnhold-setup install|update [--package] [--no-start]\n"
               "       tarnhold-setup remove [--purge-data]\n"
               "       tarnhold-setup stop-clients [--remember]\n"
               "       tarnhold-setup user install [--no-start]\n"
               "       tarnhold-setup user remove [--purge-data]\n"
               "       tarnhold-setup fuse check|install|remove\n");
  return 2;
}

// The flags after the command; false on one that is not allowed there.
bool flags(const std::vector<std::string>& args, size_t from, const std::vector<std::string>& allowed,
           std::vector<std::string>& given) {
  // Flags before a wrong one are already in given when this returns false, so callers must not use
  // the list then.
  for (size_t i = from; i < args.size(); ++i) {
    bool ok = false;
    for (const auto& a : allowed) ok = ok || args[i] == a;
    if (!ok) return false;
    given.push_back(args[i]);
  }
  return true;
}

bool has(const std::vector<std::string>& given, const char* flag) {
  for (const auto& g : given)
    if (g == flag) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  SetupPaths paths = SetupPaths::fromEnvironment();
  std::vector<std::string> given;
  const std::string& cmd = args[0];
  // Must come before the first output. With line buffering each message leaves at its newline even
  // into a pipe or log, and so keeps its place among the output of child processes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  if (cmd == "--version" && args.size() == 1) {
    std::printf("tarnhold-setup %s\n", TARNHOLD_VERSION);
    return 0;
  }
  if (cmd == "install" || cmd == "update") {
    // The flags start at index 1, after the command; for "user" they start at 2, after the
    // subcommand.
    if (!flags(args, 1, {"--package", "--no-start"}, given)) return usage();
    InstallOptions o;
    o.update = cmd == "update";
    o.fromPackage = has(given, "--package");
    o.startClient = !has(given, "--no-start");
    return install(paths, o);
  }
  if (cmd == "remove") {
    if (!flags(args, 1, {"--purge-data", "--package"}, given)) return usage();
    return remove(paths, has(given, "--purge-data"));
  }
  if (cmd == "stop-clients") {
    if (!flags(args, 1, {"--remember"}, given)) return usage();
    // The exit code is 1 when a client is still running after the wait, so a calling script can
    // tell.
    return stopClients(paths, has(given, "--remember"));
  }
  if (cmd == "user" && args.size() >= 2) {
    // A flag that is not allowed makes the condition false, and control reaches the usage text
    // below.
    if (args[1] == "install" && flags(args, 2, {"--no-start"}, given))
      return userInstall(paths, !has(given, "--no-start"));
    if (args[1] == "remove" && flags(args, 2, {"--purge-data"}, given)) return userRemove(has(given, "--purge-data"));
    return usage();
  }
  if (cmd == "fuse" && args.size() == 2) {
    // The fuse commands get the real rights of the process, without the check for root that
    // install and remove make first.
    bool root = geteuid() == 0;
    if (args[1] == "check") return fuseCheck(FuseProbe::system());
    if (args[1] == "install") return fuseInstall(FuseProbe::system(), paths, root);
    if (args[1] == "remove") return fuseRemove(paths, root);
  }
  // Reached by an unknown command, by "user" without a subcommand, and by "fuse" with an unknown
  // subcommand or too many arguments.
  return usage();
}
