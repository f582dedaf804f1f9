// Stage 3 against hand-made Installer registrations in the real places of
// the test prefix and in user hives stood in for by scratch keys: exact log
// lines, what goes and what must stay, the preview, and the wait for an
// installation in progress.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "installer_fixtures.h"
#include "stages/installer_discovery.h"
#include "stages/installer_purge.h"
#include "stages/user_hives.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/text.h"

namespace zam {
namespace {

using namespace std::string_literals;
using namespace test;
using Lines = std::vector<std::string>;

// The closing lines each purge in this file writes before an OK verdict, whether or not those
// upgrade code keys existed: the first test has two of the keys, later tests none, and all expect
// the same four lines, each code's line twice.
const Lines kUpgradeCodeLines = {
    "deleted UpgradeCode 5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60 (14E8B0D5C3A729F46B8EC2F1A9D7B306)",
    "deleted UpgradeCode 5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60 (14E8B0D5C3A729F46B8EC2F1A9D7B306)",
    "deleted UpgradeCode A84F1C27-E953-4B06-8D1A-73E5C09B2F14 (72C1F48A359E60B4D8A1375E0CB9F241)",
    "deleted UpgradeCode A84F1C27-E953-4B06-8D1A-73E5C09B2F14 (72C1F48A359E60B4D8A1375E0CB9F241)",
};

// The SIDs below UserData as the system lists them: the stage writes a line
// for each, whether or not the product was registered under it.
std::vector<std::string> userDataSids() { return subkeyNames(HKEY_LOCAL_MACHINE, kUserData); }

// Joins the parts in the given order, so an expected log reads in the stage's own order.
Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A purge that sees HKCU as the only user hive.
void purge(Logger* l) { PurgeInstallerDatabase(l, currentUserHives()); }

class Purge : public testing::Test {
 protected:
  // A fatal failure here skips the test body, so no test runs where the product or its Installer
  // traces already exist.
  void SetUp() override {
    ASSERT_TRUE(discoverProducts(currentUserHives()).empty()) << "the prefix must start without the product";
    ASSERT_TRUE(installerProbe(currentUserHives()).clean());
  }
};

TEST_F(Purge, NothingFoundStillClearsTheKnownUpgradeCodes) {
  TestKeys keys;
  // A known upgrade code key whose only value names another product still goes whole: for the
  // known codes the key itself is the target.
  keys.own(HKEY_LOCAL_MACHINE, kUpgradeCodesHklm + "\\" + kUpgrade2Packed);
  keys.setString(HKEY_LOCAL_MACHINE, kUpgradeCodesHklm + "\\" + kUpgrade2Packed, kOtherPacked, L"");
  // An empty HKCR key of a known code goes as well.
  keys.own(HKEY_CLASSES_ROOT, kUpgradeCodesHkcr + "\\" + kUpgrade1Packed);

  LogFile log;
  purge(log.get());

  // No record was found, so there is no Found line, only the closing lines.
  EXPECT_EQ(log.lines(), concat({kUpgradeCodeLines, {"[OK] Uninstall registry clean"}}));
  EXPECT_FALSE(log.get()->Failed());
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUpgradeCodesHklm + "\\" + kUpgrade2Packed));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kUpgradeCodesHkcr + "\\" + kUpgrade1Packed));
}

TEST_F(Purge, ProductUnderTwoSidsOfThreeWithSharedAndEmptyKeys) {
  const std::string sidA = "S-1-5-21-100-200-300-1001";
  const std::string sidB = "S-1-5-21-100-200-300-1002";  // the product was never registered here
  const std::string sidC = "S-1-5-21-100-200-300-1003";
  CacheEntries cache;
  // Read-only, yet both packages must be gone after the purge.
  const std::string packageA = cache.file("1a2b.msi", true);
  const std::string packageC = cache.file("3c4d.msi", true);

  TestKeys keys;
  const std::string uninstall = kUninstall64 + "\\" + kCode;
  keys.own(HKEY_LOCAL_MACHINE, uninstall);
  keys.setString(HKEY_LOCAL_MACHINE, uninstall, "DisplayName", L"ZAM Proxy Manager");
  const std::string product = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, product);
  keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", L"ZAM Proxy Manager");
  keys.setString(HKEY_CLASSES_ROOT, product + "\\SourceList\\Net", "1", L"C:\\media\\", REG_EXPAND_SZ);
  // Each SID key is owned so it goes at the end; sidB holds no Products key and still gets its own
  // UserData line below.
  for (const std::string& sid : {sidA, sidB, sidC}) keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
  // REG_SZ here and REG_EXPAND_SZ for sidC: the purge deletes the package named by either type.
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
  // The product's packed code in lower case: value names match whatever their case, so this value
  // goes and only the other product's stays.
  keys.setString(HKEY_LOCAL_MACHINE, sharedHklm, "d3c2b1a0f5e4170628394a5b6c7d8e9f", L"");
  keys.setString(HKEY_LOCAL_MACHINE, sharedHklm, kOtherPacked, L"");
  const std::string aloneHkcr = kUpgradeCodesHkcr + "\\" + kOtherUpgradePacked;
  keys.own(HKEY_CLASSES_ROOT, aloneHkcr);
  // The product's value is the key's only one, so the whole key goes.
  keys.setString(HKEY_CLASSES_ROOT, aloneHkcr, kPacked, L"");
  const std::string knownHklm = kUpgradeCodesHklm + "\\" + kUpgrade1Packed;
  keys.own(HKEY_LOCAL_MACHINE, knownHklm);
  keys.setDword(HKEY_LOCAL_MACHINE, knownHklm, kPacked, 1);  // the name counts, not the type
  // An UpgradeCodes key that does not list the product is left alone, values or not.
  const std::string unrelated = kUpgradeCodesHklm + "\\" + kOtherPacked;
  // No values and not a known upgrade code: the purge has no reason to touch this key.
  keys.own(HKEY_LOCAL_MACHINE, unrelated);

  // Components: shared (HKCR), ours alone (sid A), no values at all (sid B),
  // and a component that is not one of the product's.
  const std::string sharedComponent = kComponentsHkcr + "\\" + kComponent1Packed;
  keys.own(HKEY_CLASSES_ROOT, sharedComponent);
  // The product's value goes and the other product's stays; component edits write no log line, as
  // the expected lines below show.
  keys.setString(HKEY_CLASSES_ROOT, sharedComponent, kPacked, L"C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe");
  keys.setString(HKEY_CLASSES_ROOT, sharedComponent, kOtherPacked, L"C:\\Other\\proxymgr.exe");
  const std::string ourComponent = kUserData + "\\" + sidA + "\\Components\\" + kComponent2Packed;
  // With the product's value as its only one, this key under sidA's Components goes.
  keys.setString(HKEY_LOCAL_MACHINE, ourComponent, kPacked, L"C:\\Program Files\\ZAM Proxy Manager\\proxy.exe");
  const std::string emptyComponent = kUserData + "\\" + sidB + "\\Components\\" + kComponent1Packed;
  // createKey, not own: the purge must delete this empty key of a known component, and the owned
  // sidB key would take it at the end otherwise.
  createKey(HKEY_LOCAL_MACHINE, emptyComponent);
  const std::string foreignComponent = kUserData + "\\" + sidB + "\\Components\\" + kOtherPacked;
  // The key is not one of the product's known components, so the product's value in it stays.
  keys.setString(HKEY_LOCAL_MACHINE, foreignComponent, kPacked, L"C:\\x.dll");

  LogFile log;
  purge(log.get());

  Lines userDataLines;
  // The order follows the system's listing of UserData; each cached package's line comes just
  // before the line of the SID that names it.
  for (const std::string& sid : userDataSids()) {
    if (sid == sidA) userDataLines.push_back("  deleting cached MSI " + packageA);
    if (sid == sidC) userDataLines.push_back("  deleting cached MSI " + packageC);
    userDataLines.push_back("  deleted UserData\\" + sid + "\\Products\\" + kPacked);
  }
  // A missing HKCR Features key writes no line, whereas a missing Products key writes a WARN in
  // later tests; the three reference lines are for knownHklm, sharedHklm and aloneHkcr.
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
  // The SID key itself stays; only the Products entry below it goes.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, kUserData + "\\" + sidB));
}

