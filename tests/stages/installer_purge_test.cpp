// Stage 3 against hand-made Installer registrations in the real places of
// the test prefix: exact log lines, what goes and what must stay.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "installer_fixtures.h"
#include "stages/installer_discovery.h"
#include "stages/installer_purge.h"
#include "win/files.h"
#include "win/text.h"

namespace zam {
namespace {

using namespace std::string_literals;
using namespace test;
using Lines = std::vector<std::string>;

const Lines kUpgradeCodeLines = {
    "deleted UpgradeCode 5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60 (14E8B0D5C3A729F46B8EC2F1A9D7B306)",
    "deleted UpgradeCode 5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60 (14E8B0D5C3A729F46B8EC2F1A9D7B306)",
    "deleted UpgradeCode A84F1C27-E953-4B06-8D1A-73E5C09B2F14 (72C1F48A359E60B4D8A1375E0CB9F241)",
    "deleted UpgradeCode A84F1C27-E953-4B06-8D1A-73E5C09B2F14 (72C1F48A359E60B4D8A1375E0CB9F241)",
};

// The SIDs below UserData as the system lists them: the stage writes a line
// for each, whether or not the product was registered under it.
std::vector<std::string> userDataSids() { return subkeyNames(HKEY_LOCAL_MACHINE, kUserData); }

Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

void makeReadOnlyFile(const std::string& path) {
  writeFile(path, "MSI stand-in");
  SetFileAttributesW(win::widen(path).c_str(), FILE_ATTRIBUTE_READONLY);
}

class Purge : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(discoverProducts().empty()) << "the prefix must start without the product";
    ASSERT_FALSE(hasInstallerProductEntry());
  }
};

TEST_F(Purge, NothingFoundStillClearsTheKnownUpgradeCodes) {
  TestKeys keys;
  keys.own(HKEY_LOCAL_MACHINE, kUpgradeCodesHklm + "\\" + kUpgrade2Packed);
  keys.setString(HKEY_LOCAL_MACHINE, kUpgradeCodesHklm + "\\" + kUpgrade2Packed, kOtherPacked, L"");
  keys.own(HKEY_CLASSES_ROOT, kUpgradeCodesHkcr + "\\" + kUpgrade1Packed);

  LogFile log;
  PurgeInstallerDatabase(log.get());

  EXPECT_EQ(log.lines(), concat({kUpgradeCodeLines, {"[OK] Uninstall registry clean"}}));
  EXPECT_FALSE(log.get()->Failed());
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUpgradeCodesHklm + "\\" + kUpgrade2Packed));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kUpgradeCodesHkcr + "\\" + kUpgrade1Packed));
}

