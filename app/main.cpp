// TarnholdDisk: the main program.
#include <string>
#include <vector>

#include "app/SkyloomApp.h"
#include "app/StoreAdapter.h"
#include "store/CSQLiteCom.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and the
  // main loop alone takes SIGTERM and SIGINT.
  tarnhold::CSkyloomApp::blockStopSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  tarnhold::StoreAdapter store(tarnhold::CSQLiteCom::getInstance());
  tarnhold::CSkyloomApp app(store, nullptr, tarnhold::AppPaths::fromEnvironment());
  return app.run(args);
}