TEST_F(Purge, TwoRecordsOfOneCodeArePurgedOnceWithTheirUninstallKey) {
  // The Uninstall key is named with the code in lower case; the Installer's
  // own keys give the same code in upper case, and no HKCR product key exists.
  const std::string sid = "S-1-5-21-100-200-300-1001";
  TestKeys keys;
  // The lower-case code names the Uninstall key while UserData has the upper-case code packed, so
  // the purge meets two records of one code.
  const std::string uninstall = kUninstall64 + "\\" + kCodeLower;
  keys.own(HKEY_LOCAL_MACHINE, uninstall);
  keys.setString(HKEY_LOCAL_MACHINE, uninstall, "DisplayName", L"ZAM Proxy Manager 3.1");
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
  const std::string userData = kUserData + "\\" + sid + "\\Products\\" + kPacked;
  // An InstallProperties DisplayName is enough for the purge to find a record through the
  // Installer's keys alone.
  keys.setString(HKEY_LOCAL_MACHINE, userData + "\\InstallProperties", "DisplayName", L"ZAM Proxy Manager");
  // Names a package that no longer exists: no line, the keys go all the same.
  keys.setString(HKEY_LOCAL_MACHINE, userData + "\\InstallProperties", "LocalPackage",
                 L"C:\\windows\\Installer\\gone-zam-test.msi");

  LogFile log;
  purge(log.get());

  Lines userDataLines;
  for (const std::string& s : userDataSids())
    userDataLines.push_back("  deleted UserData\\" + s + "\\Products\\" + kPacked);
  // The first record purges the code's Installer data; the second, found through UserData with the
  // code in upper case, writes only its Found line because that code, case aside, is done. The
  // WARN comes from an HKCR key that does not exist and stops nothing.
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
  // Key names that are not GUIDs, in both views: each is still a record, with its key name shown
  // as its ProductCode.
  const std::string named = kUninstall64 + "\\ZAM Proxy Manager";
  keys.own(HKEY_LOCAL_MACHINE, named);
  keys.setString(HKEY_LOCAL_MACHINE, named, "DisplayName", L"ZAM Proxy Manager");
  const std::string inno = kUninstall32 + "\\ZAMProxyManager_is1";
  keys.own(HKEY_LOCAL_MACHINE, inno);
  keys.setString(HKEY_LOCAL_MACHINE, inno, "DisplayName", L"ZAM Proxy Manager (32-bit)");

  // The other product's keys, each where the product's own would sit if an empty packed code were
  // appended to the path.
  const std::string otherProduct = kProductsHkcr + "\\" + kOtherPacked;
  keys.own(HKEY_CLASSES_ROOT, otherProduct);
  keys.setString(HKEY_CLASSES_ROOT, otherProduct, "ProductName", L"Other Product");
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
  const std::string otherUserData = kUserData + "\\" + sid + "\\Products\\" + kOtherPacked;
  keys.setString(HKEY_LOCAL_MACHINE, otherUserData + "\\InstallProperties", "DisplayName", L"Other Product");
  const std::string upgrade = kUpgradeCodesHklm + "\\" + kOtherUpgradePacked;
  keys.own(HKEY_LOCAL_MACHINE, upgrade);
  // An empty name is the key's default value, which an empty packed code used as a value name
  // would pick.
  keys.setString(HKEY_LOCAL_MACHINE, upgrade, "", L"default");
  const std::string component = kComponentsHkcr + "\\" + kComponent1Packed;
  keys.own(HKEY_CLASSES_ROOT, component);
  keys.setString(HKEY_CLASSES_ROOT, component, "", L"default");

  LogFile log;
  purge(log.get());

  // No WARN and no UserData lines: a record with no packed code goes no further than its Uninstall
  // key.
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
  // The default values are still the only values in both keys.
  EXPECT_EQ(valueNames(HKEY_LOCAL_MACHINE, upgrade), Lines{""});
  EXPECT_EQ(valueNames(HKEY_CLASSES_ROOT, component), Lines{""});
}

