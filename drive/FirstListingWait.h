#pragma once
// The drive's wait for the first listing of a folder (see store/FirstListings.h):
// a readdir of such a folder, or a look-up of a name in it that the store
// does not know, answers only once the service's listing was applied.
//
// The wait is bounded by the request time limit (a listing that takes longer
// has failed anyway), ends at once when the program is interrupted, and is
// not made at all while the service is known to be unreachable: the store's
// content is then the best answer there is.
#include <chrono>
#include <string>

#include "common/Types.h"

namespace tarnhold {

class CSQLiteCom;

// 0 when the listing was applied, the wait ran out or is not to be made;
// the negated ERROR_OPERATION_ABORTED when the program was interrupted.
int waitForFirstListing(CSQLiteCom& store, FileInfoId folder, std::chrono::milliseconds limit);

// The same for the folder holding a drive path ("\a\b.txt": "\a").
int waitForFirstListingOfParent(CSQLiteCom& store, wchar_t driveLetter, const std::wstring& path,
                                std::chrono::milliseconds limit);

}  // namespace tarnhold
