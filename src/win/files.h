#pragma once
// File-system primitives of the removal: presence tests and deletes that
// never follow a link out of the tree they were given.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zam::win {

// Queries the path's attributes, following links; none when something is there.
Error statPath(std::string_view path);
// statPath succeeds.
bool isPresent(std::string_view path);
// statPath fails with ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND or ERROR_BAD_NETPATH.
bool isNotFound(const Error& err);
bool isGone(std::string_view path);

// The path itself (not what it may point to) is a reparse point: a symbolic
// link, a junction or another kind of link.
bool isLink(std::string_view path);

// The names of a folder's entries (no "." or ".."); with an error, those read before it.
struct Listing {
  std::vector<std::string> names;
  Error error;
};
Listing listDirectory(std::string_view path);

// One file, or one empty folder (tried as a file, then as a folder), with
// its read-only attribute cleared first; a link is removed itself. An error
// names the entry in its context.
Error deleteEntry(std::string_view path);

// The path and everything beneath it, going on past entries that cannot be
// deleted. Reparse points (symbolic links, junctions) are removed, never
// entered. Works past 260 characters. A missing path is no error; otherwise
// the first failure is returned, its context naming the entry. Where the
// system cannot delete a link apart from its target (Wine), the link stays
// (ERROR_NOT_SUPPORTED).
Error deleteTree(std::string_view path);

// Absolute \\?\ (or \\?\UNC\) form of a path, for paths beyond 260 characters.
std::wstring extendedPath(std::string_view path);

}  // namespace zam::win