// Names and values as a hostile machine may hold them: each Uninstall key
// is found and deleted by its exact name, and what the run prints of it
// stays on its one line.
TEST_F(Purge, HostileNamesAndDisplayNamesGoAndAreShownOnTheirLine) {
  // name is the key's name as bytes; shownName and shownDisplay are how the Found and deleted
  // lines must print them.
  struct Case {
    const char* what;
    std::string name;
    std::wstring displayName;
    std::string shownName;
    std::string shownDisplay;
  };
  // The shown columns give each character's expected backslash form, so a value can neither split
  // its line nor carry control characters to a terminal.
  const Case cases[] = {
      {"an unpaired high surrogate in the key's name", "ZAM lone key \xED\xA0\x80 x", L"ZAM Proxy Manager lonekey",
       "ZAM lone key \\uD800 x", "ZAM Proxy Manager lonekey"},
      {"an unpaired low surrogate in both", "ZAM x\xED\xBF\xBFy", std::wstring(L"ZAM Proxy Manager ") + wchar_t(0xDFFF),
       "ZAM x\\uDFFFy", "ZAM Proxy Manager \\uDFFF"},
      {"a DisplayName forging a check line", "ZAM forged",
       L"ZAM Proxy Manager\r\n[14:00:33]   [OK] No ZAM Proxy Manager in Programs and Features", "ZAM forged",
       "ZAM Proxy Manager\\r\\n[14:00:33]   [OK] No ZAM Proxy Manager in Programs and Features"},
      {"terminal escapes in both", "ZAM \x1b[31mred", L"ZAM Proxy Manager \x1b[2J\x85", "ZAM \\x1b[31mred",
       "ZAM Proxy Manager \\x1b[2J\\u0085"},
  };
  // Each case has its own keys and log, so one case's leftovers cannot change another's lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestKeys keys;
    // The key is created, and must be deleted, under exactly this name; a name altered on the way
    // in or out would leave the key behind.
    const std::string key = kUninstall64 + "\\" + c.name;
    keys.own(HKEY_LOCAL_MACHINE, key);
    keys.setString(HKEY_LOCAL_MACHINE, key, "DisplayName", c.displayName);

    LogFile log;
    purge(log.get());

    // Only the shown forms appear; the CR and LF of the forging case must not start a line of
    // their own.
    EXPECT_EQ(log.lines(), concat({{"Found: " + c.shownDisplay + "  ProductCode=" + c.shownName,
                                    "  deleted Uninstall key " + c.shownName},
                                   kUpgradeCodeLines,
                                   {"[OK] Uninstall registry clean"}}));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, key));
  }
}

TEST_F(Purge, MalformedEntriesNeitherCrashNorLoseOtherKeys) {
  const std::string sid = "S-1-5-21-100-200-300-1001";
  // The purge's working folder, holding the file that a relative LocalPackage would name.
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
  // A DisplayName that is a DWORD matches no name.
  keys.setDword(HKEY_LOCAL_MACHINE, survivors[0].second, "DisplayName", 7);
  keys.setString(HKEY_LOCAL_MACHINE, survivors[1].second, "DisplayName", L"Other Product");
  // Text after an embedded NUL is dropped, as the product's own entry below shows, leaving a name
  // too short to match; the key's name alone does not make a record.
  keys.setString(HKEY_LOCAL_MACHINE, survivors[2].second, "DisplayName", L"ZAM Proxy\0 Manager"s);
  // A REG_BINARY value is not read as a name, and the key's name is no packed code.
  keys.setString(HKEY_CLASSES_ROOT, survivors[3].second, "ProductName", L"ZAM Proxy Manager", REG_BINARY);
  // One letter short: names are compared whole, not as prefixes.
  keys.setString(HKEY_CLASSES_ROOT, survivors[4].second, "ProductName", L"ZAM Proxy Manage");
  // A multi-string DisplayName under a Products key whose name packs nothing.
  keys.setString(HKEY_LOCAL_MACHINE, survivors[5].second + "\\InstallProperties", "DisplayName",
                 L"ZAM Proxy Manager\0\0"s, REG_MULTI_SZ);
  // Owned after the values were set; each of these keys is deleted at the end either way.
  for (const auto& [hive, path] : survivors) keys.own(hive, path);
  // The SID key goes at the end, and with it anything of the product's registration the purge
  // left.
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);

  // Ours, with LocalPackage values that must not lead to a delete: of the
  // wrong type, and relative (it would name a file in the working folder).
  const std::string uninstall = kUninstall64 + "\\" + kCode;
  keys.own(HKEY_LOCAL_MACHINE, uninstall);
  // Text after the NUL is dropped: the Found line shows the name alone.
  keys.setString(HKEY_LOCAL_MACHINE, uninstall, "DisplayName", L"ZAM Proxy Manager\0 trailing"s);
  const std::string properties = kUserData + "\\" + sid + "\\Products\\" + kPacked + "\\InstallProperties";
  // A relative path which, if resolved, would name the file written next into cwd.
  keys.setString(HKEY_LOCAL_MACHINE, properties, "LocalPackage", L"zam-relative.msi");
  writeFile(cwd / "zam-relative.msi", "x");

  LogFile log;
  {
    // The override ends with the block, before any check runs.
    CwdOverride inCwd(cwd.path());
    purge(log.get());
  }

  // The package is looked at just before the registration that names it.
  Lines userDataLines;
  // The left-alone line comes before that SID's deleted line, where a cached package's line would
  // stand.
  for (const std::string& s : userDataSids()) {
    if (s == sid) {
      userDataLines.push_back("  left alone: cached MSI path outside the Installer cache: zam-relative.msi");
    }
    userDataLines.push_back("  deleted UserData\\" + s + "\\Products\\" + kPacked);
  }
  EXPECT_EQ(log.lines(), concat({{"Found: ZAM Proxy Manager  ProductCode=" + kCode,
                                  "  WARN: could not delete HKCR\\Installer\\Products\\" + kPacked + ": " +
                                      systemText(ERROR_FILE_NOT_FOUND)},
                                 userDataLines,
                                 {"  deleted Uninstall key " + kCode},
                                 kUpgradeCodeLines,
                                 {"[OK] Uninstall registry clean"}}));
  for (const auto& [hive, path] : survivors) EXPECT_TRUE(keyExists(hive, path)) << path;
  // The file the relative path would have named is untouched.
  EXPECT_TRUE(win::isPresent(cwd / "zam-relative.msi"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, uninstall));
}

