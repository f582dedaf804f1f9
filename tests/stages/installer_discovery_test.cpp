// Discovery of the product's Uninstall and Windows Installer entries, and
// the probes, against keys in the real places of the test prefix and in
// user hives stood in for by scratch keys.

#include <gtest/gtest.h>

#include <string>

#include "installer_fixtures.h"
#include "stages/installer_discovery.h"
#include "stages/user_hives.h"
#include "win/text.h"

namespace zam {
namespace {

using namespace std::string_literals;
using namespace test;

// Expected name on records whose winning DisplayName or ProductName is exactly the product's name,
// with nothing appended.
const std::string kProductName = "ZAM Proxy Manager";

// Joins a root given without a trailing backslash to one subkey name, e.g. kUninstall64 and kCode
// give kUninstall64 + "\\" + kCode.
std::string uninstallKey(const std::string& root, const std::string& name) { return root + "\\" + name; }

using Keys = std::vector<std::string>;

// Discovery over the current user's hive alone: hivesWith({}) adds no other user's hive.
std::vector<productInfo> discover() { return discoverProducts(currentUserHives()); }

// The Uninstall probe takes no hives, while the Installer probe below is given the same hives as
// discover().
bool uninstallFound() { return uninstallProbe().state == Probe::State::Present; }
bool installerFound() { return installerProbe(currentUserHives()).state == Probe::State::Present; }

// A test passes only if discovery gives no record and both probes give a clean answer; a failure
// names the code of the first record left over.
testing::AssertionResult nothingOfOursFound() {
  std::vector<productInfo> found = discover();
  if (!found.empty()) return testing::AssertionFailure() << "left over: " << found[0].code;
  if (!uninstallProbe().clean() || !installerProbe(currentUserHives()).clean())
    return testing::AssertionFailure() << "a probe has no clean answer";
  return testing::AssertionSuccess();
}

class Discovery : public testing::Test {
 protected:
  // Every test starts from a prefix without the product, so traces of one test left by a TestKeys
  // that did not clean up show up here instead of in the next test's results.
  void SetUp() override { ASSERT_TRUE(nothingOfOursFound()) << "the prefix must start without the product"; }
};

// One DisplayName written with the given registry type; `matches` says whether discovery gives a
// record and the Uninstall probe finds it.
struct NameCase {
  const char* label;
  std::wstring value;
  DWORD type;
  bool matches;
};

// The cases pin the rule: the value must be REG_SZ or REG_EXPAND_SZ and hold "ZAM Proxy Manager"
// in that exact case before its first NUL; anything appended after it still matches.
TEST_F(Discovery, DisplayNameMatchesCaseSensitivelyAsASubstring) {
  const NameCase cases[] = {
      {"exact", L"ZAM Proxy Manager", REG_SZ, true},
      {"with version", L"ZAM Proxy Manager 2.4.1", REG_SZ, true},
      {"with (x64)", L"ZAM Proxy Manager (x64)", REG_SZ, true},
      {"expand string", L"ZAM Proxy Manager", REG_EXPAND_SZ, true},
      {"text after a NUL is not read", L"ZAM Proxy Manager\0junk"s, REG_SZ, true},
      {"lower case", L"zam proxy manager", REG_SZ, false},
      {"first two words only", L"ZAM Proxy", REG_SZ, false},
      {"NUL inside the name", L"ZAM Proxy\0 Manager"s, REG_SZ, false},
      {"multi-string", L"ZAM Proxy Manager\0\0"s, REG_MULTI_SZ, false},
      {"binary", L"ZAM Proxy Manager", REG_BINARY, false},
      {"empty", L"", REG_SZ, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestKeys keys;
    std::string key = uninstallKey(kUninstall64, kCode);
    keys.own(HKEY_LOCAL_MACHINE, key);
    // setString writes the wide string with its full length, so the embedded NULs of the NUL cases
    // reach the registry as written.
    keys.setString(HKEY_LOCAL_MACHINE, key, "DisplayName", c.value, c.type);
    // The product's name in the key name and in other values counts for nothing.
    keys.setString(HKEY_LOCAL_MACHINE, key, "Publisher", L"ZAM Proxy Manager");

    // Discovery runs before the probes, and both see the same single key.
    std::vector<productInfo> found = discover();
    EXPECT_EQ(uninstallFound(), c.matches);
    // An Uninstall entry alone is never taken for a Windows Installer registration.
    EXPECT_FALSE(installerFound());
    if (c.matches) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].code, kCode);
      EXPECT_EQ(found[0].keys, Keys{key});
      // The record's name is the DisplayName converted to narrow text.
      EXPECT_EQ(found[0].name, win::narrow(c.value.c_str(), c.value.size()));
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

// A DisplayName stored as a DWORD is not read as text, whatever its number.
TEST_F(Discovery, DwordDisplayNameNeverMatches) {
  TestKeys keys;
  std::string key = uninstallKey(kUninstall64, kCode);
  keys.own(HKEY_LOCAL_MACHINE, key);
  keys.setDword(HKEY_LOCAL_MACHINE, key, "DisplayName", 0x5A414D);
  EXPECT_TRUE(discover().empty());
  EXPECT_FALSE(uninstallFound());
}

// The record's code is the Uninstall key's name exactly as it stands, GUID or not, under either
// the 64-bit or the 32-bit root.
TEST_F(Discovery, UninstallEntriesUnderBothRootsWhateverTheirNames) {
  struct Case {
    const char* label;
    std::string root;
    std::string name;
  };
  const Case cases[] = {
      {"64-bit root, GUID", kUninstall64, kCode},
      {"32-bit root, GUID", kUninstall32, kCode},
      {"not a GUID", kUninstall64, "ZAM Proxy Manager"},
      {"GUID without braces", kUninstall32, "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
      {"an unpaired surrogate in the name", kUninstall64, "ZAM lone key \xED\xA0\x80 x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestKeys keys;
    std::string key = uninstallKey(c.root, c.name);
    keys.own(HKEY_LOCAL_MACHINE, key);
    keys.setString(HKEY_LOCAL_MACHINE, key, "DisplayName", L"ZAM Proxy Manager");
    std::vector<productInfo> found = discover();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, c.name);
    EXPECT_EQ(found[0].keys, Keys{key});
    EXPECT_EQ(found[0].name, kProductName);
    EXPECT_TRUE(uninstallFound());
  }
}

// The same product registered three ways (Uninstall entry, HKCR Products, UserData) yields one
// record: its code is kCode, its keys hold only the Uninstall key, and its name comes from the
// Uninstall entry's DisplayName.
TEST_F(Discovery, OneRecordPerCodeTheUninstallEntryWinning) {
  TestKeys keys;
  std::string key = uninstallKey(kUninstall64, kCode);
  keys.own(HKEY_LOCAL_MACHINE, key);
  keys.setString(HKEY_LOCAL_MACHINE, key, "DisplayName", L"ZAM Proxy Manager 2.0");
  // kPacked is the packed form that discovery unpacks to kCode.
  std::string product = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, product);
  keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", L"ZAM Proxy Manager");
  // S-1-5-18 is just one SID below UserData; the DisplayName sits in InstallProperties under the
  // packed code.
  std::string userData = kUserData + "\\S-1-5-18\\Products\\" + kPacked;
  keys.own(HKEY_LOCAL_MACHINE, userData);
  keys.setString(HKEY_LOCAL_MACHINE, userData + "\\InstallProperties", "DisplayName", L"ZAM Proxy Manager");

  std::vector<productInfo> found = discover();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, kCode);
  EXPECT_EQ(found[0].keys, Keys{key});
  EXPECT_EQ(found[0].name, "ZAM Proxy Manager 2.0");
  EXPECT_TRUE(uninstallFound());
  // Both probes find the product, each from its own traces.
  EXPECT_TRUE(installerFound());
}

// The Uninstall name in lower case is a code of its own, so no merge with the HKCR registration
// happens.
TEST_F(Discovery, LowerCaseUninstallNameGivesASecondRecordListedFirst) {
  TestKeys keys;
  std::string key = uninstallKey(kUninstall64, kCodeLower);
  keys.own(HKEY_LOCAL_MACHINE, key);
  keys.setString(HKEY_LOCAL_MACHINE, key, "DisplayName", L"ZAM Proxy Manager");
  std::string product = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, product);
  keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", L"ZAM Proxy Manager");

