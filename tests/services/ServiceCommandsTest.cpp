// What the storage-service commands answer to a request they cannot read:
// the running application hands every control request to them first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "services/ServiceCommands.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {
namespace {

TEST(ServiceCommands, AnUnreadableRequestIsRefusedNotThrown) {
  char dir[] = "/tmp/tarnhold-servicecmd-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string home = dir;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DOCUMENTS_DIR", (home + "/Documents").c_str(), 1);
  {
    CSQLiteCom store(home + "/appdata");  // not opened: nothing may reach it
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const std::string& text : {R"({"command":)" + deep + "}", deep, std::string("[\"bin\"]"), std::string("")}) {
      std::string command = "?";
      EXPECT_NO_THROW(command = controlCommandOf(text));
      EXPECT_EQ(command, "");
      std::string answer;
      EXPECT_NO_THROW(answer = runServiceCommand(store, ServiceSettings{}, text));
      EXPECT_EQ(answer, R"({"message":"The request is not understood.","ok":false})");
    }
    EXPECT_EQ(controlCommandOf(R"({"command":"bin","action":"list"})"), "bin");
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tarnhold
