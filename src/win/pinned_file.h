#pragma once
// One file-system entry held open as itself, so that what is checked is
// what is deleted: a link at the path is opened as the link, never followed,
// and nothing can take the entry's place between the check and the delete.

#include <string>
#include <string_view>

#include "core/error.h"
#include "win/handle.h"

namespace zam::win {

// The Windows folder as the system reports it (GetSystemWindowsDirectoryW),
// never as the environment says.
Result<std::string> systemWindowsFolder();

// The path the system resolves `path` to, links followed: "C:\x\y" or
// "\\server\share\y", without a \\?\ prefix.
Result<std::string> finalPathOf(std::string_view path);

class PinnedEntry {
 public:
  enum class Access { Inspect, Delete };

  // Opens the entry at `path` for looking at it, or also for deleting it;
  // nothing there gives ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND. Others
  // may keep it open meanwhile (they may also delete it).
  static Error open(std::string_view path, Access access, PinnedEntry& entry);

  bool isLink() const;    // a symbolic link, junction or other reparse point
  bool isFolder() const;
  // Where the entry really is (see finalPathOf).
  Result<std::string> finalPath() const;
  // Clears its read-only mark and marks it for deletion; it is gone once
  // closed (by close() or when this object goes) and no one else holds it.
  Error remove();
  void close() { handle_.reset(); }

 private:
  FileHandle handle_;
  DWORD attributes_ = 0;
};

}  // namespace zam::win
