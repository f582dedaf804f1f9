#pragma once
// Users' registries for tests: entries of the machine's profile list, hive
// files written from a scratch key, hives mounted below HKEY_USERS. All made
// with the raw API and undone when the object goes, so that a check does not
// lean on the code under test.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "registry_fixture.h"
#include "win/handle.h"
#include "win/text.h"
#include "win/winapi.h"

#include <sddl.h>

namespace zam::test {

inline const std::wstring kProfileList = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The privilege is enabled on our process token.
inline bool privilegeEnabled(const wchar_t* name) {
  win::Handle token;
  LUID luid{};
  alignas(DWORD) BYTE buffer[4096];
  DWORD size = 0;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) || !LookupPrivilegeValueW(nullptr, name, &luid) ||
      !GetTokenInformation(token.get(), TokenPrivileges, buffer, sizeof buffer, &size)) {
    ADD_FAILURE() << "reading the token's privileges: error " << GetLastError();
    return false;
  }
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer);
  const auto* entries = reinterpret_cast<const LUID_AND_ATTRIBUTES*>(buffer + offsetof(TOKEN_PRIVILEGES, Privileges));
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    if (entries[i].Luid.LowPart == luid.LowPart && entries[i].Luid.HighPart == luid.HighPart)
      return (entries[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  return false;
}

// Sets one privilege on or off, returning what it was.
inline bool setPrivilege(const wchar_t* name, bool on) {
  bool was = privilegeEnabled(name);
  win::Handle token;
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = on ? SE_PRIVILEGE_ENABLED : 0;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()) &&
              LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid) &&
              AdjustTokenPrivileges(token.get(), FALSE, &tp, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS)
      << "privilege " << win::narrow(name);
  return was;
}

// The backup and restore privileges on for the fixture's own saves, loads
// and unloads, and back as they were afterwards.
class FixturePrivileges {
 public:
  FixturePrivileges()
      : backup_(setPrivilege(SE_BACKUP_NAME, true)), restore_(setPrivilege(SE_RESTORE_NAME, true)) {}
  ~FixturePrivileges() {
    setPrivilege(SE_BACKUP_NAME, backup_);
    setPrivilege(SE_RESTORE_NAME, restore_);
  }
  FixturePrivileges(const FixturePrivileges&) = delete;
  FixturePrivileges& operator=(const FixturePrivileges&) = delete;

 private:
  bool backup_;
  bool restore_;
};

// The names directly below HKEY_USERS.
inline std::set<std::string> usersHiveNames() {
  std::set<std::string> names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(HKEY_USERS, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.insert(win::narrow(name, length));
  }
  return names;
}

// The account the test runs as, as SID text.
inline std::string runningSid() {
  win::Handle token;
  alignas(DWORD) BYTE buffer[256];
  DWORD size = 0;
  wchar_t* text = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()) ||
      !GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size) ||
      !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
    ADD_FAILURE() << "the test's own SID: error " << GetLastError();
    return {};
  }
  std::string sid = win::narrow(text);
  LocalFree(text);
  return sid;
}

// An entry of the machine's profile list made by the test, with
// ProfileImagePath as given (none for nullopt); it must not be there before.
class ProfileListEntry {
 public:
  ProfileListEntry(std::string sid, const std::optional<std::string>& imagePath, DWORD type = REG_EXPAND_SZ)
      : path_(kProfileList + L"\\" + win::widen(sid)) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition);
    EXPECT_EQ(rc, ERROR_SUCCESS) << sid;
    if (rc != ERROR_SUCCESS) return;
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY)) << sid << " is in the profile list already";
    made_ = disposition == REG_CREATED_NEW_KEY;
    std::wstring data = win::widen(imagePath.value_or(""));
    if (imagePath) {
      EXPECT_EQ(RegSetValueExW(key, L"ProfileImagePath", 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }
  ~ProfileListEntry() {
    if (made_) RegDeleteKeyW(HKEY_LOCAL_MACHINE, path_.c_str());
  }
  ProfileListEntry(const ProfileListEntry&) = delete;
  ProfileListEntry& operator=(const ProfileListEntry&) = delete;

 private:
  std::wstring path_;
  bool made_ = false;
};

// Writes a registry file at `file` (which must not exist) holding
// SOFTWARE\ZAM Proxy Manager with InstallDir = `installDir`, the way a
// user's NTUSER.DAT holds the product's key: RegSaveKey of a scratch key.
inline void writeHiveFile(const std::string& file, const std::wstring& installDir) {
  ScratchKey scratch;
  scratch.setString(L"SOFTWARE\\ZAM Proxy Manager", L"InstallDir", installDir);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(scratch.hive(), scratch.wide().c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  LONG rc;
  {
    FixturePrivileges privileges;
    rc = RegSaveKeyW(key, win::widen(file).c_str(), nullptr);
  }
  RegCloseKey(key);
  ASSERT_EQ(rc, ERROR_SUCCESS) << "saving the hive file " << file;
}

// Unloads HKEY_USERS\<name> when it is there.
inline void unloadIfMounted(const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_USERS, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  RegCloseKey(key);
  FixturePrivileges privileges;
  EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, name.c_str()), ERROR_SUCCESS) << "unloading " << win::narrow(name);
}

// HKEY_USERS\<name> unloaded at the end if it is still there, whoever
// mounted it.
class MountGuard {
 public:
  explicit MountGuard(const std::string& name) : name_(win::widen(name)) {}
  ~MountGuard() { unloadIfMounted(name_); }
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;

 protected:
  std::wstring name_;
};

// A registry file the test mounts as HKEY_USERS\<name>.
class TestMount : public MountGuard {
 public:
  TestMount(const std::string& name, const std::string& file) : MountGuard(name) {
    FixturePrivileges privileges;
    LONG rc = RegLoadKeyW(HKEY_USERS, name_.c_str(), win::widen(file).c_str());
    EXPECT_EQ(rc, ERROR_SUCCESS) << "mounting " << file << " as HKEY_USERS\\" << name;
  }
};

}  // namespace zam::test