  std::vector<productInfo> found = discover();
  // Two records: the lower-case one with the Uninstall key first, then kCode with no keys, named
  // from HKCR's ProductName.
  ASSERT_EQ(found.size(), 2u);
  // The record with the Uninstall key comes first, so the purge, which acts
  // once per packed code, deletes that key.
  EXPECT_EQ(found[0].code, kCodeLower);
  EXPECT_EQ(found[0].keys, Keys{key});
  EXPECT_EQ(found[1].code, kCode);
  EXPECT_EQ(found[1].keys, Keys{});
  EXPECT_EQ(found[1].name, kProductName);
}

// Only a key name that unpacks as a packed code gives a record, while the probe needs only a
// matching ProductName, whatever the key's name.
TEST_F(Discovery, InstallerProductsEntries) {
  struct Case {
    const char* label;
    std::string name;
    std::wstring productName;
    DWORD type;
    bool record;  // discovery gives "{" + kCode + "}"
    bool probe;   // the installer probe finds it
  };
  const Case cases[] = {
      {"packed code", kPacked, L"ZAM Proxy Manager", REG_SZ, true, true},
      {"packed code in lower case", "d3c2b1a0f5e4170628394a5b6c7d8e9f", L"ZAM Proxy Manager", REG_SZ, true, true},
      {"not a packed code", "ZAMProxyManager", L"ZAM Proxy Manager", REG_SZ, false, true},
      {"33 characters", kPacked + "0", L"ZAM Proxy Manager", REG_SZ, false, true},
      {"other product name", kPacked, L"ZAM Proxy", REG_SZ, false, false},
      {"DWORD product name", kPacked, L"ZA", REG_DWORD, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestKeys keys;
    std::string product = kProductsHkcr + "\\" + c.name;
    keys.own(HKEY_CLASSES_ROOT, product);
    keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", c.productName, c.type);
    std::vector<productInfo> found = discover();
    EXPECT_EQ(installerFound(), c.probe);
    EXPECT_FALSE(uninstallFound());
    if (c.record) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].code, kCode);
      EXPECT_EQ(found[0].keys, Keys{});
      EXPECT_EQ(found[0].name, win::narrow(c.productName.c_str(), c.productName.size()));
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

// UserData is walked SID by SID: a SID with no Products key, another product's DisplayName, a
// product key with no InstallProperties and a name that does not unpack must all be passed over
// without stopping the walk.
TEST_F(Discovery, ProductRegisteredOnlyBelowUserData) {
  TestKeys keys;
  // A SID without Products and one with a product that is not ours come first.
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\S-1-5-21-100-200-300-1001");
  std::string other = kUserData + "\\S-1-5-21-100-200-300-1002\\Products\\" + kOtherPacked;
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\S-1-5-21-100-200-300-1002");
  keys.setString(HKEY_LOCAL_MACHINE, other + "\\InstallProperties", "DisplayName", L"Other Product");
  std::string ours = kUserData + "\\S-1-5-21-100-200-300-1003\\Products\\" + kPacked;
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\S-1-5-21-100-200-300-1003");
  keys.setString(HKEY_LOCAL_MACHINE, ours + "\\InstallProperties", "DisplayName", L"ZAM Proxy Manager");
  // A product key without InstallProperties and one whose name does not unpack.
  keys.own(HKEY_LOCAL_MACHINE, kUserData + "\\S-1-5-21-100-200-300-1003\\Products\\" + kOtherPacked);
  // setString creates the missing keys itself; they lie under the 1003 SID key, which TestKeys
  // deletes as a whole tree.
  keys.setString(HKEY_LOCAL_MACHINE, kUserData + "\\S-1-5-21-100-200-300-1003\\Products\\short\\InstallProperties",
                 "DisplayName", L"ZAM Proxy Manager");

  std::vector<productInfo> found = discover();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, kCode);
  EXPECT_EQ(found[0].keys, Keys{});
  EXPECT_EQ(found[0].name, kProductName);
  EXPECT_FALSE(uninstallFound());
  // The UserData registration is the Installer's database too.
  EXPECT_TRUE(installerFound());
}

// Another product's Uninstall and HKCR entries, and an Uninstall key named like the product but
// without a DisplayName, must all leave discovery and both probes clean.
TEST_F(Discovery, OtherProductsAreNotOurs) {
  TestKeys keys;
  keys.own(HKEY_LOCAL_MACHINE, uninstallKey(kUninstall64, kOtherCode));
  keys.setString(HKEY_LOCAL_MACHINE, uninstallKey(kUninstall64, kOtherCode), "DisplayName", L"Other Product");
  keys.own(HKEY_LOCAL_MACHINE, uninstallKey(kUninstall64, "ZAM Proxy Manager"));  // no DisplayName at all
  keys.own(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kOtherPacked);
  keys.setString(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kOtherPacked, "ProductName", L"Other Product");
  EXPECT_TRUE(nothingOfOursFound());
}

// Keys of one name under both roots make one record, with the keys in the order 64-bit then
// 32-bit. The name comes from the 64-bit key, not from the 32-bit key's "(x86)" DisplayName.
TEST_F(Discovery, UninstallKeysOfOneNameShareTheirRecord) {
  TestKeys keys;
  // The same name under both roots: one record that holds both keys.
  const std::string key64 = uninstallKey(kUninstall64, kCode);
  const std::string key32 = uninstallKey(kUninstall32, kCode);
  keys.own(HKEY_LOCAL_MACHINE, key64);
  keys.setString(HKEY_LOCAL_MACHINE, key64, "DisplayName", L"ZAM Proxy Manager");
  keys.own(HKEY_LOCAL_MACHINE, key32);
  keys.setString(HKEY_LOCAL_MACHINE, key32, "DisplayName", L"ZAM Proxy Manager (x86)");
  std::vector<productInfo> found = discover();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, kCode);
  EXPECT_EQ(found[0].keys, (Keys{key64, key32}));
  EXPECT_EQ(found[0].name, kProductName);

