// Discovery of the product's Uninstall and Windows Installer entries, and
// the two probes, against keys in the real places of the test prefix.

#include <gtest/gtest.h>

#include <string>

#include "installer_fixtures.h"
#include "stages/installer_discovery.h"
#include "win/text.h"

namespace zam {
namespace {

using namespace std::string_literals;
using namespace test;

const std::string kProductName = "ZAM Proxy Manager";

std::string uninstallKey(const std::string& root, const std::string& name) { return root + "\\" + name; }

std::string hklm(const std::string& path) { return "HKEY_LOCAL_MACHINE\\" + path; }

testing::AssertionResult nothingOfOursFound() {
  std::vector<productInfo> found = discoverProducts();
  if (!found.empty()) return testing::AssertionFailure() << "left over: " << found[0].code;
  if (hasUninstallEntry() || hasInstallerProductEntry()) return testing::AssertionFailure() << "a probe still finds it";
  return testing::AssertionSuccess();
}

class Discovery : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(nothingOfOursFound()) << "the prefix must start without the product"; }
};

struct NameCase {
  const char* label;
  std::wstring value;
  DWORD type;
  bool matches;
};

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
    keys.setString(HKEY_LOCAL_MACHINE, key, "DisplayName", c.value, c.type);
    // The product's name in the key name and in other values counts for nothing.
    keys.setString(HKEY_LOCAL_MACHINE, key, "Publisher", L"ZAM Proxy Manager");

    std::vector<productInfo> found = discoverProducts();
    EXPECT_EQ(hasUninstallEntry(), c.matches);
    EXPECT_FALSE(hasInstallerProductEntry());
    if (c.matches) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].code, kCode);
      EXPECT_EQ(found[0].key, hklm(key));
      EXPECT_EQ(found[0].name, win::narrow(c.value.c_str(), c.value.size()));
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

TEST_F(Discovery, DwordDisplayNameNeverMatches) {
  TestKeys keys;
  std::string key = uninstallKey(kUninstall64, kCode);
  keys.own(HKEY_LOCAL_MACHINE, key);
  keys.setDword(HKEY_LOCAL_MACHINE, key, "DisplayName", 0x5A414D);
  EXPECT_TRUE(discoverProducts().empty());
  EXPECT_FALSE(hasUninstallEntry());
}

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestKeys keys;
    std::string key = uninstallKey(c.root, c.name);
    keys.own(HKEY_LOCAL_MACHINE, key);
    keys.setString(HKEY_LOCAL_MACHINE, key, "DisplayName", L"ZAM Proxy Manager");
    std::vector<productInfo> found = discoverProducts();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, c.name);
    EXPECT_EQ(found[0].key, hklm(key));
    EXPECT_EQ(found[0].name, kProductName);
    EXPECT_TRUE(hasUninstallEntry());
  }
}

TEST_F(Discovery, OneRecordPerCodeTheUninstallEntryWinning) {
  TestKeys keys;
  std::string key = uninstallKey(kUninstall64, kCode);
  keys.own(HKEY_LOCAL_MACHINE, key);
  keys.setString(HKEY_LOCAL_MACHINE, key, "DisplayName", L"ZAM Proxy Manager 2.0");
  std::string product = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, product);
  keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", L"ZAM Proxy Manager");
  std::string userData = kUserData + "\\S-1-5-18\\Products\\" + kPacked;
  keys.own(HKEY_LOCAL_MACHINE, userData);
  keys.setString(HKEY_LOCAL_MACHINE, userData + "\\InstallProperties", "DisplayName", L"ZAM Proxy Manager");

  std::vector<productInfo> found = discoverProducts();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, kCode);
  EXPECT_EQ(found[0].key, hklm(key));
  EXPECT_EQ(found[0].name, "ZAM Proxy Manager 2.0");
  EXPECT_TRUE(hasUninstallEntry());
  EXPECT_TRUE(hasInstallerProductEntry());
}

TEST_F(Discovery, LowerCaseUninstallNameGivesASecondRecordListedFirst) {
  TestKeys keys;
  std::string key = uninstallKey(kUninstall64, kCodeLower);
  keys.own(HKEY_LOCAL_MACHINE, key);
  keys.setString(HKEY_LOCAL_MACHINE, key, "DisplayName", L"ZAM Proxy Manager");
  std::string product = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, product);
  keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", L"ZAM Proxy Manager");

  std::vector<productInfo> found = discoverProducts();
  ASSERT_EQ(found.size(), 2u);
  // The record with the Uninstall key comes first, so the purge, which acts
  // once per packed code, deletes that key.
  EXPECT_EQ(found[0].code, kCodeLower);
  EXPECT_EQ(found[0].key, hklm(key));
  EXPECT_EQ(found[1].code, kCode);
  EXPECT_EQ(found[1].key, "");
  EXPECT_EQ(found[1].name, kProductName);
}

TEST_F(Discovery, InstallerProductsEntries) {
  struct Case {
    const char* label;
    std::string name;
    std::wstring productName;
    DWORD type;
    bool record;  // discovery gives "{" + kCode + "}"
    bool probe;   // hasInstallerProductEntry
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
    std::vector<productInfo> found = discoverProducts();
    EXPECT_EQ(hasInstallerProductEntry(), c.probe);
    EXPECT_FALSE(hasUninstallEntry());
    if (c.record) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].code, kCode);
      EXPECT_EQ(found[0].key, "");
      EXPECT_EQ(found[0].name, win::narrow(c.productName.c_str(), c.productName.size()));
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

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
  keys.setString(HKEY_LOCAL_MACHINE, kUserData + "\\S-1-5-21-100-200-300-1003\\Products\\short\\InstallProperties",
                 "DisplayName", L"ZAM Proxy Manager");

  std::vector<productInfo> found = discoverProducts();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].code, kCode);
  EXPECT_EQ(found[0].key, "");
  EXPECT_EQ(found[0].name, kProductName);
  EXPECT_FALSE(hasUninstallEntry());
  EXPECT_FALSE(hasInstallerProductEntry());
}

TEST_F(Discovery, OtherProductsAreNotOurs) {
  TestKeys keys;
  keys.own(HKEY_LOCAL_MACHINE, uninstallKey(kUninstall64, kOtherCode));
  keys.setString(HKEY_LOCAL_MACHINE, uninstallKey(kUninstall64, kOtherCode), "DisplayName", L"Other Product");
  keys.own(HKEY_LOCAL_MACHINE, uninstallKey(kUninstall64, "ZAM Proxy Manager"));  // no DisplayName at all
  keys.own(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kOtherPacked);
  keys.setString(HKEY_CLASSES_ROOT, kProductsHkcr + "\\" + kOtherPacked, "ProductName", L"Other Product");
  EXPECT_TRUE(nothingOfOursFound());
}

}  // namespace
}  // namespace zam
