#include "win/files.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "win/error.h"
#include "win/handle.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam::win {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes that stand in the way of a delete, or that hide an entry
// from the tools an administrator would check with afterwards.
constexpr DWORD kInTheWay = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// What FileBasicInfo accepts; the other bits (directory, reparse point...)
// describe the entry and are not ours to set.
constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_READONLY |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;

bool isNotFoundCode(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

bool startsWith(const std::wstring& text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && std::wstring_view(text).substr(0, prefix.size()) == prefix;
}

// The path as a person would write it, for the context of an error.
std::string displayPath(const std::wstring& path) {
  if (startsWith(path, L"\\\\?\\UNC\\")) return "\\\\" + narrow(std::wstring_view(path).substr(8));
  if (startsWith(path, L"\\\\?\\")) return narrow(std::wstring_view(path).substr(4));
  return narrow(path);
}

Error failure(DWORD code, const std::wstring& path) { return Error::win32(code, displayPath(path)); }

std::wstring join(const std::wstring& dir, const std::wstring& name) {
  std::wstring path = dir;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + name;
}

// Opens the entry itself: a link is opened as the link, not followed.
FileHandle openEntry(const std::wstring& path, DWORD access, DWORD share) {
  return FileHandle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

bool queryAttributes(HANDLE file, DWORD& attributes) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) return false;
  attributes = info.FileAttributes;
  return true;
}

// Failures are left to the delete that follows to report.
void clearAttributes(HANDLE file, DWORD attributes, DWORD clear) {
  if ((attributes & clear) == 0) return;
  FILE_BASIC_INFO basic{};  // zero times are left unchanged
  basic.FileAttributes = attributes & kSettable & ~clear;
  // Zero would mean "leave the attributes as they are".
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

// Clears `clear` from an entry that is no link, as the entry's own handle
// reports it now (whatever a listing said a moment ago).
void clearAttributesAt(const std::wstring& path, DWORD listed, DWORD clear) {
  if ((listed & clear) == 0) return;
  FileHandle file = openEntry(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll);
  DWORD attributes = 0;
  if (!file || !queryAttributes(file.get(), attributes)) return;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
  clearAttributes(file.get(), attributes, clear);
}

// Deletes a symbolic link, junction or other reparse point itself, through a
// handle to the link. Some systems (Wine) open the target even when asked
// for the link, and their DeleteFileW / RemoveDirectoryW on a link delete
// the target: when the handle does not show the reparse point, the link is
// left in place and nothing it points to is touched.
Error removeLink(const std::wstring& path) {
  FileHandle link = openEntry(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll);
  if (!link) return failure(GetLastError(), path);
  DWORD attributes = 0;
  if (!queryAttributes(link.get(), attributes)) return failure(GetLastError(), path);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return failure(ERROR_NOT_SUPPORTED, path);
  clearAttributes(link.get(), attributes, kInTheWay);
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(link.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    return failure(GetLastError(), path);
  }
  return {};
}

// A file, or a folder already emptied, that is no link. Neither call
// follows a link should one have taken the entry's place.
Error removePlain(const std::wstring& path, DWORD listed) {
  if (listed & FILE_ATTRIBUTE_DIRECTORY) {
    if (!RemoveDirectoryW(path.c_str())) return failure(GetLastError(), path);
    return {};
  }
  clearAttributesAt(path, listed, kInTheWay);
  if (!DeleteFileW(path.c_str())) return failure(GetLastError(), path);
  return {};
}

struct Entry {
  std::wstring name;
  DWORD attributes;
};

// Every entry of a folder but "." and "..", read in full before any is
// touched. Read through the folder's own handle: the folder listed is the
// one verified and pinned, and no second open can clash with the sharing of
// another program's handle.
DWORD listEntries(HANDLE dir, std::vector<Entry>& entries) {
  std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));  // aligned as the records need
  for (;;) {
    if (!GetFileInformationByHandleEx(dir, FileIdBothDirectoryInfo, buffer.data(),
                                      static_cast<DWORD>(buffer.size() * sizeof(LONGLONG)))) {
      DWORD code = GetLastError();
      return code == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : code;
    }
    const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
    for (;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes);
      std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries.push_back({std::wstring(name), info->FileAttributes});
      if (info->NextEntryOffset == 0) break;
      bytes += info->NextEntryOffset;
    }
  }
}

// Keeps the first failure; an entry that is already gone is no failure.
class FirstFailure {
 public:
  void note(Error err) {
    if (!err || first_) return;
    if (err.kind() == Error::Kind::Win32 && isNotFoundCode(err.code())) return;
    first_ = std::move(err);
  }
  Error take() { return std::move(first_); }

