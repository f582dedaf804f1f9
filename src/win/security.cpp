#include "win/security.h"

#include <string>

#include "win/error.h"
#include "win/files.h"
#include "win/text.h"
#include "win/winapi.h"

#include <sddl.h>

namespace zam::win {

namespace {

// A security descriptor from SDDL, freed with LocalFree.
class Descriptor {
 public:
  explicit Descriptor(std::wstring_view sddl) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(std::wstring(sddl).c_str(), SDDL_REVISION_1, &sd_,
                                                              nullptr)) {
      error_ = GetLastError();
      sd_ = nullptr;
    }
  }
  ~Descriptor() {
    if (sd_) LocalFree(sd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  PSECURITY_DESCRIPTOR get() const { return sd_; }
  DWORD error() const { return error_; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

DWORD createWith(const std::wstring& path, std::wstring_view sddl) {
  Descriptor sd(sddl);
  if (!sd.get()) return sd.error();
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  return CreateDirectoryW(path.c_str(), &sa) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

Error createPrivateFolder(std::string_view path) {
  const std::wstring full = extendedPath(path);
  DWORD code = createWith(full, kPrivateFolderSddl);
  if (code == ERROR_INVALID_OWNER) {
    // The owner part dropped: the token's default owner, the same access.
    std::wstring_view sddl = kPrivateFolderSddl;
    code = createWith(full, sddl.substr(sddl.find(L"D:")));
  }
  return code == ERROR_SUCCESS ? Error{} : Error::win32(code, std::string(path));
}

Error pinFolder(std::string_view path, FileHandle& pin) {
  // No FILE_SHARE_DELETE: while this is open, nobody can rename or delete
  // the folder and put something else at its name. Sharing is only enforced
  // for handles with data access, hence FILE_LIST_DIRECTORY.
  FileHandle folder(CreateFileW(extendedPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) return lastError(std::string(path));
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &info, sizeof info)) {
    return lastError(std::string(path));
  }
  // The name's own attributes too: some systems (Wine) open a link's
  // target even when asked for the link, and only the name shows the link.
  // The name is pinned by now, so it still is the entry just opened.
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || isLink(path)) {
    return Error::message(std::string(path) + " is a link, not a folder");
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Error::message(std::string(path) + " is not a folder");
  }
  pin = std::move(folder);
  return {};
}

}  // namespace zam::win
