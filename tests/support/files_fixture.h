#pragma once
// A scratch folder of the test's own in the temporary folder, removed with
// everything beneath it at the end, and the means to put real links in it.
// Entries are made and checked with the raw API, through \\?\ paths, so that
// neither leans on the code under test.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "win/handle.h"
#include "win/text.h"
#include "win/winapi.h"
// After winapi.h: the device controls for making a junction.
#include <winioctl.h>

namespace zam::test {

inline bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

namespace detail {

template <typename Fn>
Fn wineExport(const char* name) {
  FARPROC proc = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// Wine's own view of a Windows path as a Unix one.
inline std::string unixPath(const std::wstring& path) {
  auto toUnix = wineExport<char*(CDECL*)(LPCWSTR)>("wine_get_unix_file_name");
  if (!toUnix) return {};
  char* name = toUnix(path.c_str());
  if (!name) return {};
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Starts a Unix program under Wine. Wine does not follow the Unix process:
// its handle neither waits for it nor carries its exit status, so callers
// wait for what it does instead.
inline void runUnix(const std::vector<std::string>& argv) {
  auto toDos = wineExport<WCHAR*(CDECL*)(LPCSTR)>("wine_get_dos_file_name");
  ASSERT_NE(toDos, nullptr);
  WCHAR* program = toDos(argv[0].c_str());
  ASSERT_NE(program, nullptr);
  std::wstring command;
  for (const std::string& arg : argv) command += L"\"" + win::widen(arg) + L"\" ";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  BOOL started =
      CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  HeapFree(GetProcessHeap(), 0, program);
  ASSERT_TRUE(started) << "cannot start " << argv[0];
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

inline DWORD attributesOf(const std::wstring& path) { return GetFileAttributesW(path.c_str()); }
inline bool isLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Waits up to five seconds for `done` to hold.
template <typename Done>
bool waitFor(Done done) {
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    Sleep(50);
  }
  return done();
}

}  // namespace detail

class ScratchTree {
 public:
  ScratchTree() {
    std::random_device device;
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring folder(temp, n);
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    plain_ = folder + L"\\ZamFiles-" + std::to_wstring(device() % 1000000) + L"-" +
             std::to_wstring(GetCurrentProcessId());
    long_ = L"\\\\?\\" + plain_;
    EXPECT_TRUE(CreateDirectoryW(long_.c_str(), nullptr)) << GetLastError();
  }
  ~ScratchTree() { clear(); }
  ScratchTree(const ScratchTree&) = delete;
  ScratchTree& operator=(const ScratchTree&) = delete;

  // `rel` below the scratch folder: as a caller would write it, and in the
  // \\?\ form the raw API needs beyond 260 characters.
  std::string path(std::wstring_view rel = {}) const { return win::narrow(join(plain_, rel)); }
  std::wstring wide(std::wstring_view rel = {}) const { return join(plain_, rel); }
  std::wstring longPath(std::wstring_view rel = {}) const { return join(long_, rel); }

  void makeDir(std::wstring_view rel, DWORD attributes = 0) {
    ASSERT_TRUE(CreateDirectoryW(longPath(rel).c_str(), nullptr)) << "creating " << path(rel) << ": " << GetLastError();
    setAttributes(rel, attributes);
  }
  // Makes each folder of `rel` that is missing.
  void makeDirs(std::wstring_view rel) {
    for (size_t at = 0; at != std::wstring_view::npos;) {
      at = rel.find(L'\\', at + 1);
      std::wstring_view part = rel.substr(0, at);
      if (!exists(part)) makeDir(part);
    }
  }
  void makeFile(std::wstring_view rel, DWORD attributes = 0, std::string_view content = "content") {
    HANDLE file = CreateFileW(longPath(rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "creating " << path(rel) << ": " << GetLastError();
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    setAttributes(rel, attributes);
  }
  // Sets attributes and checks that the file system kept them.
  void setAttributes(std::wstring_view rel, DWORD attributes) {
    if (attributes == 0) return;
    ASSERT_TRUE(SetFileAttributesW(longPath(rel).c_str(), attributes));
    DWORD kept = attributes;
    // Wine keeps no read-only mark on a folder (Windows only uses it to
    // mark customised folders anyway).
    if (underWine() && (detail::attributesOf(longPath(rel)) & FILE_ATTRIBUTE_DIRECTORY)) {
      kept &= ~FILE_ATTRIBUTE_READONLY;
    }
    ASSERT_EQ(detail::attributesOf(longPath(rel)) & kept, kept) << path(rel);
  }

  // The entry itself is there (a link counts, whatever it points to).
  bool exists(std::wstring_view rel = {}) const {
    return detail::attributesOf(longPath(rel)) != INVALID_FILE_ATTRIBUTES;
  }

  // Opens a file sharing nothing but reading, as a program using it would.
  win::FileHandle hold(std::wstring_view rel) const {
    return win::FileHandle(CreateFileW(longPath(rel).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  }

  // A symbolic link to a folder. Wine's CreateSymbolicLinkW does nothing, so
  // there the link is a Unix one, which Wine shows as a reparse point.
  // False when this system can make neither.
  bool makeFolderLink(std::wstring_view rel, std::wstring_view target) {
    const std::wstring link = longPath(rel);
    const std::wstring to = longPath(target);
    CreateSymbolicLinkW(link.c_str(), to.c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (!detail::isLink(detail::attributesOf(link)) && underWine()) {
      detail::runUnix({"/bin/ln", "-s", detail::unixPath(to), detail::unixPath(link)});
      detail::waitFor([&] { return detail::isLink(detail::attributesOf(link)); });
    }
    if (!detail::isLink(detail::attributesOf(link))) return false;
    links_.push_back(link);
    return true;
  }

  // A symbolic link to a file. Wine shows a Unix link to a file as the file
  // itself, so there is no such link there.
  bool makeFileLink(std::wstring_view rel, std::wstring_view target) {
    const std::wstring link = longPath(rel);
    CreateSymbolicLinkW(link.c_str(), longPath(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    if (!detail::isLink(detail::attributesOf(link))) return false;
    links_.push_back(link);
    return true;
  }

  // A junction (mount point) to a folder. False where the file system does
  // not take reparse data (Wine).
  bool makeJunction(std::wstring_view rel, std::wstring_view target) {
    const std::wstring link = longPath(rel);
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    const std::wstring substitute = L"\\??\\" + wide(target);
    const std::wstring print = wide(target);
    // REPARSE_DATA_BUFFER for a mount point, laid out by hand.
    std::vector<BYTE> buffer(8 + 8 + (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t));
    auto put16 = [&](size_t at, size_t value) {
      buffer[at] = static_cast<BYTE>(value & 0xFF);
      buffer[at + 1] = static_cast<BYTE>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    memcpy(buffer.data(), &tag, sizeof tag);
    put16(4, buffer.size() - 8);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, print.size() * sizeof(wchar_t));
    memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
           (print.size() + 1) * sizeof(wchar_t));
    HANDLE dir = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    BOOL ok = dir != INVALID_HANDLE_VALUE && DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                                             static_cast<DWORD>(buffer.size()), nullptr, 0, &returned,
                                                             nullptr);
    if (dir != INVALID_HANDLE_VALUE) CloseHandle(dir);
    if (!ok) {
      RemoveDirectoryW(link.c_str());
      return false;
    }
    links_.push_back(link);
    return true;
  }

 private:
  static std::wstring join(const std::wstring& base, std::wstring_view rel) {
    return rel.empty() ? base : base + L"\\" + std::wstring(rel);
  }

  // Removes one link by itself. Wine's delete calls would go through a Unix
  // link to its target, so there the link goes the Unix way.
  void removeLink(const std::wstring& link) {
    if (underWine()) {
      detail::runUnix({"/bin/rm", "-f", detail::unixPath(link)});
    } else if (!RemoveDirectoryW(link.c_str())) {
      DeleteFileW(link.c_str());
    }
  }

  void clear() {
    // Under Wine a link whose target is gone is not seen at all: each one
    // goes, whatever it looks like now.
    for (const std::wstring& link : links_) {
      if (underWine() || detail::isLink(detail::attributesOf(link))) removeLink(link);
    }
    // A Unix program may still be at work on the links.
    detail::waitFor([&] {
      test::removeAll(win::narrow(long_));
      return detail::attributesOf(long_) == INVALID_FILE_ATTRIBUTES;
    });
  }

  std::wstring plain_;
  std::wstring long_;
  std::vector<std::wstring> links_;
};

}  // namespace zam::test