TEST_F(Purge, LocalPackageOfTheWrongTypeOrWithAnEmbeddedNul) {
  const std::string sid = "S-1-5-21-100-200-300-1001";
  CacheEntries cache;
  const std::string package = cache.file("cut.msi");
  // A file named as the value would be if the text after the NUL were kept; it must survive every
  // case.
  ASSERT_TRUE(writeFile(package + "junk", "x"));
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
  // The deleting case comes last; run earlier, it would leave the file gone for the cases that
  // expect it present.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestKeys keys;
    keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
    const std::string productKey = kUserData + "\\" + sid + "\\Products\\" + kPacked;
    keys.setString(HKEY_LOCAL_MACHINE, productKey + "\\InstallProperties", "DisplayName", L"ZAM Proxy Manager");
    keys.setString(HKEY_LOCAL_MACHINE, productKey + "\\InstallProperties", "LocalPackage", c.value, c.type);

    LogFile log;
    purge(log.get());
    Lines lines = log.lines();
    bool announced = std::find(lines.begin(), lines.end(), "  deleting cached MSI " + package) != lines.end();
    EXPECT_EQ(announced, c.deleted);
    EXPECT_EQ(win::isGone(package), c.deleted);
    EXPECT_TRUE(win::isPresent(package + "junk"));
    // The registration goes whatever became of its package.
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, productKey));
  }
  // Not made through the cache fixture, so removed here by hand.
  removeAll(package + "junk");
}

TEST_F(Purge, EveryUninstallEntryOfOneNameGoes) {
  struct Case {
    const char* label;
    std::string name64;
    std::string name32;
  };
  const Case cases[] = {
      {"the same name under both roots", kCode, kCode},
      {"the name in other letter case", kCode, kCodeLower},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestKeys keys;
    const std::string key64 = kUninstall64 + "\\" + c.name64;
    const std::string key32 = kUninstall32 + "\\" + c.name32;
    keys.own(HKEY_LOCAL_MACHINE, key64);
    keys.setString(HKEY_LOCAL_MACHINE, key64, "DisplayName", L"ZAM Proxy Manager");
    keys.own(HKEY_LOCAL_MACHINE, key32);
    keys.setString(HKEY_LOCAL_MACHINE, key32, "DisplayName", L"ZAM Proxy Manager (x86)");
    // A subkey of its own does not keep an entry in place.
    createKey(HKEY_LOCAL_MACHINE, key32 + "\\Extra");

    LogFile log;
    purge(log.get());

    // Expected from the 64-bit entry, found first; it carries the Installer purge for the code,
    // with the WARN for the HKCR key that does not exist.
    Lines first = {"Found: ZAM Proxy Manager  ProductCode=" + c.name64,
                   "  WARN: could not delete HKCR\\Installer\\Products\\" + kPacked + ": " +
                       systemText(ERROR_FILE_NOT_FOUND)};
    for (const std::string& sid : userDataSids())
      first.push_back("  deleted UserData\\" + sid + "\\Products\\" + kPacked);
    // Entries of exactly one name are one record with two deleted lines; a name differing in case
    // is a second record that deletes only its own key, as the code's Installer data is gone
    // already.
    Lines rest = c.name64 == c.name32
                     ? Lines{"  deleted Uninstall key " + kCode, "  deleted Uninstall key " + kCode}
                     : Lines{"  deleted Uninstall key " + kCode,
                             "Found: ZAM Proxy Manager (x86)  ProductCode=" + kCodeLower,
                             "  deleted Uninstall key " + kCodeLower};
    EXPECT_EQ(log.lines(), concat({first, rest, kUpgradeCodeLines, {"[OK] Uninstall registry clean"}}));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, key64));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, key32));
    // Done actions in the same order for both cases: the 64-bit key, then the 32-bit one.
    EXPECT_EQ(actedOn(log.get(), {Outcome::Done}),
              (Acted{{"registry_key", "HKLM\\" + key64}, {"registry_key", "HKLM\\" + key32}}));
  }
}

