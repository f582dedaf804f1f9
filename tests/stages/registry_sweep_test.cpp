// Stage 8 against keys below the real SOFTWARE keys and HKCR
// Installer\Products of the test prefix, and below the SOFTWARE key of
// another user's hive stood in for by a scratch key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "installer_fixtures.h"
#include "stages/registry_sweep.h"
#include "stages/user_hives.h"
#include "win/text.h"

namespace zam {
namespace {

using namespace std::string_literals;
using namespace test;
using Lines = std::vector<std::string>;

TEST(Sweep, DirectSubkeysOfSoftwareNamedWithTheFirstTwoWords) {
  struct Case {
    const char* label;
    std::string name;
    bool withSubkey;
    bool swept;  // a "deleting" line is written
    bool stays;
  };
  const Case cases[] = {
      {"the product's key", "ZAM Proxy Manager", false, true, false},
      {"a key with a subkey of its own stays", "ZAM Proxy Manager", true, true, true},
      {"other words after the first two", "ZAM Proxy Tunnels", false, true, false},
      {"the words inside the name", "Old ZAM Proxy", false, true, false},
      {"the words at the end after a dash", "Old-ZAM Proxy", false, true, false},
      {"lower case", "zam proxy manager", false, false, true},
      {"without the space", "ZAMProxy Manager", false, false, true},
      {"another vendor's name that begins alike", "ZAM Proxyfier", false, false, true},
      {"the words inside a longer word", "NewZAM Proxy", false, false, true},
      {"an unpaired surrogate in the name", "ZAM Proxy Manager x\xED\xBF\xBFy", false, true, false},
  };
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (hive == HKEY_LOCAL_MACHINE ? " (HKLM)" : " (HKCU)"));
      TestKeys keys;
      const std::string path = "SOFTWARE\\" + c.name;
      keys.own(hive, path);
      keys.setString(hive, path, "InstallDir", L"C:\\Program Files\\ZAM Proxy Manager");
      if (c.withSubkey) createKey(hive, path + "\\Profiles");

      // The product's key is a trace until it is gone; another vendor's
      // never was one.
      EXPECT_EQ(softwareKeysProbe(currentUserHives()).state, c.swept ? Probe::State::Present : Probe::State::Absent);
      LogFile log;
      SweepRegistry(log.get(), currentUserHives());
      Lines expected;
      // A name is shown as shownText makes it, and deleted as it is.
      if (c.swept) expected.push_back("deleting " + shownText(path));
      if (c.swept && c.stays) expected.push_back("  left in place: it holds keys of its own");
      EXPECT_EQ(log.lines(), expected);
      EXPECT_EQ(keyExists(hive, path), c.stays);
      // The sweep's own lines say what stayed; the closing check fails on it.
      EXPECT_FALSE(log.get()->Failed());
      EXPECT_EQ(softwareKeysProbe(currentUserHives()).state,
                c.swept && c.stays ? Probe::State::Present : Probe::State::Absent);
    }
  }
}

TEST(Sweep, KeysDeeperThanSoftwareAreNotExamined) {
  TestKeys keys;
  const std::string publisher = "SOFTWARE\\ZAM Test Publisher";
  keys.own(HKEY_LOCAL_MACHINE, publisher);
  createKey(HKEY_LOCAL_MACHINE, publisher + "\\ZAM Proxy Manager");
  LogFile log;
  SweepRegistry(log.get(), currentUserHives());
  EXPECT_EQ(log.lines(), Lines{});
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, publisher + "\\ZAM Proxy Manager"));
}

TEST(Sweep, InstallerProductsEntriesByTheirProductName) {
  TestKeys keys;
  // Found by its ProductName though its name is no packed code; deleted with
  // everything below it.
  const std::string legacy = kProductsHkcr + "\\ZAMProxyLegacy";
  keys.own(HKEY_CLASSES_ROOT, legacy);
  keys.setString(HKEY_CLASSES_ROOT, legacy, "ProductName", L"ZAM Proxy Manager 1.0");
  keys.setString(HKEY_CLASSES_ROOT, legacy + "\\SourceList\\Media", "1", L";");
  const std::string packed = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, packed);
  keys.setString(HKEY_CLASSES_ROOT, packed, "ProductName", L"ZAM Proxy Manager\0junk"s);
  // Not ours.
  const std::vector<std::pair<std::string, std::wstring>> others = {
      {kProductsHkcr + "\\" + kOtherPacked, L"Other Product"},
      {kProductsHkcr + "\\D00FDAB05555AAA4B9BBCCCCDDDDEEEE", L"zam proxy manager"},
      {kProductsHkcr + "\\ZAM Proxy Manager", L"ZAM Proxy"},
  };
  for (const auto& [path, name] : others) {
    keys.own(HKEY_CLASSES_ROOT, path);
    keys.setString(HKEY_CLASSES_ROOT, path, "ProductName", name);
  }
  const std::string dword = kProductsHkcr + "\\EFACD00F43211234BADC103254769800";
  keys.own(HKEY_CLASSES_ROOT, dword);
  keys.setDword(HKEY_CLASSES_ROOT, dword, "ProductName", 1);

  LogFile log;
  SweepRegistry(log.get(), currentUserHives());
  EXPECT_EQ(log.lines(), (Lines{"deleting HKCR Product " + kPacked + " (ZAM Proxy Manager)",
                                "deleting HKCR Product ZAMProxyLegacy (ZAM Proxy Manager 1.0)"}));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, legacy));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, packed));
  for (const auto& [path, name] : others) EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, path)) << path;
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, dword));
}

