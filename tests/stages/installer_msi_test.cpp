// Stage 3 against what the real Windows Installer writes: a small package of
// the product (built with wixl from tests/fixtures/zam.wxs) is installed with
// msiexec, previewed, purged, and must then install afresh; another vendor's
// package (tests/fixtures/other-product.wxs) keeps its registration when an
// Uninstall entry by the product's name carries its code.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer_fixtures.h"
#include "stages/installer_discovery.h"
#include "stages/installer_purge.h"
#include "stages/user_hives.h"
#include "win/files.h"
#include "win/text.h"

namespace zam {
namespace {

using namespace std::string_literals;
using namespace test;
using Lines = std::vector<std::string>;

// The package's codes (tests/fixtures/zam.wxs).
const std::string kMsiCode = "{3C1A7E52-94B0-4D8F-A216-5E7B0C9D4F38}";
// The packed form of kMsiCode, as the Installer names the product in its keys: the first three
// groups reversed and each later byte's two digits swapped, so 3C1A7E52 becomes 25E7A1C3 and A216
// becomes 2A61.
const std::string kMsiPacked = "25E7A1C30B49F8D42A61E5B7C0D9F483";
const std::string kMachineSid = "S-1-5-18";  // per-machine installs are kept under LocalSystem
const std::string kInstallDir = "C:\\Program Files\\ZAM Proxy Manager";

const std::string kUninstallKey = kUninstall64 + "\\" + kMsiCode;
const std::string kMachineProduct = kUserData + "\\" + kMachineSid + "\\Products\\" + kMsiPacked;
// Ends with a backslash so that a packed component code can be appended directly, as the
// destructor and the checks below do.
const std::string kMachineComponents = kUserData + "\\" + kMachineSid + "\\Components\\";

std::string msiPath() { return besideTestProgram("msi\\zam.msi"); }
std::string otherMsiPath() { return besideTestProgram("msi\\other\\other-product.msi"); }

// Runs msiexec from the system folder with /qn appended, so no dialog can stop a run; callers read
// started, exitCode, out and err of the result.
ProgramRun msiexec(const std::string& arguments) {
  return runWithFiles("C:\\windows\\system32\\msiexec.exe", "msiexec.exe " + arguments + " /qn");
}

// Installs the package, with the Installer's verbose log in `logPath`.
ProgramRun install(const std::string& logPath) {
  // /i installs and /l*v writes a verbose log to logPath; both paths are quoted because they may
  // hold spaces.
  return msiexec("/i \"" + msiPath() + "\" /l*v \"" + logPath + "\"");
}

// The Installer logs the product's state before it acts: -1 (unknown) for a
// product it does not know, and "Installed" is set only for a maintenance run.
testing::AssertionResult freshInstall(const std::string& logPath) {
  // A log that cannot be read counts as empty, so the first check fails and reports an empty log.
  std::string log = readFile(logPath).value_or("");
  if (log.find("Property(S): ProductState = -1") == std::string::npos)
    return testing::AssertionFailure() << "the Installer knew the product:\n" << log;
  if (log.find("Property(S): Installed = ") != std::string::npos)
    return testing::AssertionFailure() << "a maintenance run:\n" << log;
  return testing::AssertionSuccess();
}

// Reads LocalPackage, the path of the package the Installer cached, from
// <productKey>\InstallProperties in HKLM; gives an empty string when the key or value is missing,
// is not REG_SZ (RRF_RT_REG_SZ restricts the type) or does not fit.
std::string localPackage(const std::string& productKey = kMachineProduct) {
  wchar_t buffer[MAX_PATH * 2];
  // Goes in as the buffer's size in bytes and comes back as the bytes written, hence the division
  // by sizeof(wchar_t) for the character count.
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, win::widen(productKey + "\\InstallProperties").c_str(), L"LocalPackage",
                   RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
    return {};
  return win::narrow(buffer, size / sizeof(wchar_t));
}

// Leaves the prefix without the product whatever the test got to: the
// Installer's own uninstall first, then every key and file it may have left.
class InstalledProduct {
 public:
  InstalledProduct() = default;
  InstalledProduct(const InstalledProduct&) = delete;
  InstalledProduct& operator=(const InstalledProduct&) = delete;
  // The Installer's own uninstall runs first so that it removes what it still knows; the deletes
  // after it catch whatever a purge or a failed run left. Nothing here is checked, and a missing
  // key or file is skipped.
  ~InstalledProduct() {
    msiexec("/x " + kMsiCode);
    // Remembered while still registered: after the purge localPackage can no longer find the first
    // install's package, and the second install caches one of its own.
    for (const std::string& package : packages_) win::deleteEntry(package);
    // The package still registered, for a run that stopped before remember was reached.
    if (std::string package = localPackage(); !package.empty()) win::deleteEntry(package);
    deleteTree(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kMsiPacked);
    deleteTree(HKEY_CLASSES_ROOT, "Installer\\Features\\" + kMsiPacked);
    deleteTree(HKEY_CLASSES_ROOT, kUpgradeCodesHkcr + "\\" + kUpgrade1Packed);
    deleteTree(HKEY_LOCAL_MACHINE, kUpgradeCodesHklm + "\\" + kUpgrade1Packed);
    deleteTree(HKEY_LOCAL_MACHINE, kMachineProduct);
    deleteTree(HKEY_LOCAL_MACHINE, kMachineComponents + kComponent1Packed);
    deleteTree(HKEY_LOCAL_MACHINE, kMachineComponents + kComponent2Packed);
    deleteTree(HKEY_LOCAL_MACHINE, kUninstallKey);
    win::deleteTree(kInstallDir);
  }
  // A cached package to delete at the end.
  void remember(const std::string& package) {
    // localPackage gives an empty string when nothing is registered, and that names no file to
    // delete.
    if (!package.empty()) packages_.push_back(package);
  }