  // In another letter case: a record of its own, with its own key.
  deleteTree(HKEY_LOCAL_MACHINE, key32);
  // The same code in lower case under the 32-bit root makes a second record, listed after kCode's.
  const std::string lower32 = uninstallKey(kUninstall32, kCodeLower);
  keys.own(HKEY_LOCAL_MACHINE, lower32);
  keys.setString(HKEY_LOCAL_MACHINE, lower32, "DisplayName", L"ZAM Proxy Manager (x86)");
  found = discover();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].code, kCode);
  EXPECT_EQ(found[0].keys, Keys{key64});
  EXPECT_EQ(found[1].code, kCodeLower);
  EXPECT_EQ(found[1].keys, Keys{lower32});
  EXPECT_EQ(uninstallProbe().state, Probe::State::Present);
}

// Registrations under a user's own Installer key or under the managed key for that user's SID
// count only with the product's ProductName, and only through the hives given to discovery.
TEST_F(Discovery, ProductsRegisteredOnlyPerUserOrManaged) {
  const std::string sid = "S-1-5-21-1000-2000-3000-1001";
  struct Case {
    const char* label;
    bool inUserHive;  // else managed for `sid`
    std::string productName;
    bool found;
  };
  const Case cases[] = {
      {"a user's own registration", true, "ZAM Proxy Manager", true},
      {"managed for a user", false, "ZAM Proxy Manager 2.0", true},
      {"another product of that user", true, "Other Product", false},
      {"another managed product", false, "Other Product", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchUserHive user(sid);
    TestKeys keys;
    // The same Installer root serves both keys: the scratch user hive's Installer path, or
    // kManaged\<sid>\Installer.
    const std::string features = (c.inUserHive ? user.path(kUserInstaller) : kManaged + "\\" + sid + "\\Installer") +
                                 "\\Features\\" + kOtherPacked;
    const std::string product = (c.inUserHive ? user.path(kUserInstaller) : kManaged + "\\" + sid + "\\Installer") +
                                "\\Products\\" + kPacked;
    // The scratch user hive is a key under HKEY_CURRENT_USER, so writes meant for it go there.
    HKEY hive = c.inUserHive ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // Owning the SID key lets TestKeys delete the whole managed tree for this case.
    if (!c.inUserHive) keys.own(HKEY_LOCAL_MACHINE, kManaged + "\\" + sid);
    keys.setString(hive, product, "ProductName", win::widen(c.productName));
    // A Features key carries no name: it alone is nothing to go by.
    createKey(hive, features);

    // The scratch hive is passed as a further user beside the current one.
    UserHives hives = hivesWith({user.root()});
    std::vector<productInfo> found = discoverProducts(hives);
    EXPECT_EQ(installerProbe(hives).state, c.found ? Probe::State::Present : Probe::State::Absent);
    EXPECT_TRUE(uninstallProbe().clean());
    if (c.found) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].code, kCode);
      EXPECT_EQ(found[0].keys, Keys{});
      EXPECT_EQ(found[0].name, c.productName);
    } else {
      EXPECT_TRUE(found.empty());
    }
    // A user hive that is not given is not looked at; managed ones always are.
    EXPECT_EQ(discover().size(), c.found && !c.inUserHive ? 1u : 0u);
  }
}