TEST_F(Purge, ProductUnderTwoSidsOfThreeWithSharedAndEmptyKeys) {
  const std::string sidA = "S-1-5-21-100-200-300-1001";
  const std::string sidB = "S-1-5-21-100-200-300-1002";  // the product was never registered here
  const std::string sidC = "S-1-5-21-100-200-300-1003";
  ScratchDir cache;
  const std::string packageA = cache / "1a2b.msi";
  const std::string packageC = cache / "3c4d.msi";
  makeReadOnlyFile(packageA);
  makeReadOnlyFile(packageC);

  TestKeys keys;
  const std::string uninstall = kUninstall64 + "\\" + kCode;
  keys.own(HKEY_LOCAL_MACHINE, uninstall);
  keys.setString(HKEY_LOCAL_MACHINE, uninstall, "DisplayName", L"ZAM Proxy Manager");
  const std::string product = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, product);
  keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", L"ZAM Proxy Manager");
  keys.setString(HKEY_CLASSES_ROOT, product + "\\SourceList\\Net", "1", L"C:\\media\\", REG_EXPAND_SZ);
  for (const std::string& sid : {sidA, sidB, sidC}) keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
  keys.setString(HKEY_LOCAL_MACHINE, kUserData + "\\" + sidA + "\\Products\\" + kPacked + "\\InstallProperties",
                 "LocalPackage", win::widen(packageA));
  keys.setString(HKEY_LOCAL_MACHINE, kUserData + "\\" + sidC + "\\Products\\" + kPacked + "\\InstallProperties",
                 "LocalPackage", win::widen(packageC), REG_EXPAND_SZ);
  // Another product under the same SID stays.
  keys.setString(HKEY_LOCAL_MACHINE, kUserData + "\\" + sidA + "\\Products\\" + kOtherPacked + "\\InstallProperties",
                 "DisplayName", L"Other Product");

  // UpgradeCodes: shared with another product (HKLM, our value name in lower
  // case), ours alone (HKCR), and a known upgrade code (HKLM).
  const std::string sharedHklm = kUpgradeCodesHklm + "\\" + kOtherUpgradePacked;
  keys.own(HKEY_LOCAL_MACHINE, sharedHklm);
  keys.setString(HKEY_LOCAL_MACHINE, sharedHklm, "d3c2b1a0f5e4170628394a5b6c7d8e9f", L"");
  keys.setString(HKEY_LOCAL_MACHINE, sharedHklm, kOtherPacked, L"");
  const std::string aloneHkcr = kUpgradeCodesHkcr + "\\" + kOtherUpgradePacked;
  keys.own(HKEY_CLASSES_ROOT, aloneHkcr);
  keys.setString(HKEY_CLASSES_ROOT, aloneHkcr, kPacked, L"");
  const std::string knownHklm = kUpgradeCodesHklm + "\\" + kUpgrade1Packed;
  keys.own(HKEY_LOCAL_MACHINE, knownHklm);
  keys.setDword(HKEY_LOCAL_MACHINE, knownHklm, kPacked, 1);  // the name counts, not the type
  // An UpgradeCodes key that does not list the product is left alone, values or not.
  const std::string unrelated = kUpgradeCodesHklm + "\\" + kOtherPacked;
  keys.own(HKEY_LOCAL_MACHINE, unrelated);

  // Components: shared (HKCR), ours alone (sid A), no values at all (sid B),
  // and a component that is not one of the product's.
  const std::string sharedComponent = kComponentsHkcr + "\\" + kComponent1Packed;
  keys.own(HKEY_CLASSES_ROOT, sharedComponent);
  keys.setString(HKEY_CLASSES_ROOT, sharedComponent, kPacked, L"C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe");
  keys.setString(HKEY_CLASSES_ROOT, sharedComponent, kOtherPacked, L"C:\\Other\\proxymgr.exe");
  const std::string ourComponent = kUserData + "\\" + sidA + "\\Components\\" + kComponent2Packed;
  keys.setString(HKEY_LOCAL_MACHINE, ourComponent, kPacked, L"C:\\Program Files\\ZAM Proxy Manager\\proxy.exe");
  const std::string emptyComponent = kUserData + "\\" + sidB + "\\Components\\" + kComponent1Packed;
  createKey(HKEY_LOCAL_MACHINE, emptyComponent);
  const std::string foreignComponent = kUserData + "\\" + sidB + "\\Components\\" + kOtherPacked;
  keys.setString(HKEY_LOCAL_MACHINE, foreignComponent, kPacked, L"C:\\x.dll");

  LogFile log;
  PurgeInstallerDatabase(log.get());

  Lines userDataLines;
  for (const std::string& sid : userDataSids()) {
    if (sid == sidA) userDataLines.push_back("  deleting cached MSI " + packageA);
    if (sid == sidC) userDataLines.push_back("  deleting cached MSI " + packageC);
    userDataLines.push_back("  deleted UserData\\" + sid + "\\Products\\" + kPacked);
  }
  EXPECT_EQ(log.lines(), concat({{"Found: ZAM Proxy Manager  ProductCode=" + kCode,
                                  "  deleted HKCR\\Installer\\Products\\" + kPacked},
                                 userDataLines,
                                 {"  removed product ref from UpgradeCode " + kUpgrade1Packed,
                                  "  removed product ref from UpgradeCode " + kOtherUpgradePacked,
                                  "  removed product ref from UpgradeCode " + kOtherUpgradePacked,
                                  "  deleted Uninstall key " + kCode},
                                 kUpgradeCodeLines,
                                 {"[OK] Uninstall registry clean"}}));
  EXPECT_FALSE(log.get()->Failed());

  // Gone.
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, uninstall));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, product));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUserData + "\\" + sidA + "\\Products\\" + kPacked));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUserData + "\\" + sidC + "\\Products\\" + kPacked));
  EXPECT_TRUE(win::isGone(packageA));
  EXPECT_TRUE(win::isGone(packageC));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, aloneHkcr));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, knownHklm));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, ourComponent));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, emptyComponent));
  // Stays.
  EXPECT_EQ(valueNames(HKEY_LOCAL_MACHINE, sharedHklm), Lines{kOtherPacked});
  EXPECT_EQ(valueNames(HKEY_CLASSES_ROOT, sharedComponent), Lines{kOtherPacked});
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, unrelated));
  EXPECT_TRUE(valueExists(HKEY_LOCAL_MACHINE, foreignComponent, kPacked));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUserData + "\\" + sidA + "\\Products\\" + kOtherPacked));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUserData + "\\" + sidB));
}