 private:
  Error first_;
};

// A folder being emptied. The handle, opened without FILE_SHARE_DELETE,
// keeps the folder from being renamed or replaced (by a link, say) while its
// entries are deleted by path; it is closed before the folder is removed.
struct Folder {
  std::wstring path;
  FileHandle pin;
  std::vector<Entry> entries;
  size_t next = 0;
};

// Tells `deleted` of a removal that succeeded.
void noteRemoved(Error err, const std::wstring& path, FirstFailure& failures, const DeletedFn& deleted) {
  if (!err) {
    if (deleted) deleted(displayPath(path));
    return;
  }
  failures.note(std::move(err));
}

// Opens a folder to list it, as itself: a link is opened as the link.
FileHandle openFolderToList(const std::wstring& path, DWORD extraAccess, DWORD share) {
  return openEntry(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE | extraAccess, share);
}

void enterFolder(std::wstring path, std::vector<Folder>& stack, FirstFailure& failures, const DeletedFn& deleted) {
  FileHandle pin = openFolderToList(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (!pin && (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION)) {
    // Without the right to change attributes, or beside a handle that may
    // delete, the folder is still emptied: unpinned, its attributes as
    // they are.
    pin = openFolderToList(path, 0, kShareAll);
  }
  if (!pin) {
    failures.note(failure(GetLastError(), path));
    return;
  }
  DWORD attributes = 0;
  if (!queryAttributes(pin.get(), attributes)) {
    failures.note(failure(GetLastError(), path));
    return;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Turned into a link since it was listed.
    pin.reset();
    noteRemoved(removeLink(path), path, failures, deleted);
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    pin.reset();
    noteRemoved(removePlain(path, attributes), path, failures, deleted);
    return;
  }
  clearAttributes(pin.get(), attributes, kInTheWay);
  Folder folder{std::move(path), std::move(pin), {}, 0};
  if (DWORD code = listEntries(folder.pin.get(), folder.entries)) failures.note(failure(code, folder.path));
  stack.push_back(std::move(folder));
}

}  // namespace

std::wstring extendedPath(std::string_view path) {
  std::wstring given = widen(path);
  if (startsWith(given, L"\\\\?\\")) return given;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // Nothing to normalise: let the call that uses it fail on its own terms.
    if (n == 0) return given;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);  // n is the size needed, NUL included
  }
  // \\?\ paths are taken literally: a name joined after a trailing
  // separator would hold an empty element. A drive root keeps its own.
  while (full.size() > 3 && full.back() == L'\\' && full[full.size() - 2] != L':') full.pop_back();
  if (startsWith(full, L"\\\\.\\") || startsWith(full, L"\\\\?\\")) return full;
  if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string fullPath(std::string_view path) { return displayPath(extendedPath(path)); }

Result<std::string> finalPath(HANDLE file) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {{}, lastError()};
    if (n < buffer.size()) {
      buffer.resize(n);
      return {displayPath(buffer), {}};
    }
    buffer.resize(n);  // n is the size needed, NUL included
  }
}

Result<PathKind> queryPath(std::string_view path) {
  // The attributes of the last element are its own: a link is not followed,
  // so a link to nothing is still seen (and still there to be removed).
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(extendedPath(path).c_str(), GetFileExInfoStandard, &data)) {
    return {{}, lastError(std::string(path))};
  }
  PathKind kind;
  kind.folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  kind.link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return {kind, {}};
}

Error statPath(std::string_view path) { return queryPath(path).error; }

bool isPresent(std::string_view path) { return !statPath(path); }

bool isNotFound(const Error& err) { return err.kind() == Error::Kind::Win32 && isNotFoundCode(err.code()); }

bool isGone(std::string_view path) { return isNotFound(statPath(path)); }

bool isLink(std::string_view path) { return queryPath(path).value.link; }

Listing listDirectory(std::string_view path) {
  Listing out;
  WIN32_FIND_DATAW data;
  HANDLE raw = FindFirstFileW(join(extendedPath(path), L"*").c_str(), &data);
  if (raw == INVALID_HANDLE_VALUE) {
    out.error = lastError();
    return out;
  }
  FindHandle find(raw);
  do {
    std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    out.names.push_back(narrow(name));
  } while (FindNextFileW(find.get(), &data));
  DWORD code = GetLastError();
  if (code != ERROR_NO_MORE_FILES) out.error = Error::win32(code);
  return out;
}