TEST_F(Purge, CachedPackageOnlyFromTheInstallerCache) {
  const std::string sid = "S-1-5-21-100-200-300-1001";
  CacheEntries cache;
  // elsewhere\a\b becomes the working folder below, so a relative ..\..\x.msi would name
  // elsewhere\x.msi.
  ScratchDir elsewhere;
  makeDir(elsewhere / "a");
  makeDir(elsewhere / "a\\b");
  ASSERT_TRUE(writeFile(elsewhere / "x.msi", "MSI stand-in"));
  ASSERT_TRUE(writeFile(elsewhere / "zam.msi", "MSI stand-in"));
  // The scratch folder seen from the cache folder: C:\windows\Installer\..\..\users\...
  const std::string climbing = cache.folder() + "\\..\\.." + (elsewhere / "zam.msi").substr(2);
  // A tree outside the cache for the links to point into.
  ScratchTree links;
  links.makeDir(L"target");
  links.makeFile(L"target\\inside.msi");
  struct Case {
    std::string label;
    std::string value;
    std::string file;  // what the value leads to, checked afterwards
    bool deleted;
    bool leftAlone;    // the "left alone" line and a skipped action
  };
  // Fields that repeat or reshape another field's value are filled in below, once the files exist.
  std::vector<Case> cases = {
      {"a package in the cache", cache.file("1a.msi"), "", true, false},
      {"read-only, the cache in other letter case", "", cache.file("1b.msi", true), true, false},
      {"outside the cache", elsewhere / "zam.msi", elsewhere / "zam.msi", false, true},
      {"a folder in the cache", cache.dir("folder.msi"), "", false, true},
      {"climbing out of the cache with ..", climbing, elsewhere / "zam.msi", false, true},
      {"relative, never resolved", "..\\..\\x.msi", elsewhere / "x.msi", false, true},
      {"a network path, never opened", "\\\\zam-test-server\\share\\zam.msi", "", false, true},
      {"not an .msi, in the cache", cache.file("1c.msp"), "", false, true},
      {"an .msi stream of a cache file", cache.file("1d.txt") + ":x.msi", "", false, false},
      {"gone already", cache.folder() + "\\zam-test-gone.msi", "", false, false},
  };
  cases[0].file = cases[0].value;
  // The cache folder spelled in other letter case, with the file's own name: a cache path matches
  // whatever its case.
  cases[1].value = "c:\\WINDOWS\\installer\\" + cases[1].file.substr(cases[1].file.rfind('\\') + 1);
  cases[3].file = cases[3].value;
  cases[7].file = cases[7].value;
  // Drops ":x.msi", six characters, to check that the cache file under the stream survives.
  cases[8].file = cases[8].value.substr(0, cases[8].value.size() - 6);
  // Links in the cache that look like packages, to a folder and to a file
  // elsewhere. Wine shows a Unix link to a folder as a link, and one to a
  // file as that file: there the file's final path gives it away.
  const std::string prefix = cache.folder() + "\\zam-test-" + std::to_string(GetCurrentProcessId());
  const std::string folderLink = prefix + "-folder-link.msi";
  const std::string fileLink = prefix + "-file-link.msi";
  if (underWine()) {
    detail::runUnix({"/bin/ln", "-s", detail::unixPath(links.wide(L"target")), detail::unixPath(win::widen(folderLink))});
    detail::runUnix(
        {"/bin/ln", "-s", detail::unixPath(links.wide(L"target\\inside.msi")), detail::unixPath(win::widen(fileLink))});
    // The links are made on the Unix side, so the wait lasts until both are visible from Windows.
    detail::waitFor([&] { return detail::isLink(detail::attributesOf(win::widen(folderLink))) && exists(fileLink); });
  } else {
    // Creating a link may need rights the run lacks; then haveLinks is false and the link cases
    // are left out, which is allowed only outside Wine.
    CreateSymbolicLinkW(win::widen(folderLink).c_str(), links.wide(L"target").c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    CreateSymbolicLinkW(win::widen(fileLink).c_str(), links.wide(L"target\\inside.msi").c_str(),
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  }
  bool haveLinks = detail::isLink(detail::attributesOf(win::widen(folderLink))) && exists(fileLink);
  EXPECT_TRUE(haveLinks || !underWine());
  if (haveLinks) {
    // Neither link may lead to a delete, and what they point to must stay.
    cases.push_back({"a link to a folder elsewhere", folderLink, links.path(L"target"), false, true});
    cases.push_back({"a link to a file elsewhere", fileLink, links.path(L"target\\inside.msi"), false, true});
  }

  // The stream case names no stream that exists (under Wine, no file at
  // all): nothing there, nothing said.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + ": " + c.value);
    TestKeys keys;
    // Fresh keys for each case, so each purge sees one registration.
    keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
    const std::string properties = kUserData + "\\" + sid + "\\Products\\" + kPacked + "\\InstallProperties";
    keys.setString(HKEY_LOCAL_MACHINE, properties, "DisplayName", L"ZAM Proxy Manager");
    keys.setString(HKEY_LOCAL_MACHINE, properties, "LocalPackage", win::widen(c.value));

    LogFile log;
    {
      // Scoped to the purge, so a relative value would resolve inside elsewhere if it were
      // resolved at all.
      CwdOverride inside(elsewhere / "a\\b");
      purge(log.get());
    }
    Lines lines = log.lines();
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_EQ(has("  deleting cached MSI " + c.value), c.deleted);
    EXPECT_EQ(has("  left alone: cached MSI path outside the Installer cache: " + c.value), c.leftAlone);
    // An empty file means nothing on disk to check for that case.
    if (!c.file.empty()) {
      EXPECT_EQ(exists(c.file), !c.deleted) << c.file;
    }
    // A left-alone case records exactly one skipped action, on the value as written; the others
    // record none.
    const Acted skippedExpected = c.leftAlone ? Acted{{"cached_package", c.value}} : Acted{};
    EXPECT_EQ(actedOn(log.get(), {Outcome::Skipped}), skippedExpected);
    Acted done = actedOn(log.get(), {Outcome::Done});
    // A deleted package is one Done action, never more.
    EXPECT_EQ(std::count(done.begin(), done.end(), std::pair<std::string, std::string>("cached_package", c.value)),
              c.deleted ? 1 : 0);
    // Leaving a package alone does not fail the run.
    EXPECT_FALSE(log.get()->Failed());
    // The registration goes in every case, whatever happened to its package.
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid + "\\Products\\" + kPacked));
  }
  // Neither the purge nor removing the links may reach the file behind the file link.
  EXPECT_TRUE(exists(links.path(L"target\\inside.msi")));
  for (const std::string& link : {folderLink, fileLink})
    if (underWine()) {
      // A link made on the Unix side is removed the same way, then waited for.
      detail::runUnix({"/bin/rm", "-f", detail::unixPath(win::widen(link))});
      detail::waitFor([&] { return !exists(link); });
    } else {
      removeAll(link);
    }
}

// A user's own registration and a managed one, each with its Features key
// and UpgradeCodes references, beside another product's; and the machine's
// Features key.
class PerUserRegistration {
 public:
  const std::string sid = "S-1-5-21-1000-2000-3000-1001";
  // A scratch key below HKCU that the stages reach as the hive of sid.
  ScratchUserHive user{sid};
  TestKeys keys;
  // The user's own Installer keys, as a path below HKCU inside that scratch key.
  std::string userBase = user.path(kUserInstaller);
  // The managed registration sits in HKLM under the SID, not in the user's hive.
  std::string managedBase = kManaged + "\\" + sid + "\\Installer";

  PerUserRegistration() {
    // The machine's Features key, which the purge deletes along with the user's and managed ones.
    keys.own(HKEY_CLASSES_ROOT, kFeaturesHkcr + "\\" + kPacked);
    keys.setString(HKEY_CLASSES_ROOT, kFeaturesHkcr + "\\" + kPacked, "Main", L"");

    keys.setString(HKEY_CURRENT_USER, userBase + "\\Products\\" + kPacked, "ProductName", L"ZAM Proxy Manager");
    keys.setString(HKEY_CURRENT_USER, userBase + "\\Products\\" + kPacked + "\\SourceList", "PackageName", L"zam.msi");
    keys.setString(HKEY_CURRENT_USER, userBase + "\\Features\\" + kPacked, "Main", L"");
    // Shared with the other product's value, so the key stays with that value alone.
    keys.setString(HKEY_CURRENT_USER, userBase + "\\UpgradeCodes\\" + kOtherUpgradePacked, kPacked, L"");
    keys.setString(HKEY_CURRENT_USER, userBase + "\\UpgradeCodes\\" + kOtherUpgradePacked, kOtherPacked, L"");
    // The product's value alone under a known upgrade code, so the key goes.
    keys.setString(HKEY_CURRENT_USER, userBase + "\\UpgradeCodes\\" + kUpgrade2Packed, kPacked, L"");
    keys.setString(HKEY_CURRENT_USER, userBase + "\\Products\\" + kOtherPacked, "ProductName", L"Other Product");

    // Owning the SID key removes every managed key below it at the end.
    keys.own(HKEY_LOCAL_MACHINE, kManaged + "\\" + sid);
    keys.setString(HKEY_LOCAL_MACHINE, managedBase + "\\Products\\" + kPacked, "ProductName", L"ZAM Proxy Manager");
    keys.setString(HKEY_LOCAL_MACHINE, managedBase + "\\Features\\" + kPacked, "Main", L"");
    keys.setString(HKEY_LOCAL_MACHINE, managedBase + "\\UpgradeCodes\\" + kOtherUpgradePacked, kPacked, L"");
    keys.setString(HKEY_LOCAL_MACHINE, managedBase + "\\Features\\" + kOtherPacked, "Main", L"");
  }
  // HKCU first, then the scratch key as another user's hive.
  UserHives hives() const { return hivesWith({user.root()}); }
};

