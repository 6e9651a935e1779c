// Software nobody here wrote against the service's WebDAV side.
#include "tests/service/Harness.h"

namespace tarnhold::service::test {
namespace {
TEST(ServiceTools, Placeholder) {}
}  // namespace
}  // namespace tarnhold::service::test