// A subkey whose name holds a NUL, made through the native API. The Win32
// listing reads its name only up to the NUL, so a tree delete cannot reopen
// it, and the key above it cannot be deleted. Removed again natively.
class HiddenSubkey {
 public:
  HiddenSubkey(HKEY parent, std::wstring name) : name_(std::move(name)) {
    RegOpenKeyExW(parent, nullptr, 0, KEY_ALL_ACCESS, &parent_);
    created_ = call("NtCreateKey", &key_);
  }
  ~HiddenSubkey() {
    if (!created_) return;
    using Delete = LONG(NTAPI*)(HANDLE);
    if (auto del = reinterpret_cast<Delete>(ntdll("NtDeleteKey"))) del(key_);
    CloseHandle(key_);
    RegCloseKey(parent_);
  }
  bool created() const { return created_; }

 private:
  struct CountedName {
    USHORT length;
    USHORT maximumLength;
    const wchar_t* buffer;
  };
  struct Attributes {
    ULONG length;
    HANDLE root;
    CountedName* name;
    ULONG attributes;
    void* securityDescriptor;
    void* securityQualityOfService;
  };
  // GetProcAddress gives a generic function pointer; the native calls are
  // reached through their real types.
  static void* ntdll(const char* function) {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), function));
  }
  bool call(const char* function, HANDLE* key) {
    using Create = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, Attributes*, ULONG, void*, ULONG, ULONG*);
    auto create = reinterpret_cast<Create>(ntdll(function));
    if (!create) return false;
    CountedName name{static_cast<USHORT>(name_.size() * sizeof(wchar_t)),
                     static_cast<USHORT>(name_.size() * sizeof(wchar_t)), name_.data()};
    Attributes attributes{sizeof(Attributes), parent_, &name, 0x40 /* case-insensitive */, nullptr, nullptr};
    return create(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr) >= 0;
  }

  std::wstring name_;
  HKEY parent_ = nullptr;
  HANDLE key_ = nullptr;
  bool created_ = false;
};

TEST(Sweep, AnEntryThatCannotBeDeletedIsReported) {
  TestKeys keys;
  const std::string product = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, product);
  keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", L"ZAM Proxy Manager");
  HKEY sourceList = nullptr;
  createKey(HKEY_CLASSES_ROOT, product + "\\SourceList");
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, win::widen(product + "\\SourceList").c_str(), 0, KEY_ALL_ACCESS,
                          &sourceList),
            ERROR_SUCCESS);
  HiddenSubkey hidden(sourceList, L"Media\0hidden"s);
  RegCloseKey(sourceList);
  ASSERT_TRUE(hidden.created());

  LogFile log;
  SweepRegistry(log.get(), currentUserHives());
  EXPECT_EQ(log.lines(), (Lines{"deleting HKCR Product " + kPacked + " (ZAM Proxy Manager)",
                                "  WARN: could not delete HKCR Product " + kPacked + ": " +
                                    systemText(ERROR_ACCESS_DENIED)}));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, product));
  EXPECT_FALSE(log.get()->Failed());
}