TEST_F(Purge, PerUserAndManagedRegistrationsGo) {
  PerUserRegistration fixture;
  // The user and managed registrations share one code, so discovery reports one product.
  ASSERT_EQ(discoverProducts(fixture.hives()).size(), 1u);
  // Read before the purge, in the system's order, which is the order of the reference lines
  // expected below.
  const Lines userUpgradeCodes = subkeyNames(HKEY_CURRENT_USER, fixture.userBase + "\\UpgradeCodes");
  ASSERT_EQ(userUpgradeCodes.size(), 2u);

  LogFile log;
  PurgeInstallerDatabase(log.get(), fixture.hives());

  // A user hive's keys are shown under HKU and the SID, managed ones under HKLM.
  const std::string userShown = "HKU\\" + fixture.sid + "\\" + kUserInstaller;
  const std::string managedShown = "HKLM\\" + fixture.managedBase;
  // No HKCR Products key exists here, hence the WARN; the HKCR Features key does and goes.
  Lines expected = {"Found: ZAM Proxy Manager  ProductCode=" + kCode,
                    "  WARN: could not delete HKCR\\Installer\\Products\\" + kPacked + ": " +
                        systemText(ERROR_FILE_NOT_FOUND),
                    "  deleted HKCR\\Installer\\Features\\" + kPacked};
  for (const std::string& sid : userDataSids())
    expected.push_back("  deleted UserData\\" + sid + "\\Products\\" + kPacked);
  // The user's Products and Features, then the managed ones.
  for (const std::string& line : {userShown + "\\Products\\" + kPacked, userShown + "\\Features\\" + kPacked,
                                  managedShown + "\\Products\\" + kPacked, managedShown + "\\Features\\" + kPacked})
    expected.push_back("  deleted " + line);
  for (const std::string& code : userUpgradeCodes) expected.push_back("  removed product ref from UpgradeCode " + code);
  expected.push_back("  removed product ref from UpgradeCode " + kOtherUpgradePacked);  // managed
  EXPECT_EQ(log.lines(), concat({expected, kUpgradeCodeLines, {"[OK] Uninstall registry clean"}}));
  // The WARN about a missing key does not mark the run failed.
  EXPECT_FALSE(log.get()->Failed());

  // Gone.
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kFeaturesHkcr + "\\" + kPacked));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, fixture.userBase + "\\Products\\" + kPacked));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, fixture.userBase + "\\Features\\" + kPacked));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, fixture.userBase + "\\UpgradeCodes\\" + kUpgrade2Packed));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, fixture.managedBase + "\\Products\\" + kPacked));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, fixture.managedBase + "\\Features\\" + kPacked));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, fixture.managedBase + "\\UpgradeCodes\\" + kOtherUpgradePacked));
  EXPECT_TRUE(installerProbe(fixture.hives()).clean());
  // Stays.
  EXPECT_EQ(valueNames(HKEY_CURRENT_USER, fixture.userBase + "\\UpgradeCodes\\" + kOtherUpgradePacked),
            Lines{kOtherPacked});
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, fixture.userBase + "\\Products\\" + kOtherPacked));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, fixture.managedBase + "\\Features\\" + kOtherPacked));
}

TEST_F(Purge, TheInstallerDataOfAnotherProductsCodeStays) {
  // An Uninstall entry by the product's name, under another product's code.
  const std::string sid = "S-1-5-21-100-200-300-1001";
  TestKeys keys;
  const std::string uninstall = kUninstall32 + "\\" + kOtherCode;
  keys.own(HKEY_LOCAL_MACHINE, uninstall);
  keys.setString(HKEY_LOCAL_MACHINE, uninstall, "DisplayName", L"ZAM Proxy Manager");
  const std::string product = kProductsHkcr + "\\" + kOtherPacked;
  keys.own(HKEY_CLASSES_ROOT, product);
  // This ProductName, not the product's name, makes the purge leave the code's Installer data
  // alone, and the left-alone line quotes it.
  keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", L"Other Product");
  keys.own(HKEY_CLASSES_ROOT, kFeaturesHkcr + "\\" + kOtherPacked);
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
  const std::string userData = kUserData + "\\" + sid + "\\Products\\" + kOtherPacked;
  keys.setString(HKEY_LOCAL_MACHINE, userData + "\\InstallProperties", "DisplayName", L"Other Product");
  const std::string upgrade = kUpgradeCodesHklm + "\\" + kOtherUpgradePacked;
  keys.own(HKEY_LOCAL_MACHINE, upgrade);
  keys.setString(HKEY_LOCAL_MACHINE, upgrade, kOtherPacked, L"");
  const std::string component = kComponentsHkcr + "\\" + kComponent1Packed;
  keys.own(HKEY_CLASSES_ROOT, component);
  keys.setString(HKEY_CLASSES_ROOT, component, kOtherPacked, L"C:\\Other\\proxy.exe");

  LogFile log;
  purge(log.get());

  // Only the Uninstall entry that carries the product's name goes.
  EXPECT_EQ(log.lines(), concat({{"Found: ZAM Proxy Manager  ProductCode=" + kOtherCode,
                                  "  left alone: Installer data of " + kOtherCode + " belongs to \"Other Product\"",
                                  "  deleted Uninstall key " + kOtherCode},
                                 kUpgradeCodeLines,
                                 {"[OK] Uninstall registry clean"}}));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, uninstall));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, product));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, kFeaturesHkcr + "\\" + kOtherPacked));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, userData));
  EXPECT_TRUE(valueExists(HKEY_LOCAL_MACHINE, upgrade, kOtherPacked));
  EXPECT_TRUE(valueExists(HKEY_CLASSES_ROOT, component, kOtherPacked));
  // Leaving the data alone records no action.
  EXPECT_EQ(actedOn(log.get(), {Outcome::Done, Outcome::Failed, Outcome::Skipped}),
            (Acted{{"registry_key", "HKLM\\" + uninstall}}));
}