TEST_F(Purge, TwoRecordsOfOneCodeArePurgedOnceWithTheirUninstallKey) {
  // The Uninstall key is named with the code in lower case; the Installer's
  // own keys give the same code in upper case, and no HKCR product key exists.
  const std::string sid = "S-1-5-21-100-200-300-1001";
  TestKeys keys;
  const std::string uninstall = kUninstall64 + "\\" + kCodeLower;
  keys.own(HKEY_LOCAL_MACHINE, uninstall);
  keys.setString(HKEY_LOCAL_MACHINE, uninstall, "DisplayName", L"ZAM Proxy Manager 3.1");
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
  const std::string userData = kUserData + "\\" + sid + "\\Products\\" + kPacked;
  keys.setString(HKEY_LOCAL_MACHINE, userData + "\\InstallProperties", "DisplayName", L"ZAM Proxy Manager");
  // Names a package that no longer exists: no line, the keys go all the same.
  keys.setString(HKEY_LOCAL_MACHINE, userData + "\\InstallProperties", "LocalPackage",
                 L"C:\\windows\\Installer\\gone-zam-test.msi");

  LogFile log;
  PurgeInstallerDatabase(log.get());

  Lines userDataLines;
  for (const std::string& s : userDataSids())
    userDataLines.push_back("  deleted UserData\\" + s + "\\Products\\" + kPacked);
  EXPECT_EQ(log.lines(), concat({{"Found: ZAM Proxy Manager 3.1  ProductCode=" + kCodeLower,
                                  "  WARN: could not delete HKCR\\Installer\\Products\\" + kPacked + ": " +
                                      systemText(ERROR_FILE_NOT_FOUND)},
                                 userDataLines,
                                 {"  deleted Uninstall key " + kCodeLower,
                                  "Found: ZAM Proxy Manager  ProductCode=" + kCode},
                                 kUpgradeCodeLines,
                                 {"[OK] Uninstall registry clean"}}));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, uninstall));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, userData));
}

TEST_F(Purge, RecordWithoutPackedCodeLosesOnlyItsUninstallKey) {
  // Uninstall keys not named by a GUID pack to nothing. An empty packed code
  // must name no key (Installer\Products itself, the Products keys below
  // UserData) and no value (the default value).
  const std::string sid = "S-1-5-21-100-200-300-1001";
  TestKeys keys;
  const std::string named = kUninstall64 + "\\ZAM Proxy Manager";
  keys.own(HKEY_LOCAL_MACHINE, named);
  keys.setString(HKEY_LOCAL_MACHINE, named, "DisplayName", L"ZAM Proxy Manager");
  const std::string inno = kUninstall32 + "\\ZAMProxyManager_is1";
  keys.own(HKEY_LOCAL_MACHINE, inno);
  keys.setString(HKEY_LOCAL_MACHINE, inno, "DisplayName", L"ZAM Proxy Manager (32-bit)");

  const std::string otherProduct = kProductsHkcr + "\\" + kOtherPacked;
  keys.own(HKEY_CLASSES_ROOT, otherProduct);
  keys.setString(HKEY_CLASSES_ROOT, otherProduct, "ProductName", L"Other Product");
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
  const std::string otherUserData = kUserData + "\\" + sid + "\\Products\\" + kOtherPacked;
  keys.setString(HKEY_LOCAL_MACHINE, otherUserData + "\\InstallProperties", "DisplayName", L"Other Product");
  const std::string upgrade = kUpgradeCodesHklm + "\\" + kOtherUpgradePacked;
  keys.own(HKEY_LOCAL_MACHINE, upgrade);
  keys.setString(HKEY_LOCAL_MACHINE, upgrade, "", L"default");
  const std::string component = kComponentsHkcr + "\\" + kComponent1Packed;
  keys.own(HKEY_CLASSES_ROOT, component);
  keys.setString(HKEY_CLASSES_ROOT, component, "", L"default");

  LogFile log;
  PurgeInstallerDatabase(log.get());

  EXPECT_EQ(log.lines(), concat({{"Found: ZAM Proxy Manager  ProductCode=ZAM Proxy Manager",
                                  "  deleted Uninstall key ZAM Proxy Manager",
                                  "Found: ZAM Proxy Manager (32-bit)  ProductCode=ZAMProxyManager_is1",
                                  "  deleted Uninstall key ZAMProxyManager_is1"},
                                 kUpgradeCodeLines,
                                 {"[OK] Uninstall registry clean"}}));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, named));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, inno));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, otherProduct));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, otherUserData + "\\InstallProperties"));
  EXPECT_EQ(valueNames(HKEY_LOCAL_MACHINE, upgrade), Lines{""});
  EXPECT_EQ(valueNames(HKEY_CLASSES_ROOT, component), Lines{""});
}

