#pragma once
// File-system primitives of the removal: presence tests that see a link as
// itself, and deletes that never follow a link out of the tree they were given.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "win/handle.h"

namespace zam::win {

// What stands at a path, seen as itself: a link is the link, whatever it
// points to (a link to nothing is there all the same).
struct PathKind {
  bool folder = false;
  bool link = false;
};
// An error names the path as given in its context.
Result<PathKind> queryPath(std::string_view path);

// queryPath's error: none when something (a link included) is there.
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
// (ERROR_NOT_SUPPORTED). `deleted`, when given, hears of every entry removed
// (its full path), each folder after what it held.
using DeletedFn = std::function<void(const std::string& path)>;
Error deleteTree(std::string_view path, const DeletedFn& deleted = {});

// One entry of a tree as listTree finds it.
struct TreeEntry {
  std::string path;  // full path
  bool folder = false;
  bool link = false;       // a reparse point: listed, never entered
  bool complete = true;    // a folder whose entries were all listed
};
// Every entry at and below `path`, each folder after everything it holds
// (the path itself last); links are listed but never entered. `error` is the
// first folder that could not be listed in full (that folder is marked
// incomplete). A missing path gives nothing and no error.
struct TreeListing {
  std::vector<TreeEntry> entries;
  Error error;
};
TreeListing listTree(std::string_view path);

// Asks the system to delete the file or empty folder at the next restart:
// MoveFileExW with no target and MOVEFILE_DELAY_UNTIL_REBOOT, on the path's
// \\?\ form. Needs the right to write the machine's registry. A delete
// of the path that is pending already is not added again.
Error scheduleDelete(std::string_view path);

// Absolute \\?\ (or \\?\UNC\) form of a path, for paths beyond 260 characters.
std::wstring extendedPath(std::string_view path);
// The same absolute path as a person writes it, without the \\?\ prefix.
std::string fullPath(std::string_view path);
// The path the system reaches an open file or folder by, every link on the
// way and every short name resolved, as a person writes it.
Result<std::string> finalPath(HANDLE file);

// A file as the system identifies it, whatever path reaches it.
struct FileId {
  uint32_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// Creates (or truncates) the regular file `path` for writing, others may
// read it meanwhile. A link that has taken the name is removed first and
// never written through; a folder there is an error.
Error createRegularFile(std::string_view path, FileHandle& file, FileId& id);

// Opens `path` for appending when it is still the file `id` names, and no
// link: a file put in its place is not written to.
Error openForAppend(std::string_view path, const FileId& id, FileHandle& file);

// Writes all of `bytes`; an error when the system took fewer (a full disk).
Error writeAll(HANDLE file, std::string_view bytes);

// Replaces `path` with a file holding `bytes`: written in full to a new file
// beside it, then renamed over it, so that `path` never holds a part.
Error replaceFile(std::string_view path, std::string_view bytes);

}  // namespace zam::win