 private:
  std::vector<std::string> packages_;
};

TEST(InstallerPackage, PurgeRemovesEveryTraceAndTheProductInstallsAfresh) {
  // With the product already on the machine the exact lines expected below could not match, so the
  // test stops here.
  ASSERT_TRUE(discoverProducts(currentUserHives()).empty()) << "the prefix must start without the product";
  ASSERT_TRUE(win::isPresent(msiPath())) << msiPath();
  // Declared before the install, so its destructor cleans up even when an ASSERT below ends the
  // test early.
  InstalledProduct installed;
  ScratchDir logs;

  ProgramRun first = install(logs / "first.log");
  ASSERT_TRUE(first.started);
  ASSERT_EQ(first.exitCode, 0u) << first.out << first.err;
  ASSERT_TRUE(freshInstall(logs / "first.log"));
  // Taken now, because after the purge the registration that names the package is gone.
  std::string package = localPackage();
  installed.remember(package);

  // What msiexec wrote.
  ASSERT_TRUE(keyExists(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kMsiPacked));
  ASSERT_TRUE(keyExists(HKEY_CLASSES_ROOT, kFeaturesHkcr + "\\" + kMsiPacked));
  ASSERT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kMachineProduct));
  ASSERT_TRUE(valueExists(HKEY_LOCAL_MACHINE, kMachineComponents + kComponent1Packed, kMsiPacked));
  ASSERT_TRUE(valueExists(HKEY_LOCAL_MACHINE, kMachineComponents + kComponent2Packed, kMsiPacked));
  ASSERT_TRUE(valueExists(HKEY_LOCAL_MACHINE, kUpgradeCodesHklm + "\\" + kUpgrade1Packed, kMsiPacked));
  ASSERT_TRUE(valueExists(HKEY_CLASSES_ROOT, kUpgradeCodesHkcr + "\\" + kUpgrade1Packed, kMsiPacked));
  ASSERT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  ASSERT_FALSE(package.empty());
  ASSERT_TRUE(win::isPresent(package));
  ASSERT_TRUE(win::isPresent(kInstallDir + "\\proxymgr.exe"));
  ASSERT_TRUE(win::isPresent(kInstallDir + "\\proxy.exe"));