TEST_F(Purge, MalformedEntriesNeitherCrashNorLoseOtherKeys) {
  const std::string sid = "S-1-5-21-100-200-300-1001";
  ScratchDir cwd;
  TestKeys keys;
  // Not ours: each must survive.
  const std::vector<std::pair<HKEY, std::string>> survivors = {
      {HKEY_LOCAL_MACHINE, kUninstall64 + "\\{not-a-guid}"},
      {HKEY_LOCAL_MACHINE, kUninstall64 + "\\" + kOtherCode},
      {HKEY_LOCAL_MACHINE, kUninstall32 + "\\ZAM Proxy Manager"},
      {HKEY_CLASSES_ROOT, kProductsHkcr + "\\not-packed"},
      {HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kOtherPacked},
      {HKEY_LOCAL_MACHINE, kUserData + "\\" + sid + "\\Products\\garbage"},
  };
  keys.setDword(HKEY_LOCAL_MACHINE, survivors[0].second, "DisplayName", 7);
  keys.setString(HKEY_LOCAL_MACHINE, survivors[1].second, "DisplayName", L"Other Product");
  keys.setString(HKEY_LOCAL_MACHINE, survivors[2].second, "DisplayName", L"ZAM Proxy\0 Manager"s);
  keys.setString(HKEY_CLASSES_ROOT, survivors[3].second, "ProductName", L"ZAM Proxy Manager", REG_BINARY);
  keys.setString(HKEY_CLASSES_ROOT, survivors[4].second, "ProductName", L"ZAM Proxy Manage");
  keys.setString(HKEY_LOCAL_MACHINE, survivors[5].second + "\\InstallProperties", "DisplayName",
                 L"ZAM Proxy Manager\0\0"s, REG_MULTI_SZ);
  for (const auto& [hive, path] : survivors) keys.own(hive, path);
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);

  // Ours, with LocalPackage values that must not lead to a delete: of the
  // wrong type, and relative (it would name a file in the working folder).
  const std::string uninstall = kUninstall64 + "\\" + kCode;
  keys.own(HKEY_LOCAL_MACHINE, uninstall);
  keys.setString(HKEY_LOCAL_MACHINE, uninstall, "DisplayName", L"ZAM Proxy Manager\0 trailing"s);
  const std::string properties = kUserData + "\\" + sid + "\\Products\\" + kPacked + "\\InstallProperties";
  keys.setString(HKEY_LOCAL_MACHINE, properties, "LocalPackage", L"zam-relative.msi");
  writeFile(cwd / "zam-relative.msi", "x");

  LogFile log;
  {
    CwdOverride inCwd(cwd.path());
    PurgeInstallerDatabase(log.get());
  }

  Lines userDataLines;
  for (const std::string& s : userDataSids())
    userDataLines.push_back("  deleted UserData\\" + s + "\\Products\\" + kPacked);
  EXPECT_EQ(log.lines(), concat({{"Found: ZAM Proxy Manager  ProductCode=" + kCode,
                                  "  WARN: could not delete HKCR\\Installer\\Products\\" + kPacked + ": " +
                                      systemText(ERROR_FILE_NOT_FOUND)},
                                 userDataLines,
                                 {"  deleted Uninstall key " + kCode},
                                 kUpgradeCodeLines,
                                 {"[OK] Uninstall registry clean"}}));
  for (const auto& [hive, path] : survivors) EXPECT_TRUE(keyExists(hive, path)) << path;
  EXPECT_TRUE(win::isPresent(cwd / "zam-relative.msi"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, uninstall));
}

TEST_F(Purge, LocalPackageOfTheWrongTypeOrWithAnEmbeddedNul) {
  const std::string sid = "S-1-5-21-100-200-300-1001";
  ScratchDir cache;
  const std::string package = cache / "cut.msi";
  writeFile(package, "x");
  writeFile(package + "junk", "x");
  struct Case {
    const char* label;
    std::wstring value;
    DWORD type;
    bool deleted;
  };
  const Case cases[] = {
      {"DWORD", L"\x1234\x5678", REG_DWORD, false},
      {"multi-string", win::widen(package) + L"\0\0"s, REG_MULTI_SZ, false},
      {"text after a NUL is not part of the path", win::widen(package) + L"\0junk"s, REG_SZ, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestKeys keys;
    keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
    const std::string productKey = kUserData + "\\" + sid + "\\Products\\" + kPacked;
    keys.setString(HKEY_LOCAL_MACHINE, productKey + "\\InstallProperties", "DisplayName", L"ZAM Proxy Manager");
    keys.setString(HKEY_LOCAL_MACHINE, productKey + "\\InstallProperties", "LocalPackage", c.value, c.type);

    LogFile log;
    PurgeInstallerDatabase(log.get());
    Lines lines = log.lines();
    bool announced = std::find(lines.begin(), lines.end(), "  deleting cached MSI " + package) != lines.end();
    EXPECT_EQ(announced, c.deleted);
    EXPECT_EQ(win::isGone(package), c.deleted);
    EXPECT_TRUE(win::isPresent(package + "junk"));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, productKey));
  }
}

}  // namespace
}  // namespace zam
