#pragma once
// Test support for the installer stages: registry keys the test creates in
// the real places the Windows Installer uses (and removes again, even when
// the test fails), and the message lines a stage wrote to its log.

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "log_file.h"
#include "registry_fixture.h"
#include "sink/logger.h"
#include "stages/user_hives.h"
#include "win/registry.h"
#include "win/winapi.h"

namespace zam::test {

inline const std::string kUninstall64 = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline const std::string kUninstall32 = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline const std::string kUserData = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
inline const std::string kUpgradeCodesHklm = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes";
inline const std::string kUpgradeCodesHkcr = "Installer\\UpgradeCodes";
inline const std::string kProductsHkcr = "Installer\\Products";
inline const std::string kComponentsHkcr = "Installer\\Components";
inline const std::string kFeaturesHkcr = "Installer\\Features";
// A managed user's registration, and any user's own (below the user's hive).
inline const std::string kManaged = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Managed";
inline const std::string kUserInstaller = "Software\\Microsoft\\Installer";

// Codes of the tests' own products, with their packed forms written out.
inline const std::string kCode = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
inline const std::string kCodeLower = "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";
inline const std::string kPacked = "D3C2B1A0F5E4170628394A5B6C7D8E9F";
// Another product, which must survive every run.
inline const std::string kOtherCode = "{F00DCAFE-1234-4321-ABCD-0123456789AB}";
inline const std::string kOtherPacked = "EFACD00F43211234BADC1032547698BA";
// An upgrade code that is not one of the product's own.
inline const std::string kOtherUpgradePacked = "D00FDAB05555AAA4B9BBCCCCDDDDEEEE";
// The product's known upgrade codes and components, packed.
inline const std::string kUpgrade1Packed = "14E8B0D5C3A729F46B8EC2F1A9D7B306";
inline const std::string kUpgrade2Packed = "72C1F48A359E60B4D8A1375E0CB9F241";
inline const std::string kComponent1Packed = "35D9A6F2E81B0C74A9534E7D12C068BF";
inline const std::string kComponent2Packed = "8A7E3C1942B5F6D40A9EF6831B5D2CA7";

// Keys created for one test. Each key named by `own` is deleted with
// everything below it when the object goes, whatever the test did to it.
class TestKeys {
 public:
  TestKeys() = default;
  ~TestKeys();
  TestKeys(const TestKeys&) = delete;
  TestKeys& operator=(const TestKeys&) = delete;

  // Creates the key (and missing parents) and removes it at the end.
  void own(HKEY hive, const std::string& path);
  // Creates the key and sets a value; `data` is stored exactly, NULs included.
  void setString(HKEY hive, const std::string& path, const std::string& name, const std::wstring& data,
                 DWORD type = REG_SZ);
  void setDword(HKEY hive, const std::string& path, const std::string& name, DWORD value);

 private:
  std::vector<std::pair<HKEY, std::string>> owned_;
};

// Creates a key without taking ownership (for parents shared with others).
void createKey(HKEY hive, const std::string& path);
// Deletes a key with everything below it; a missing key is no error.
void deleteTree(HKEY hive, const std::string& path);
bool keyExists(HKEY hive, const std::string& path);
bool valueExists(HKEY hive, const std::string& path, const std::string& name);
std::vector<std::string> valueNames(HKEY hive, const std::string& path);
std::vector<std::string> subkeyNames(HKEY hive, const std::string& path);

// The running user's registry alone, as a run has it: HKCU.
UserHives currentUserHives();
// HKCU, then each of `others` as another user's hive.
UserHives hivesWith(const std::vector<win::reg::Root>& others);

// Another user's registry, stood in for by a scratch key below HKCU that the
// stages reach as the hive of `sid`.
class ScratchUserHive {
 public:
  explicit ScratchUserHive(std::string sid) : sid_(std::move(sid)) {}
  const std::string& sid() const { return sid_; }
  // As the stages see it: "HKU\<sid>" in lines and reports.
  win::reg::Root root() const;
  ScratchKey& key() { return key_; }
  // The full path below HKCU of `rel` below the hive.
  std::string path(const std::string& rel) const { return key_.path(win::widen(rel)); }

 private:
  std::string sid_;
  ScratchKey key_;
};

// Files and folders of the test's own in the Windows Installer's cache
// folder (%WINDIR%\Installer as the system names it), made there and removed
// again at the end. Their names begin with "zam-test-<pid>-".
class CacheEntries {
 public:
  CacheEntries();
  ~CacheEntries();
  CacheEntries(const CacheEntries&) = delete;
  CacheEntries& operator=(const CacheEntries&) = delete;

  const std::string& folder() const { return folder_; }
  std::string file(const std::string& name, bool readOnly = false);
  std::string dir(const std::string& name);

 private:
  std::string folder_;
  std::vector<std::string> made_;
};

// The (kind, target) of every action the logger recorded with one of
// `outcomes`, in order: what a preview listed, or what a removal acted on.
using Acted = std::vector<std::pair<std::string, std::string>>;  // (kind as the report names it, target)
Acted actedOn(const Logger* l, std::initializer_list<Outcome> outcomes);

// The text of the system's message for a Win32 code, as stages write it.
std::string systemText(unsigned long code);

// Path of a file next to the running test program.
std::string besideTestProgram(const std::string& relative);

}  // namespace zam::test
