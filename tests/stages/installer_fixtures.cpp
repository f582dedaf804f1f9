/*
 * Registry, file and logger helpers for the stage tests, written with raw Win32 calls rather than
 * the code under test. TestKeys creates keys, writes values into them and deletes the keys it owns
 * in reverse order when destroyed. hivesWith builds a UserHives of the current user plus given
 * roots, which ScratchUserHive provides as keys under HKEY_CURRENT_USER. CacheEntries makes files
 * and folders in the Windows Installer folder under a per-process prefix and removes them in
 * reverse order. actedOn filters a Logger's recorded actions by outcome.
 */
#include "installer_fixtures.h"

#include <regex>

#include "win/error.h"
#include "win/text.h"

namespace zam::test {

TestKeys::~TestKeys() {
  // Keys owned later are deleted first, and each deletion takes its whole subtree.
  for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) deleteTree(it->first, it->second);
}

void TestKeys::own(HKEY hive, const std::string& path) {
  createKey(hive, path);
  owned_.emplace_back(hive, path);
}

// No terminating NUL is added: the size is data.size() * sizeof(wchar_t), so embedded NULs are
// written as given. If the key cannot be opened, nothing is written and no error is reported.
void TestKeys::setString(HKEY hive, const std::string& path, const std::string& name, const std::wstring& data,
                         DWORD type) {
  createKey(hive, path);
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, win::widen(path).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegSetValueExW(key, win::widen(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                 static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  RegCloseKey(key);
}

void TestKeys::setDword(HKEY hive, const std::string& path, const std::string& name, DWORD value) {
  createKey(hive, path);
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, win::widen(path).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegSetValueExW(key, win::widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

void createKey(HKEY hive, const std::string& path) {
  HKEY key = nullptr;
  // RegCreateKeyExW also creates any missing keys along the path; a failure is ignored.
  if (RegCreateKeyExW(hive, win::widen(path).c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr) ==
      ERROR_SUCCESS)
    RegCloseKey(key);
}

// The result is ignored, so deleting a key that is already gone is harmless.
void deleteTree(HKEY hive, const std::string& path) { RegDeleteTreeW(hive, win::widen(path).c_str()); }

bool keyExists(HKEY hive, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, win::widen(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool valueExists(HKEY hive, const std::string& path, const std::string& name) {
  // RRF_RT_ANY accepts a value of any type.
  return RegGetValueW(hive, win::widen(path).c_str(), win::widen(name).c_str(), RRF_RT_ANY, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

namespace {

// Every name a raw enumeration gives for the key, without the code under test.
template <typename Enumerate>
std::vector<std::string> namesOf(HKEY hive, const std::string& path, Enumerate enumerate) {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, win::widen(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    // The length is reset on every pass because each call replaces it with the length of the name
    // written; any non-success result, including the end of the list, stops the enumeration.
    DWORD length = 16384;
    if (enumerate(key, i, name, &length) != ERROR_SUCCESS) break;
    names.push_back(win::narrow(name, length));
  }
  RegCloseKey(key);
  return names;
}

}  // namespace

std::vector<std::string> valueNames(HKEY hive, const std::string& path) {
  return namesOf(hive, path, [](HKEY key, DWORD i, wchar_t* name, DWORD* length) {
    return RegEnumValueW(key, i, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}

std::vector<std::string> subkeyNames(HKEY hive, const std::string& path) {
  return namesOf(hive, path, [](HKEY key, DWORD i, wchar_t* name, DWORD* length) {
    return RegEnumKeyExW(key, i, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}

UserHives currentUserHives() { return hivesWith({}); }

UserHives hivesWith(const std::vector<win::reg::Root>& others) {
  // The current user comes first, with USERPROFILE as its folder and currentUserRoot as its hive.
  UserProfile own{"", environment("USERPROFILE").value_or(""), true};
  std::vector<UserProfile> profiles = {own};
  std::vector<UserHives::Hive> hives = {{own, win::reg::currentUserRoot(), false}};
  for (const win::reg::Root& root : others) {
    // The profile's name is the short name after its first backslash, e.g.
    // "HKU\\S-1-5-21-1000-2000-3000-1001" gives "S-1-5-21-1000-2000-3000-1001".
    UserProfile other{root.shortName.substr(root.shortName.find('\\') + 1), "C:\\users\\other", false};
    profiles.push_back(other);
    hives.push_back({other, root, false});
  }
  return UserHives(std::move(profiles), std::move(hives));
}

win::reg::Root ScratchUserHive::root() const {
  // A scratch key under HKEY_CURRENT_USER stands for HKEY_USERS\<sid>, and is reported under that
  // SID's short and long names.
  return {HKEY_CURRENT_USER, key_.path(), "HKU\\" + sid_, "HKEY_USERS\\" + sid_};
}

CacheEntries::CacheEntries() {
  wchar_t windows[MAX_PATH + 1];
  UINT n = GetSystemWindowsDirectoryW(windows, MAX_PATH + 1);
  folder_ = win::narrow(windows, n) + "\\Installer";
  CreateDirectoryW(win::widen(folder_).c_str(), nullptr);  // msiexec makes it at its first install
}

CacheEntries::~CacheEntries() {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) removeAll(*it);
}

std::string CacheEntries::file(const std::string& name, bool readOnly) {
  // The process id keeps parallel runs apart, e.g. pid 4242 and "a.msi" give
  // "...\\Installer\\zam-test-4242-a.msi". The path is recorded before writing, so it is removed
  // even if the write fails.
  std::string path = folder_ + "\\zam-test-" + std::to_string(GetCurrentProcessId()) + "-" + name;
  made_.push_back(path);
  EXPECT_TRUE(writeFile(path, "MSI stand-in")) << path;
  if (readOnly) SetFileAttributesW(win::widen(path).c_str(), FILE_ATTRIBUTE_READONLY);
  return path;
}

std::string CacheEntries::dir(const std::string& name) {
  std::string path = folder_ + "\\zam-test-" + std::to_string(GetCurrentProcessId()) + "-" + name;
  made_.push_back(path);
  EXPECT_TRUE(makeDir(path)) << path;
  return path;
}

Acted actedOn(const Logger* l, std::initializer_list<Outcome> outcomes) {
  Acted out;
  // Actions keep the logger's order; each action is added once for every listed outcome that
  // equals its own.
  for (const ActionRecord& action : l->Actions()) {
    for (Outcome outcome : outcomes)
      if (action.outcome == outcome) out.emplace_back(std::string(kindName(action.kind)), action.target);
  }
  return out;
}

std::string systemText(unsigned long code) { return win::systemMessage(static_cast<uint32_t>(code)); }

std::string besideTestProgram(const std::string& relative) {
  wchar_t buffer[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  std::string exe = win::narrow(buffer, n);
  // If the path has no backslash, rfind gives npos, and npos + 1 wraps to 0, leaving the relative
  // path alone.
  return exe.substr(0, exe.rfind('\\') + 1) + relative;
}

}  // namespace zam::test
