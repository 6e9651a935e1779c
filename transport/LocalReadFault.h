#pragma once
// A fault of the local disk for tests: the reads an upload makes of its
// local file go through localReadFault, which answers the errno a test
// wants those reads to fail with (0: read as usual). A disk that answers
// EIO for a while is otherwise hard to come by on a test machine; the
// program itself never sets a fault.
namespace tarnhold {

using LocalReadFaultFunction = int (*)(const char* path);

// Null removes the fault. Set before the workers start.
void setLocalReadFaultForTesting(LocalReadFaultFunction fault);

// The errno the fault gives a read of `path` now, or 0.
int localReadFault(const char* path);

}  // namespace tarnhold
