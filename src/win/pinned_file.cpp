/*
 * Opens a file-system entry without following links and with full sharing. It keeps the handle
 * with the attributes read from it at open, so isLink, isFolder and remove act on what was opened.
 * Deleting marks that same handle, first clearing the read-only bit, and the entry goes once the
 * handle closes. Helpers give the system's Windows folder and a path's resolved location.
 */
#include "win/pinned_file.h"

#include <vector>

#include "win/error.h"
#include "win/files.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam::win {

namespace {

// Full sharing lets the open succeed while others hold the entry.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What FileBasicInfo accepts; the other bits describe the entry.
constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_READONLY |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;

}  // namespace

Result<std::string> systemWindowsFolder() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  UINT n = GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  // Too small a buffer makes the call return the size needed, NUL included; a 300-unit path
  // returns 301, so the buffer becomes 302 and the retry returns 300.
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  }
  if (n == 0 || n >= buffer.size()) return {{}, lastError()};
  return {narrow(buffer.data(), n), {}};
}

Result<std::string> finalPathOf(std::string_view path) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT a link here is followed, unlike in PinnedEntry::open;
  // backup semantics lets folders open too.
  FileHandle file(CreateFileW(extendedPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return {{}, lastError()};
  return win::finalPath(file.get());
}

Error PinnedEntry::open(std::string_view path, Access access, PinnedEntry& entry) {
  DWORD rights = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  // DELETE is needed for the disposition and FILE_WRITE_ATTRIBUTES for clearing read-only in
  // remove().
  if (access == Access::Delete) rights |= DELETE | FILE_WRITE_ATTRIBUTES;
  FileHandle file(CreateFileW(extendedPath(path).c_str(), rights, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return lastError();
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &info, sizeof info)) return lastError();
  // `entry` is written only after both calls succeed; on failure `file` closes itself.
  entry.handle_ = std::move(file);
  entry.attributes_ = info.FileAttributes;
  return {};
}

bool PinnedEntry::isLink() const { return (attributes_ & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

bool PinnedEntry::isFolder() const { return (attributes_ & FILE_ATTRIBUTE_DIRECTORY) != 0; }

Result<std::string> PinnedEntry::finalPath() const { return win::finalPath(handle_.get()); }

Error PinnedEntry::remove() {
  if (attributes_ & FILE_ATTRIBUTE_READONLY) {
    FILE_BASIC_INFO basic{};  // zero times are left unchanged
    // Example: READONLY|ARCHIVE|REPARSE_POINT gives ARCHIVE; READONLY alone gives 0, hence NORMAL
    // below.
    basic.FileAttributes = attributes_ & kSettable & ~FILE_ATTRIBUTE_READONLY;
    // Zero would mean "leave the attributes as they are".
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    // A failure shows in the delete that follows.
    SetFileInformationByHandle(handle_.get(), FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &disposition, sizeof disposition))
    return lastError();
  return {};
}

}  // namespace zam::win