// Every kind of trace the purge knows, for the preview to list.
TEST_F(Purge, ThePreviewListsExactlyWhatThePurgeThenActsOn) {
  PerUserRegistration fixture;
  const std::string sid = "S-1-5-21-100-200-300-1001";
  CacheEntries cache;
  ScratchDir elsewhere;
  // Named by sid's LocalPackage: listed by the preview and deleted by the removal.
  const std::string package = cache.file("preview.msi");
  // Named by otherSid's LocalPackage: never listed, and skipped by the removal.
  const std::string outside = elsewhere / "outside.msi";
  ASSERT_TRUE(writeFile(outside, "MSI stand-in"));

  // The fixture's own keys, so everything made here goes with the fixture at the end.
  TestKeys& keys = fixture.keys;
  const std::string key64 = kUninstall64 + "\\" + kCode;
  const std::string key32 = kUninstall32 + "\\" + kCode;
  // The same code in both views: two registry_key actions.
  for (const std::string& key : {key64, key32}) {
    keys.own(HKEY_LOCAL_MACHINE, key);
    keys.setString(HKEY_LOCAL_MACHINE, key, "DisplayName", L"ZAM Proxy Manager");
  }
  const std::string product = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, product);
  keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", L"ZAM Proxy Manager");
  keys.setString(HKEY_CLASSES_ROOT, product + "\\SourceList", "PackageName", L"zam.msi");
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + sid);
  const std::string userData = kUserData + "\\" + sid + "\\Products\\" + kPacked;
  keys.setString(HKEY_LOCAL_MACHINE, userData + "\\InstallProperties", "LocalPackage", win::widen(package));
  const std::string otherSid = "S-1-5-21-100-200-300-1002";
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\" + otherSid);
  keys.setString(HKEY_LOCAL_MACHINE, kUserData + "\\" + otherSid + "\\Products\\" + kPacked + "\\InstallProperties",
                 "LocalPackage", win::widen(outside));
  // The product's value alone under a known upgrade code: the key goes once.
  const std::string known = kUpgradeCodesHklm + "\\" + kUpgrade1Packed;
  // Listed once as the product's value and once as the key that value leaves empty.
  keys.own(HKEY_LOCAL_MACHINE, known);
  keys.setString(HKEY_LOCAL_MACHINE, known, kPacked, L"");
  const std::string shared = kUpgradeCodesHkcr + "\\" + kOtherUpgradePacked;
  keys.own(HKEY_CLASSES_ROOT, shared);
  // The other product's value keeps this key, so only the product's value is listed.
  keys.setString(HKEY_CLASSES_ROOT, shared, kPacked, L"");
  keys.setString(HKEY_CLASSES_ROOT, shared, kOtherPacked, L"");
  const std::string component = kUserData + "\\" + sid + "\\Components\\" + kComponent2Packed;
  keys.setString(HKEY_LOCAL_MACHINE, component, kPacked, L"C:\\Program Files\\ZAM Proxy Manager\\proxy.exe");
  // Another product's code under the product's name: its Uninstall key only.
  const std::string foreign = kUninstall64 + "\\" + kOtherCode;
  keys.own(HKEY_LOCAL_MACHINE, foreign);
  keys.setString(HKEY_LOCAL_MACHINE, foreign, "DisplayName", L"ZAM Proxy Manager");
  keys.own(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kOtherPacked);
  keys.setString(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kOtherPacked, "ProductName", L"Other Product");

  LogFile preview;
  PreviewInstallerDatabase(preview.get(), fixture.hives());
  // Each Would action as (kind, target), in the order the removal must follow.
  Acted listed = actedOn(preview.get(), {Outcome::Would});
  Lines wouldLines;
  for (const auto& [kind, target] : listed) wouldLines.push_back(target);

  // Nothing changed.
  for (const std::string& key : {key64, key32, userData, component, known, foreign})
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, key)) << key;
  for (const std::string& key : {product, shared, kFeaturesHkcr + "\\" + kPacked})
    EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, key)) << key;
  EXPECT_TRUE(valueExists(HKEY_CLASSES_ROOT, shared, kPacked));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, fixture.userBase + "\\Products\\" + kPacked));
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, fixture.managedBase + "\\Features\\" + kPacked));
  EXPECT_TRUE(exists(package));
  // Every action the preview recorded is one of the Would ones.
  EXPECT_EQ(preview.get()->Actions().size(), listed.size()) << "a preview records nothing but what it would do";
  EXPECT_FALSE(preview.get()->Failed());

  // Among them, one of each kind; never the package outside the cache.
  auto lists = [&](const std::string& kind, const std::string& target) {
    return std::count(listed.begin(), listed.end(), std::pair<std::string, std::string>(kind, target));
  };
  EXPECT_EQ(lists("cached_package", package), 1);
  EXPECT_EQ(lists("cached_package", outside), 0);
  EXPECT_EQ(lists("registry_key", "HKCR\\" + product), 1);
  EXPECT_EQ(lists("registry_key", "HKCR\\" + kFeaturesHkcr + "\\" + kPacked), 1);
  EXPECT_EQ(lists("registry_key", "HKU\\" + fixture.sid + "\\" + kUserInstaller + "\\Products\\" + kPacked), 1);
  EXPECT_EQ(lists("registry_key", "HKLM\\" + known), 1);
  EXPECT_EQ(lists("registry_value", "HKLM\\" + known + "\\" + kPacked), 1);
  EXPECT_EQ(lists("registry_value", "HKCR\\" + shared + "\\" + kPacked), 1);
  EXPECT_EQ(lists("registry_key", "HKCR\\" + shared), 0);
  EXPECT_EQ(lists("registry_key", "HKLM\\" + foreign), 1);
  EXPECT_EQ(lists("registry_key", "HKCR\\" + kProductsHkcr + "\\" + kOtherPacked), 0);
  Lines previewLines = preview.lines();
  // One preview line per listed action.
  ASSERT_EQ(previewLines.size(), listed.size());
  EXPECT_EQ(previewLines[0].rfind("would delete ", 0), 0u) << previewLines[0];

  LogFile removal;
  PurgeInstallerDatabase(removal.get(), fixture.hives());
  // The removal acts on exactly the listed targets, in order, with nothing failing.
  EXPECT_EQ(actedOn(removal.get(), {Outcome::Done, Outcome::Failed}), listed);
  EXPECT_EQ(actedOn(removal.get(), {Outcome::Failed}), Acted{});
  // The outside package is met only by the removal, which skips it.
  EXPECT_EQ(actedOn(removal.get(), {Outcome::Skipped}), (Acted{{"cached_package", outside}}));

  // On the machine it cleaned, there is nothing left to list.
  LogFile again;
  // A second preview finds none of the traces it listed before.
  PreviewInstallerDatabase(again.get(), fixture.hives());
  EXPECT_EQ(again.lines(), (Lines{"nothing to do"}));
}

