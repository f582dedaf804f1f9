#include "test_support.h"

#include <vector>

#include "files_fixture.h"

namespace zam::test {

DWORD linkAttributes(const std::string& path) {
  WIN32_FIND_DATAW found{};
  win::FindHandle find(FindFirstFileW(extendedPath(path).c_str(), &found));
  return find ? found.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

void removeAll(const std::string& path) {
  DWORD attributes = linkAttributes(path);
  std::wstring wide = extendedPath(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Nothing Win32 sees; under Wine perhaps a Unix link whose target is gone.
  } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Windows removes a link itself; Wine cannot remove a Unix link (below).
    if (!RemoveDirectoryW(wide.c_str())) DeleteFileW(wide.c_str());
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    win::FindHandle find(FindFirstFileW((wide + L"\\*").c_str(), &found));
    if (find) {
      do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(win::narrow(name));
      } while (FindNextFileW(find.get(), &found));
    }
    find.reset();
    for (const std::string& name : names) removeAll(path + "\\" + name);
    RemoveDirectoryW(wide.c_str());
  } else {
    SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide.c_str());
  }
  // What is left under Wine is a Unix link, or a folder holding one:
  // rm -rf removes links without following them.
  if (exists(path) && underWine()) {
    detail::runUnix({"/bin/rm", "-rf", detail::unixPath(wide)});
    detail::waitFor([&] { return !exists(path); });
  }
}

}  // namespace zam::test
