#pragma once
// The trees a test compares: a WebDAV folder read as a plain client reads
// it (PROPFIND of depth 1, folder by folder, and a GET of every file), and
// a mounted drive read through the file system. Path below the root ->
// content; folders end in "/" with empty content.
#include <map>
#include <string>

namespace tarnhold::testing {

using Tree = std::map<std::string, std::string>;

// base: the folder's URL, ending in "/". False with error when a request
// fails or an answer cannot be read.
bool readDavTree(const std::string& base, const std::string& user, const std::string& password, Tree& tree,
                 std::string& error);
bool readDriveTree(const std::string& mountPoint, Tree& tree);
// What differs, one line per path; empty when equal.
std::string treeDiff(const Tree& server, const Tree& drive);

}  // namespace tarnhold::testing
