#pragma once
// A scratch registry key of the test's own, below <hive>\Software, created
// with a random name and removed with everything beneath it at the end.
// Keys and values are written with the raw API so that a test controls every
// byte, and checked with the raw API so that a check does not lean on the
// code under test.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "win/text.h"
#include "win/winapi.h"

namespace zam::test {

inline std::wstring randomTag() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digits(0, 0xFFFFF);
  wchar_t text[32];
  swprintf(text, 32, L"%05X-%u", digits(device), static_cast<unsigned>(GetCurrentProcessId()));
  return text;
}

// NtDeleteKey: the only way to delete a registry link itself rather than the
// key it points to.
inline LONG deleteLinkKey(HKEY hive, const std::wstring& path) {
  using NtDeleteKeyFn = LONG(NTAPI*)(HANDLE);
  FARPROC proc = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey");
  auto ntDeleteKey = reinterpret_cast<NtDeleteKeyFn>(reinterpret_cast<void (*)()>(proc));
  HKEY link = nullptr;
  LONG rc = RegOpenKeyExW(hive, path.c_str(), REG_OPTION_OPEN_LINK, DELETE, &link);
  if (rc != ERROR_SUCCESS) return rc;
  LONG status = ntDeleteKey ? ntDeleteKey(link) : -1;
  RegCloseKey(link);
  return status;
}

class ScratchKey {
 public:
  explicit ScratchKey(HKEY hive = HKEY_CURRENT_USER, std::wstring_view parent = L"Software")
      : hive_(hive), name_(L"ZamTest-" + randomTag()), root_(std::wstring(parent) + L"\\" + name_) {
    create(L"");
  }
  ~ScratchKey() {
    // Links first: a tree delete would go through them to their targets.
    for (const std::wstring& link : links_) deleteLinkKey(hive_, link);
    for (const std::wstring& key : protected_) setDacl(key, false);
    RegDeleteTreeW(hive_, root_.c_str());
    RegDeleteKeyW(hive_, root_.c_str());
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  HKEY hive() const { return hive_; }
  // The scratch key's own name, the last element of its path.
  const std::wstring& name() const { return name_; }
  // The full path below the hive of `rel` (the scratch key itself when empty).
  std::wstring wide(std::wstring_view rel = {}) const {
    return rel.empty() ? root_ : root_ + L"\\" + std::wstring(rel);
  }
  std::string path(std::wstring_view rel = {}) const { return win::narrow(wide(rel)); }

  void create(std::wstring_view rel) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(hive_, wide(rel).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    ASSERT_EQ(rc, ERROR_SUCCESS) << "creating " << path(rel);
    RegCloseKey(key);
  }
  void createAll(const std::vector<std::wstring>& rels) {
    for (const std::wstring& rel : rels) create(rel);
  }

  // Writes exactly `bytes` bytes and checks that the registry kept them all.
  void setRaw(std::wstring_view rel, const std::wstring& name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(hive_, wide(rel).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    LONG rc = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes);
    DWORD stored = 0;
    DWORD storedType = 0;
    RegQueryValueExW(key, name.c_str(), nullptr, &storedType, nullptr, &stored);
    RegCloseKey(key);
    ASSERT_EQ(rc, ERROR_SUCCESS);
    ASSERT_EQ(stored, bytes) << "the registry did not keep the bytes as written";
    ASSERT_EQ(storedType, type);
  }
  // Text with its terminating NUL, as a well-behaved writer stores it.
  void setString(std::wstring_view rel, const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ) {
    setRaw(rel, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void setDword(std::wstring_view rel, const std::wstring& name, DWORD value) {
    setRaw(rel, name, REG_DWORD, &value, sizeof value);
  }

  bool exists(std::wstring_view rel = {}) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive_, wide(rel).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }
  bool hasValue(std::wstring_view rel, const std::wstring& name) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive_, wide(rel).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  }

  // Creates `rel` as a registry link to `target`, a native path such as
  // \Registry\Machine\Software\X. Removed (the link alone) at the end.
  void createLink(std::wstring_view rel, const std::wstring& target) {
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(hive_, wide(rel).c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                              KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &key, nullptr);
    ASSERT_EQ(rc, ERROR_SUCCESS);
    links_.push_back(wide(rel));
    rc = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.c_str()),
                        static_cast<DWORD>(target.size() * sizeof(wchar_t)));
    RegCloseKey(key);
    ASSERT_EQ(rc, ERROR_SUCCESS);
  }

  // Denies DELETE to everyone on `rel`; whether the system enforces that is
  // for the caller to find out. Undone at the end.
  void denyDelete(std::wstring_view rel) {
    protected_.push_back(wide(rel));
    ASSERT_TRUE(setDacl(wide(rel), true));
  }

 private:
  // Everyone may do anything, or anything but delete.
  bool setDacl(const std::wstring& key, bool denyDelete) {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return false;
    alignas(DWORD) BYTE aclBuffer[256];
    auto* acl = reinterpret_cast<ACL*>(aclBuffer);
    SECURITY_DESCRIPTOR sd;
    bool ok = InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) &&
              (!denyDelete || AddAccessDeniedAce(acl, ACL_REVISION, DELETE, everyone)) &&
              AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, everyone) &&
              InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
              SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    HKEY handle = nullptr;
    if (ok) ok = RegOpenKeyExW(hive_, key.c_str(), 0, WRITE_DAC, &handle) == ERROR_SUCCESS;
    if (ok) ok = RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
    if (handle) RegCloseKey(handle);
    FreeSid(everyone);
    return ok;
  }

  HKEY hive_;
  std::wstring name_;
  std::wstring root_;
  std::vector<std::wstring> links_;
  std::vector<std::wstring> protected_;
};

}  // namespace zam::test