Error deleteEntry(std::string_view path) {
  const std::wstring full = extendedPath(path);
  DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure(GetLastError(), full);
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return removeLink(full);
  clearAttributesAt(full, attributes, FILE_ATTRIBUTE_READONLY);
  if (DeleteFileW(full.c_str())) return {};
  DWORD fileError = GetLastError();
  if (RemoveDirectoryW(full.c_str())) return {};
  DWORD folderError = GetLastError();
  // The failure that matters is the one of the call that fits the entry.
  return failure((attributes & FILE_ATTRIBUTE_DIRECTORY) ? folderError : fileError, full);
}

Error deleteTree(std::string_view path, const DeletedFn& deleted) {
  std::wstring root = extendedPath(path);
  DWORD attributes = GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    return isNotFoundCode(code) ? Error{} : failure(code, root);
  }
  FirstFailure failures;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    noteRemoved(removeLink(root), root, failures, deleted);
    return failures.take();
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    noteRemoved(removePlain(root, attributes), root, failures, deleted);
    return failures.take();
  }

  // Depth first with a stack of our own, so that no depth of folders can
  // exhaust the thread's stack.
  std::vector<Folder> stack;
  enterFolder(std::move(root), stack, failures, deleted);
  while (!stack.empty()) {
    Folder& folder = stack.back();
    if (folder.next < folder.entries.size()) {
      const Entry& entry = folder.entries[folder.next++];
      std::wstring child = join(folder.path, entry.name);
      // `folder` may move once a subfolder is pushed: no use of it below.
      if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        noteRemoved(removeLink(child), child, failures, deleted);
      } else if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        enterFolder(std::move(child), stack, failures, deleted);
      } else {
        noteRemoved(removePlain(child, entry.attributes), child, failures, deleted);
      }
      continue;
    }
    std::wstring done = std::move(folder.path);
    stack.pop_back();  // closes its handle, which would refuse the delete
    noteRemoved(removePlain(done, FILE_ATTRIBUTE_DIRECTORY), done, failures, deleted);
  }
  return failures.take();
}

TreeListing listTree(std::string_view path) {
  TreeListing out;
  auto note = [&out](Error err) {
    if (!out.error) out.error = std::move(err);
  };
  std::wstring root = extendedPath(path);
  DWORD attributes = GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (!isNotFoundCode(code)) note(failure(code, root));
    return out;
  }
  const bool rootLink = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (rootLink || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    out.entries.push_back({displayPath(root), (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, rootLink, true});
    return out;
  }

  struct Pending {
    std::wstring path;
    std::vector<Entry> entries;
    size_t next = 0;
    bool complete = true;
  };
  // Lists one folder through its own handle, opened as itself: a folder
  // turned into a link since its parent was listed is recorded, not entered.
  auto enter = [&](std::wstring folder, std::vector<Pending>& stack) {
    FileHandle dir = openFolderToList(folder, 0, kShareAll);
    DWORD found = 0;
    if (!dir || !queryAttributes(dir.get(), found)) {
      DWORD code = GetLastError();
      if (isNotFoundCode(code)) return;  // gone since its parent was listed
      note(failure(code, folder));
      out.entries.push_back({displayPath(folder), true, false, false});
      return;
    }
    if (found & FILE_ATTRIBUTE_REPARSE_POINT) {
      out.entries.push_back({displayPath(folder), (found & FILE_ATTRIBUTE_DIRECTORY) != 0, true, true});
      return;
    }
    Pending pending{std::move(folder), {}, 0, true};
    if (DWORD code = listEntries(dir.get(), pending.entries)) {
      note(failure(code, pending.path));
      pending.complete = false;
    }
    stack.push_back(std::move(pending));
  };

  std::vector<Pending> stack;
  enter(std::move(root), stack);
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.next < top.entries.size()) {
      const Entry& entry = top.entries[top.next++];
      std::wstring child = join(top.path, entry.name);
      // `top` may move once a subfolder is pushed: no use of it below.
      const bool folder = entry.attributes & FILE_ATTRIBUTE_DIRECTORY;
      if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        out.entries.push_back({displayPath(child), folder, true, true});
      } else if (folder) {
        enter(std::move(child), stack);
      } else {
        out.entries.push_back({displayPath(child), false, false, true});
      }
      continue;
    }
    out.entries.push_back({displayPath(top.path), true, false, top.complete});
    stack.pop_back();
  }
  return out;
}

