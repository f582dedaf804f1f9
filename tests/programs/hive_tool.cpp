// hive_tool.exe: users' registry files for the sandbox machine, which Wine's
// reg.exe cannot make or mount (it has no SAVE, LOAD or UNLOAD).
//
//   hive_tool save KEY FILE    write the key HKEY_CURRENT_USER\KEY with all
//                              below it as the registry file FILE (which
//                              must not exist), as a user's NTUSER.DAT
//   hive_tool load NAME FILE   mount FILE as HKEY_USERS\NAME, as Windows does
//                              for a user who is logged on; it stays mounted
//                              after this program ends
//   hive_tool unload NAME      unmount HKEY_USERS\NAME
//   hive_tool link KEY TARGET  make HKEY_LOCAL_MACHINE\KEY a registry link
//                              to TARGET, a native path such as
//                              \Registry\Machine\SOFTWARE\X (reg.exe
//                              cannot make one)
//
// Ends with 0, or with the system's error code after saying on standard
// error what failed; 87 for a wrong command line.

#include <cstdio>
#include <cwchar>
#include <string>

#include "../../src/win/winapi.h"

namespace {

constexpr int kUsage = 87;  // ERROR_INVALID_PARAMETER

// RegSaveKey needs the backup privilege, RegLoadKey and RegUnLoadKey both.
bool enablePrivileges() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  bool ok = true;
  for (const wchar_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME}) {
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ok = ok && LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid) &&
         AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
  }
  CloseHandle(token);
  return ok;
}

int failed(const wchar_t* what, const wchar_t* name, LONG rc) {
  std::fwprintf(stderr, L"hive_tool: %ls %ls: error %ld\n", what, name, rc);
  return static_cast<int>(rc);
}

int save(const wchar_t* keyPath, const wchar_t* file) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return failed(L"opening HKEY_CURRENT_USER\\", keyPath, rc);
  rc = RegSaveKeyW(key, file, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : failed(L"saving to", file, rc);
}

int link(const wchar_t* keyPath, const wchar_t* target) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, REG_OPTION_CREATE_LINK,
                            KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return failed(L"creating the link HKEY_LOCAL_MACHINE\\", keyPath, rc);
  rc = RegSetValueExW(key, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target),
                      static_cast<DWORD>(wcslen(target) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? 0 : failed(L"pointing the link at", target, rc);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (!enablePrivileges()) return failed(L"enabling the backup and restore privileges", L"", GetLastError());
  if (command == L"save" && argc == 4) return save(argv[2], argv[3]);
  if (command == L"load" && argc == 4) {
    LONG rc = RegLoadKeyW(HKEY_USERS, argv[2], argv[3]);
    return rc == ERROR_SUCCESS ? 0 : failed(L"loading", argv[3], rc);
  }
  if (command == L"unload" && argc == 3) {
    LONG rc = RegUnLoadKeyW(HKEY_USERS, argv[2]);
    return rc == ERROR_SUCCESS ? 0 : failed(L"unloading HKEY_USERS\\", argv[2], rc);
  }
  if (command == L"link" && argc == 4) return link(argv[2], argv[3]);
  std::fwprintf(stderr, L"usage: hive_tool save KEY FILE | load NAME FILE | unload NAME | link KEY TARGET\n");
  return kUsage;
}