// A user hive that cannot be read turns the Installer probe's answer to Unknown, with a reason
// naming the unread path and the system's text for ERROR_INVALID_HANDLE. Discovery then simply
// finds nothing there.
TEST_F(Discovery, AProbeThatCannotLookEverywhereHasNoAnswer) {
  // A hive whose handle is no longer valid (unloaded under the run, say).
  win::reg::Root gone{reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x3FFFFFFC)), "", "HKU\\S-1-5-21-1000-2000-3000-1009",
                      "HKEY_USERS\\S-1-5-21-1000-2000-3000-1009"};
  UserHives hives = hivesWith({gone});
  Probe probe = installerProbe(hives);
  EXPECT_EQ(probe.state, Probe::State::Unknown);
  EXPECT_EQ(probe.reason, "HKU\\S-1-5-21-1000-2000-3000-1009\\Software\\Microsoft\\Installer\\Products: " +
                              systemText(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(discoverProducts(hives).empty());

  // A trace found elsewhere decides all the same.
  TestKeys keys;
  // A product key in HKCR makes the probe Present and gives one record despite the unreadable
  // hive.
  keys.own(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kPacked);
  keys.setString(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kPacked, "ProductName", L"ZAM Proxy Manager");
  EXPECT_EQ(installerProbe(hives).state, Probe::State::Present);
  EXPECT_EQ(discoverProducts(hives).size(), 1u);
}

// foreignProductName gives the name registered under the packed code when it is not the product's.
// It gives "" for the product's own name, for a key with no name value, and when nothing is
// registered; the lower-case name counts as foreign, since the match is case-sensitive.
TEST_F(Discovery, TheInstallersOwnNameForACode) {
  const std::string sid = "S-1-5-21-1000-2000-3000-1001";
  struct Case {
    const char* label;
    HKEY hive;  // HKEY_USERS: the scratch user's hive
    std::string path;
    std::string value;
    std::wstring name;
    std::string foreign;
  };
  ScratchUserHive user(sid);
  const Case cases[] = {
      {"machine, the product's", HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kPacked, "ProductName",
       L"ZAM Proxy Manager 2.0", ""},
      {"machine, another's", HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kPacked, "ProductName", L"Other Product",
       "Other Product"},
      {"machine, without a name", HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kPacked, "Version", L"1", ""},
      {"UserData, another's", HKEY_LOCAL_MACHINE, kUserData + "\\" + sid + "\\Products\\" + kPacked + "\\InstallProperties",
       "DisplayName", L"Other Product 2", "Other Product 2"},
      {"a user's, another's", HKEY_USERS, kUserInstaller + "\\Products\\" + kPacked, "ProductName",
       L"Other Product 3", "Other Product 3"},
      {"managed, another's", HKEY_LOCAL_MACHINE, kManaged + "\\" + sid + "\\Installer\\Products\\" + kPacked,
       "ProductName", L"zam proxy manager", "zam proxy manager"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestKeys keys;
    // HKEY_USERS in a case marks the scratch user's hive, reached through its path under
    // HKEY_CURRENT_USER.
    HKEY hive = c.hive == HKEY_USERS ? HKEY_CURRENT_USER : c.hive;
    std::string path = c.hive == HKEY_USERS ? user.path(c.path) : c.path;
    // For machine paths under a SID, the key up to and including the SID is owned, so its whole
    // tree goes when the case ends.
    if (c.hive == HKEY_LOCAL_MACHINE) keys.own(hive, c.path.substr(0, c.path.find(sid) + sid.size()));
    keys.own(hive, path);
    keys.setString(hive, path, c.value, c.name);
    EXPECT_EQ(foreignProductName(kPacked, hivesWith({user.root()})), c.foreign);
  }
  // Checked after the loop, once every case's TestKeys has deleted its keys.
  EXPECT_EQ(foreignProductName(kPacked, hivesWith({user.root()})), "") << "nothing registered";
}

}  // namespace
}  // namespace zam