  // The preview changes nothing and lists what the purge then acts on.
  LogFile preview;
  // A preview with HKCU as the only hive; it records each action with Outcome::Would and must
  // leave every trace checked just below in place.
  PreviewInstallerDatabase(preview.get(), currentUserHives());
  Acted listed = actedOn(preview.get(), {Outcome::Would});
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kMsiPacked));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, kFeaturesHkcr + "\\" + kMsiPacked));
  EXPECT_TRUE(valueExists(HKEY_LOCAL_MACHINE, kMachineComponents + kComponent1Packed, kMsiPacked));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_TRUE(win::isPresent(package));

  LogFile log;
  PurgeInstallerDatabase(log.get(), currentUserHives());
  // The purge acts on the same targets in the same order as the preview listed, whatever each
  // action's outcome.
  EXPECT_EQ(actedOn(log.get(), {Outcome::Done, Outcome::Failed, Outcome::Skipped}), listed);
  // The cached package is one action, not one per SID that could list it.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), std::pair<std::string, std::string>("cached_package", package)),
            1);

  Lines expected = {"Found: ZAM Proxy Manager  ProductCode=" + kMsiCode,
                    "  deleted HKCR\\Installer\\Products\\" + kMsiPacked,
                    "  deleted HKCR\\Installer\\Features\\" + kMsiPacked};
  // The purge writes a UserData line for each SID below UserData, in the order the system
  // enumerates them; the cached package's line comes right before that of S-1-5-18, the only SID
  // that names it here.
  HKEY userData = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::widen(kUserData).c_str(), 0, KEY_READ, &userData), ERROR_SUCCESS);
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    // Any result but success ends the loop, ERROR_NO_MORE_ITEMS included; length comes back in
    // characters, without the terminating NUL.
    if (RegEnumKeyExW(userData, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::string sid = win::narrow(name, length);
    if (sid == kMachineSid) expected.push_back("  deleting cached MSI " + package);
    expected.push_back("  deleted UserData\\" + sid + "\\Products\\" + kMsiPacked);
  }
  RegCloseKey(userData);
  // After the Uninstall key's line come the known upgrade codes' lines, each twice, and then the
  // verdict.
  for (const std::string& line : {
           "  removed product ref from UpgradeCode " + kUpgrade1Packed,  // HKLM
           "  removed product ref from UpgradeCode " + kUpgrade1Packed,  // HKCR
           "  deleted Uninstall key " + kMsiCode,
           "deleted UpgradeCode 5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60 (14E8B0D5C3A729F46B8EC2F1A9D7B306)"s,
           "deleted UpgradeCode 5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60 (14E8B0D5C3A729F46B8EC2F1A9D7B306)"s,
           "deleted UpgradeCode A84F1C27-E953-4B06-8D1A-73E5C09B2F14 (72C1F48A359E60B4D8A1375E0CB9F241)"s,
           "deleted UpgradeCode A84F1C27-E953-4B06-8D1A-73E5C09B2F14 (72C1F48A359E60B4D8A1375E0CB9F241)"s,
           "[OK] Uninstall registry clean"s})
    expected.push_back(line);
  EXPECT_EQ(log.lines(), expected);

  // Every trace of the Installer's is gone.
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kMsiPacked));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kFeaturesHkcr + "\\" + kMsiPacked));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kMachineProduct));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kMachineComponents + kComponent1Packed));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kMachineComponents + kComponent2Packed));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUpgradeCodesHklm + "\\" + kUpgrade1Packed));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kUpgradeCodesHkcr + "\\" + kUpgrade1Packed));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_TRUE(win::isGone(package));
  EXPECT_TRUE(discoverProducts(currentUserHives()).empty());
  EXPECT_TRUE(uninstallProbe().clean());
  EXPECT_TRUE(installerProbe(currentUserHives()).clean());

  // Stage 4 would take the files; then the package must install afresh, not
  // run as maintenance of a product it still believes installed.
  ASSERT_FALSE(win::deleteTree(kInstallDir));
  // A second install of the same package; freshInstall on its log is what shows the purge left the
  // Installer nothing to recognise.
  ProgramRun again = install(logs / "again.log");
  ASSERT_EQ(again.exitCode, 0u) << again.out << again.err;
  EXPECT_TRUE(freshInstall(logs / "again.log"));
  // The new install caches its own package, which the destructor must remove too.
  installed.remember(localPackage());
  EXPECT_TRUE(win::isPresent(kInstallDir + "\\proxymgr.exe"));
  EXPECT_TRUE(win::isPresent(kInstallDir + "\\proxy.exe"));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kMsiPacked));
  EXPECT_TRUE(win::isPresent(localPackage()));

  // And the Installer can still remove it as its own.
  ProgramRun uninstall = msiexec("/x " + kMsiCode);
  EXPECT_EQ(uninstall.exitCode, 0u) << uninstall.out << uninstall.err;
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
  EXPECT_TRUE(win::isGone(kInstallDir + "\\proxymgr.exe"));
}

// The other vendor's package (tests/fixtures/other-product.wxs).
const std::string kOtherMsiCode = "{D791832F-2F2C-41D7-8454-1861257AA80E}";
const std::string kOtherMsiPacked = "F238197DC2F27D144845811652A78AE0";
const std::string kOtherMsiUpgradePacked = "53D3C256FC9AD9649A754DB76A75AE02";
const std::string kOtherMachineProduct = kUserData + "\\" + kMachineSid + "\\Products\\" + kOtherMsiPacked;

