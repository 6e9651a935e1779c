/*
 * Defines two test helpers that reach the disk connection and convert text.
 */
#include "tests/store/StoreFixture.h"

#include "common/TextConv.h"

namespace tarnhold {

sqlite3* CSQLiteComTestAccess::disk(CSQLiteCom& s) { return s.diskHandle(); }

std::string toUtf8Test(const std::wstring& w) { return toUtf8(w); }

}  // namespace tarnhold
