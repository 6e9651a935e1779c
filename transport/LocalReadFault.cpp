/*
 * Keeps one process-wide fault function in an atomic pointer.
 */
#include "transport/LocalReadFault.h"

#include <atomic>

namespace tarnhold {
namespace {
std::atomic<LocalReadFaultFunction> gFault{nullptr};
}  // namespace

void setLocalReadFaultForTesting(LocalReadFaultFunction fault) { gFault.store(fault); }

int localReadFault(const char* path) {
  // Loaded once, so the null test and the call use the same pointer.
  LocalReadFaultFunction fault = gFault.load(std::memory_order_relaxed);
  return fault ? fault(path) : 0;
}

}  // namespace tarnhold
