#pragma once
// A small NautilusFileInfo for driving the module as Nautilus drives it: a
// local path, whether it is a folder, and a record of the emblems the
// module added and of its invalidations. FakeFileInfo::install makes
// nautilus_file_info_lookup find the live fakes by location, as Nautilus's
// own lookup finds the files it holds.
#include <string>
#include <vector>

#include "shellext/nautilus/NautilusApi.h"

namespace tarnhold::shellext::testing {

struct FakeFileInfo;

FakeFileInfo* fakeFileInfoNew(const std::string& path, bool isDirectory);
NautilusFileInfo* asFileInfo(FakeFileInfo* f);
std::vector<std::string> fakeEmblems(FakeFileInfo* f);
void fakeClearEmblems(FakeFileInfo* f);
int fakeInvalidations(FakeFileInfo* f);
void fakeFileInfoUnref(FakeFileInfo* f);

// Routes nautilus_file_info_lookup to the live fakes.
void installFakeLookup();

}  // namespace tarnhold::shellext::testing