TEST(Sweep, NothingToSweepWritesNothing) {
  LogFile log;
  SweepRegistry(log.get(), currentUserHives());
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(Sweep, OtherUsersHivesAfterTheMachineAndTheRunningUser) {
  const std::string sid = "S-1-5-21-1000-2000-3000-1001";
  ScratchUserHive user(sid);
  TestKeys keys;
  const std::string machine = "SOFTWARE\\ZAM Proxy Manager";
  const std::string own = "SOFTWARE\\ZAM Proxy Manager";
  keys.own(HKEY_LOCAL_MACHINE, machine);
  keys.own(HKEY_CURRENT_USER, own);
  user.key().create(L"SOFTWARE\\ZAM Proxy Manager");
  user.key().setString(L"SOFTWARE\\ZAM Proxy Manager", L"LastProfile", L"default");
  user.key().create(L"SOFTWARE\\ZAM Proxyfier");
  user.key().create(L"SOFTWARE\\Old ZAM Proxy\\Profiles");  // holds a key of its own

  std::vector<std::string> userKeys;  // in the hive's own order
  for (const std::string& name : subkeyNames(HKEY_CURRENT_USER, user.path("SOFTWARE")))
    if (name != "ZAM Proxyfier") userKeys.push_back(name);
  ASSERT_EQ(userKeys.size(), 2u);

  UserHives hives = hivesWith({user.root()});
  LogFile log;
  SweepRegistry(log.get(), hives);

  const std::string shown = "HKU\\" + sid + "\\SOFTWARE\\";
  Lines expected = {"deleting " + machine, "deleting " + own};
  for (const std::string& name : userKeys) {
    expected.push_back("deleting " + shown + name);
    if (name == "Old ZAM Proxy") expected.push_back("  left in place: it holds keys of its own");
  }
  EXPECT_EQ(log.lines(), expected);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, machine));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, own));
  EXPECT_FALSE(user.key().exists(L"SOFTWARE\\ZAM Proxy Manager"));
  EXPECT_TRUE(user.key().exists(L"SOFTWARE\\ZAM Proxyfier"));
  EXPECT_TRUE(user.key().exists(L"SOFTWARE\\Old ZAM Proxy\\Profiles"));
  EXPECT_EQ(actedOn(log.get(), {Outcome::Done}),
            (Acted{{"registry_key", "HKLM\\" + machine},
                   {"registry_key", "HKCU\\" + own},
                   {"registry_key", shown + "ZAM Proxy Manager"}}));
  EXPECT_EQ(actedOn(log.get(), {Outcome::Failed}), (Acted{{"registry_key", shown + "Old ZAM Proxy"}}));
}

TEST(Sweep, ThePreviewListsExactlyWhatTheSweepThenActsOn) {
  const std::string sid = "S-1-5-21-1000-2000-3000-1002";
  ScratchUserHive user(sid);
  TestKeys keys;
  keys.own(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZAM Proxy Manager");
  keys.own(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxy Tunnels");
  createKey(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxy Tunnels\\Home");  // stays, and is reported as failed
  keys.own(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxyfier");
  user.key().create(L"SOFTWARE\\ZAM Proxy");
  const std::string legacy = kProductsHkcr + "\\ZAMProxyLegacy";
  keys.own(HKEY_CLASSES_ROOT, legacy);
  keys.setString(HKEY_CLASSES_ROOT, legacy, "ProductName", L"ZAM Proxy Manager 1.0");
  keys.setString(HKEY_CLASSES_ROOT, legacy + "\\SourceList", "PackageName", L"zam-1.0.msi");

  UserHives hives = hivesWith({user.root()});
  LogFile preview;
  PreviewSweep(preview.get(), hives);
  const Acted expected = {{"registry_key", "HKLM\\SOFTWARE\\ZAM Proxy Manager"},
                          {"registry_key", "HKCU\\SOFTWARE\\ZAM Proxy Tunnels"},
                          {"registry_key", "HKU\\" + sid + "\\SOFTWARE\\ZAM Proxy"},
                          {"registry_key", "HKCR\\" + legacy}};
  EXPECT_EQ(actedOn(preview.get(), {Outcome::Would}), expected);
  EXPECT_EQ(preview.get()->Actions().size(), expected.size());
  EXPECT_EQ(preview.lines(), (Lines{"would delete key HKLM\\SOFTWARE\\ZAM Proxy Manager",
                                    "would delete key HKCU\\SOFTWARE\\ZAM Proxy Tunnels",
                                    "would delete key HKU\\" + sid + "\\SOFTWARE\\ZAM Proxy",
                                    "would delete key HKCR\\" + legacy}));
  // Nothing changed.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZAM Proxy Manager"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxy Tunnels"));
  EXPECT_TRUE(user.key().exists(L"SOFTWARE\\ZAM Proxy"));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, legacy + "\\SourceList"));

  LogFile sweep;
  SweepRegistry(sweep.get(), hives);
  EXPECT_EQ(actedOn(sweep.get(), {Outcome::Done, Outcome::Failed}), expected);
  EXPECT_EQ(actedOn(sweep.get(), {Outcome::Failed}), (Acted{{"registry_key", "HKCU\\SOFTWARE\\ZAM Proxy Tunnels"}}));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxyfier"));

  // Only the key that could not go is left to list.
  LogFile again;
  PreviewSweep(again.get(), hives);
  EXPECT_EQ(again.lines(), (Lines{"would delete key HKCU\\SOFTWARE\\ZAM Proxy Tunnels"}));
  deleteTree(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxy Tunnels");
  LogFile clean;
  PreviewSweep(clean.get(), hives);
  EXPECT_EQ(clean.lines(), (Lines{"nothing to do"}));
}

}  // namespace
}  // namespace zam