namespace {

// The system's list of what it renames and deletes at the next restart: a
// NUL-separated list of (source, target) pairs, a delete's target empty.
std::vector<std::wstring> pendingRenames() {
  KeyHandle key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                    key.put()) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<wchar_t> buffer(1024);
  LSTATUS status;
  DWORD type = 0;
  for (;;) {
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key.get(), L"PendingFileRenameOperations", nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (status == ERROR_MORE_DATA) {
      buffer.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    buffer.resize(status == ERROR_SUCCESS ? bytes / sizeof(wchar_t) : 0);
    break;
  }
  std::vector<std::wstring> items;
  if (type != REG_MULTI_SZ) return items;
  // Empty strings count here: they are the targets of deletes.
  for (size_t start = 0; start < buffer.size();) {
    size_t end = start;
    while (end < buffer.size() && buffer[end] != L'\0') ++end;
    items.emplace_back(buffer.data() + start, end - start);
    start = end + 1;
  }
  return items;
}

// The system already deletes `full` (a \\?\ path) at the next restart.
bool deletePending(const std::wstring& full) {
  // MoveFileExW keeps the path in its NT form: \\?\ becomes \??\.
  std::wstring nt = full;
  if (nt.rfind(L"\\\\?\\", 0) == 0) nt.replace(0, 4, L"\\??\\");
  const std::vector<std::wstring> items = pendingRenames();
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    if (!items[i + 1].empty()) continue;
    if (CompareStringOrdinal(items[i].data(), static_cast<int>(items[i].size()), nt.data(), static_cast<int>(nt.size()),
                             TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

}  // namespace

Error scheduleDelete(std::string_view path) {
  const std::wstring full = extendedPath(path);
  // Each run before the restart would add the same delete again.
  if (deletePending(full)) return {};
  if (!MoveFileExW(full.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return failure(GetLastError(), full);
  return {};
}

}  // namespace zam::win

namespace zam::win {

namespace {

Error identify(HANDLE file, std::string_view path, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return lastError(std::string(path));
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    return Error::message(std::string(path) + ": a link has taken the file's name");
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Error::message(std::string(path) + " is a folder");
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return {};
}

}  // namespace

Error createRegularFile(std::string_view path, FileHandle& file, FileId& id) {
  const std::wstring full = extendedPath(path);
  // Whatever stands at the name, seen as itself: a link there is removed
  // rather than followed to a file of someone else's choosing.
  FileHandle existing = openEntry(full, DELETE | FILE_READ_ATTRIBUTES, kShareAll);
  if (existing) {
    DWORD attributes = 0;
    if (!queryAttributes(existing.get(), attributes)) return lastError(std::string(path));
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      existing.reset();
      if (Error err = removeLink(full)) return err;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      return Error::message(std::string(path) + " is a folder");
    }
  }
  existing.reset();
  FileHandle created(CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!created) return lastError(std::string(path));
  // A link put in place between the removal and the creation is opened as
  // itself and refused here, before anything is written.
  if (Error err = identify(created.get(), path, id)) return err;
  file = std::move(created);
  return {};
}

Error openForAppend(std::string_view path, const FileId& id, FileHandle& file) {
  FileHandle opened(CreateFileW(extendedPath(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!opened) return lastError(std::string(path));
  FileId found;
  if (Error err = identify(opened.get(), path, found)) return err;
  if (!(found == id)) return Error::message(std::string(path) + " has been replaced by another file");
  file = std::move(opened);
  return {};
}

Error writeAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return lastError();
    if (written == 0) return Error::win32(ERROR_DISK_FULL);
    bytes.remove_prefix(written);
  }
  return {};
}

namespace {

bool markForDeletion(HANDLE file, bool deletion) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deletion ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

}  // namespace

Error replaceFile(std::string_view path, std::string_view bytes) {
  const std::wstring full = extendedPath(path);
  const std::wstring temporary = full + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
  {
    // CREATE_NEW: never an existing file, nor one a link points to.
    FileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return lastError(displayPath(temporary));
    // Marked for deletion while it is written: should the run be killed
    // meanwhile, the system removes the half-written file with our handle,
    // and no stray copy is left beside the real one. Where the system
    // cannot mark it, the file is deleted below as before.
    const bool marked = markForDeletion(file.get(), true);
    Error err = writeAll(file.get(), bytes);
    if (!err && !FlushFileBuffers(file.get())) err = lastError(displayPath(temporary));
    if (!err && marked && !markForDeletion(file.get(), false)) err = lastError(displayPath(temporary));
    if (err) {
      file.reset();
      DeleteFileW(temporary.c_str());
      return Error::win32(err.code(), displayPath(temporary));
    }
  }
  if (!MoveFileExW(temporary.c_str(), full.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error err = lastError(std::string(path));
    DeleteFileW(temporary.c_str());
    return err;
  }
  return {};
}

}  // namespace zam::win