// --- An installation in progress -----------------------------------------------

const std::string kExecuteMutex = "Global\\_MSIExecute";

// A test child that holds the Installer's execution mutex as an
// installation would, for as long as `holdArguments` say.
class RunningInstallation {
 public:
  // The child takes the named mutex, then holds or releases it as the arguments order.
  explicit RunningInstallation(const std::string& holdArguments) {
    child_ = ChildProcess::start(win::widen(testChildPath()),
                                 "test_child.exe --mutex " + kExecuteMutex + " " + holdArguments);
  }
  // The child has the mutex now.
  bool holding() const {
    // Up to 200 zero-wait attempts 50 ms apart, about 10 s, for the child to take the mutex; busy
    // means another process holds it.
    for (int i = 0; i < 200; ++i) {
      if (win::acquireExistingMutex(kExecuteMutex, 0).busy) return true;
      Sleep(50);
    }
    return false;
  }
  ChildProcess& child() { return child_; }

 private:
  ChildProcess child_;
};

class InstallerBusy : public Purge {
 protected:
  // A fatal failure in Purge::SetUp ends only that call; the test body is skipped afterwards all
  // the same.
  void SetUp() override {
    Purge::SetUp();
    // With a real installation holding the mutex, the waits below would time something else.
    ASSERT_FALSE(win::acquireExistingMutex(kExecuteMutex, 0).busy) << "no installation may be running";
    keys_.own(HKEY_LOCAL_MACHINE, uninstall_);
    keys_.setString(HKEY_LOCAL_MACHINE, uninstall_, "DisplayName", L"ZAM Proxy Manager");
    keys_.own(HKEY_CLASSES_ROOT, product_);
    keys_.setString(HKEY_CLASSES_ROOT, product_, "ProductName", L"ZAM Proxy Manager");
  }
  // Both keys are owned in SetUp and removed with keys_ when the fixture goes.
  const std::string uninstall_ = kUninstall64 + "\\" + kCode;
  const std::string product_ = kProductsHkcr + "\\" + kPacked;
  TestKeys keys_;
};

// GetTickCount64 counts milliseconds.
double secondsSince(ULONGLONG start) { return static_cast<double>(GetTickCount64() - start) / 1000.0; }

TEST_F(InstallerBusy, ThePurgeWaitsForAnInstallationThatEnds) {
  // The second sleep keeps the child alive after the release, so the purge must end on the
  // release, not on the child's exit.
  RunningInstallation installation("--sleep 1500 --release --sleep 20000");
  ASSERT_TRUE(installation.child()) << installation.child().startError();
  ASSERT_TRUE(installation.holding());

  LogFile log;
  ULONGLONG start = GetTickCount64();
  // Waits at most 30 s for the mutex before purging.
  purgeInstallerDatabaseWaiting(log.get(), currentUserHives(), 30);
  double waited = secondsSince(start);

  Lines lines = log.lines();
  ASSERT_GE(lines.size(), 3u);
  // The waiting line comes first, before any record.
  EXPECT_EQ(lines[0], "waiting up to 30 s for the Windows Installer installation in progress to end");
  EXPECT_EQ(lines[1], "Found: ZAM Proxy Manager  ProductCode=" + kCode);
  EXPECT_EQ(lines[2], "  deleted HKCR\\Installer\\Products\\" + kPacked);
  EXPECT_EQ(lines.back(), "[OK] Uninstall registry clean");
  EXPECT_FALSE(log.get()->Failed());
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, uninstall_));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, product_));
  // Over 0.5 s shows it waited for the release; under 25 s that it did not use up its 30 s.
  EXPECT_GT(waited, 0.5);
  EXPECT_LT(waited, 25.0);
}

TEST_F(InstallerBusy, AnInstallationStillRunningAfterTheWaitKeepsEverything) {
  // The child never releases the mutex on its own.
  RunningInstallation installation("--sleep forever");
  ASSERT_TRUE(installation.child()) << installation.child().startError();
  ASSERT_TRUE(installation.holding());

  LogFile log;
  ULONGLONG start = GetTickCount64();
  // A 2 s wait, which the held mutex outlasts.
  purgeInstallerDatabaseWaiting(log.get(), currentUserHives(), 2);
  double waited = secondsSince(start);

  // Nothing else is written, not even the known upgrade code lines: a run that cannot wait out the
  // installation touches nothing.
  EXPECT_EQ(log.lines(), (Lines{"waiting up to 2 s for the Windows Installer installation in progress to end",
                                "WARN: a Windows Installer installation is still in progress: Installer registration "
                                "not purged",
                                "[FAIL] Uninstall registry clean"}));
  EXPECT_TRUE(log.get()->Failed());
  // No action is recorded, not even a skipped one.
  EXPECT_TRUE(log.get()->Actions().empty());
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, uninstall_));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, product_));
  // It used about its 2 s and gave up well within 10.
  EXPECT_GT(waited, 1.5);
  EXPECT_LT(waited, 10.0);
}

TEST_F(InstallerBusy, ThePreviewSaysSoAndDoesNotWait) {
  RunningInstallation installation("--sleep forever");
  ASSERT_TRUE(installation.child()) << installation.child().startError();
  ASSERT_TRUE(installation.holding());

  LogFile log;
  ULONGLONG start = GetTickCount64();
  // The preview does not wait for the mutex.
  PreviewInstallerDatabase(log.get(), currentUserHives());
  EXPECT_LT(secondsSince(start), 1.0);

  Lines lines = log.lines();
  ASSERT_GE(lines.size(), 3u);
  // It reports the removal's own wait of 60 s, and lists what it would delete all the same.
  EXPECT_EQ(lines[0], "a Windows Installer installation is in progress: the removal would wait up to 60 s for it to end");
  EXPECT_EQ(lines[1], "would delete key HKCR\\" + product_);
  // The HKCR Products key is listed first and the Uninstall key last.
  EXPECT_EQ(lines.back(), "would delete key HKLM\\" + uninstall_);
  EXPECT_FALSE(log.get()->Failed());
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, uninstall_));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, product_));
  // It did not keep the mutex: the installation still holds it.
  EXPECT_TRUE(win::acquireExistingMutex(kExecuteMutex, 0).busy);
}

}  // namespace
}  // namespace zam