TEST(InstallerPackage, AnotherProductsCodeUnderTheProductsNameLosesOnlyThatEntry) {
  ASSERT_TRUE(discoverProducts(currentUserHives()).empty()) << "the prefix must start without the product";
  ASSERT_TRUE(win::isPresent(otherMsiPath())) << otherMsiPath();
  ScratchDir logs;
  // The other vendor's package, installed with a verbose log of its own.
  ProgramRun installed = msiexec("/i \"" + otherMsiPath() + "\" /l*v \"" + (logs / "other.log") + "\"");
  ASSERT_TRUE(installed.started);
  ASSERT_EQ(installed.exitCode, 0u) << installed.out << installed.err;
  // Its destructor runs whenever the test ends, also after a failed ASSERT; declared before keys,
  // it runs after TestKeys has removed the test's entry, and a missing key is no error.
  struct Uninstaller {
    ~Uninstaller() {
      msiexec("/x " + kOtherMsiCode);
      deleteTree(HKEY_LOCAL_MACHINE, kUninstall32 + "\\" + kOtherMsiCode);
    }
  } uninstaller;
  const std::string package = localPackage(kOtherMachineProduct);
  ASSERT_FALSE(package.empty());
  ASSERT_TRUE(win::isPresent(package));

  // A leftover entry by the product's name that carries the other's code.
  TestKeys keys;
  // In the 32-bit Uninstall view, apart from the 64-bit key that the other package's install wrote
  // under the same code.
  const std::string entry = kUninstall32 + "\\" + kOtherMsiCode;
  keys.own(HKEY_LOCAL_MACHINE, entry);
  // Only this DisplayName makes the purge take the entry as the product's.
  keys.setString(HKEY_LOCAL_MACHINE, entry, "DisplayName", L"ZAM Proxy Manager");

  LogFile log;
  PurgeInstallerDatabase(log.get(), currentUserHives());

  // The Installer data under that code names another product, so the purge says so and deletes
  // just the entry that carried the product's name.
  EXPECT_EQ(log.lines(),
            (Lines{"Found: ZAM Proxy Manager  ProductCode=" + kOtherMsiCode,
                   "  left alone: Installer data of " + kOtherMsiCode + " belongs to \"Proxy Manager Lite\"",
                   "  deleted Uninstall key " + kOtherMsiCode,
                   "deleted UpgradeCode 5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60 (14E8B0D5C3A729F46B8EC2F1A9D7B306)",
                   "deleted UpgradeCode 5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60 (14E8B0D5C3A729F46B8EC2F1A9D7B306)",
                   "deleted UpgradeCode A84F1C27-E953-4B06-8D1A-73E5C09B2F14 (72C1F48A359E60B4D8A1375E0CB9F241)",
                   "deleted UpgradeCode A84F1C27-E953-4B06-8D1A-73E5C09B2F14 (72C1F48A359E60B4D8A1375E0CB9F241)",
                   "[OK] Uninstall registry clean"}));
  // Leaving the other product's data alone records no action; the one action is the entry's
  // delete.
  EXPECT_EQ(actedOn(log.get(), {Outcome::Done, Outcome::Failed, Outcome::Skipped}),
            (Acted{{"registry_key", "HKLM\\" + entry}}));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, entry));

  // The other product's registration is whole: it still uninstalls as its own.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUninstall64 + "\\" + kOtherMsiCode));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kOtherMsiPacked));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, kFeaturesHkcr + "\\" + kOtherMsiPacked));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kOtherMachineProduct));
  EXPECT_TRUE(valueExists(HKEY_LOCAL_MACHINE, kUpgradeCodesHklm + "\\" + kOtherMsiUpgradePacked, kOtherMsiPacked));
  EXPECT_TRUE(valueExists(HKEY_CLASSES_ROOT, kUpgradeCodesHkcr + "\\" + kOtherMsiUpgradePacked, kOtherMsiPacked));
  EXPECT_TRUE(win::isPresent(package));
  // The Installer removes the other product as its own, which it could not do with part of its
  // registration gone.
  ProgramRun removed = msiexec("/x " + kOtherMsiCode);
  EXPECT_EQ(removed.exitCode, 0u) << removed.out << removed.err;
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUninstall64 + "\\" + kOtherMsiCode));
}

}  // namespace
}  // namespace zam
