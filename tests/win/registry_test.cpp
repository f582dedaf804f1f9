/*
 * Tests the registry wrappers openKey, listSubkeys, listValueNames, readString, readRegString,
 * deleteValue, deleteKey and deleteRegistryTree, and the error helpers systemMessage, errorText
 * and lastError. Each test builds keys under a fresh ScratchKey in HKCU or HKLM and opens handles
 * to them through openScratch. Paths and names pass as UTF-8 strings that narrow and widen
 * convert, and listed names are compared as multisets, so their order is not checked. Error
 * results carry a kind, a code and an optional context, and an empty Error tests false. Some
 * expectations change or tests skip when the system differs, as under Wine.
 */
#include "win/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "registry_fixture.h"
#include "win/error.h"
#include "win/text.h"

namespace zam::win::reg {
namespace {

using test::ScratchKey;

// Wine's ntdll exports wine_get_version and Windows' does not. The result only chooses the
// expected message wording.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Opens a path under the scratch key, with kRead by default. A failure is reported without
// stopping the test, and an empty handle is returned.
KeyHandle openScratch(const ScratchKey& scratch, std::wstring_view rel = {}, REGSAM access = kRead) {
  KeyHandle key;
  Error err = openKey(scratch.hive(), scratch.path(rel), access, key);
  EXPECT_FALSE(err) << "opening " << scratch.path(rel) << ": " << errorText(err);
  return key;
}

// A multiset ignores order but still counts a name listed twice.
std::multiset<std::string> asSet(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// Native path of a scratch key in HKLM, for registry links.
std::wstring machinePath(const ScratchKey& key, std::wstring_view rel = {}) {
  // Only valid for scratch keys under HKLM, since the path begins at \Registry\Machine.
  return L"\\Registry\\Machine\\" + key.wide(rel);
}

bool linkExists(const ScratchKey& scratch, std::wstring_view rel) {
  HKEY link = nullptr;
  // REG_OPTION_OPEN_LINK opens the link key itself instead of following it; any nonzero result
  // means there is no such link. ScratchKey::exists cannot show this, since it follows links.
  if (RegOpenKeyExW(scratch.hive(), scratch.wide(rel).c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &link)) return false;
  RegCloseKey(link);
  return true;
}

// ---------------------------------------------------------------- openKey

TEST(OpenKey, MissingKeyFailsAndLeavesTheHandleAsItWas) {
  ScratchKey scratch;
  KeyHandle key = openScratch(scratch);
  // The handle value before the failed call.
  HKEY before = key.get();
  Error err = openKey(scratch.hive(), scratch.path(L"missing"), kRead, key);
  EXPECT_EQ(err.kind(), Error::Kind::Win32);
  EXPECT_EQ(err.code(), ERROR_FILE_NOT_FOUND);
  // A failed open must leave the caller's existing handle unchanged, neither closed nor replaced.
  EXPECT_EQ(key.get(), before);
}

TEST(OpenKey, EmptyPathReopensAnOpenKeyButNeverHandsOutAHive) {
  ScratchKey scratch;
  scratch.create(L"child");
  KeyHandle key = openScratch(scratch);
  KeyHandle again;
  // An empty path relative to an open key gives a new, separate handle to the same key, shown by
  // its listing the one subkey.
  ASSERT_FALSE(openKey(key.get(), "", kRead, again));
  EXPECT_TRUE(again);
  EXPECT_NE(again.get(), key.get());
  EXPECT_EQ(listSubkeys(again.get()).names, std::vector<std::string>{"child"});

  // An empty path relative to a predefined hive is refused with ERROR_INVALID_PARAMETER, and the
  // out handle stays empty.
  for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) {
    KeyHandle whole;
    Error err = openKey(hive, "", kRead, whole);
    EXPECT_EQ(err.code(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(whole);
  }
}

TEST(OpenKey, SeesThe64BitViewOnly) {
  // A key of the 32-bit view: reached only by naming WOW6432Node.
  ScratchKey wow(HKEY_LOCAL_MACHINE, L"Software\\WOW6432Node");
  // The name as a 32-bit program would ask for it, without WOW6432Node.
  const std::wstring redirected = L"Software\\" + wow.name();
  HKEY raw = nullptr;
  // KEY_WOW64_32KEY reaches the redirected view, which proves the key is visible under the short
  // name only through redirection.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, redirected.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &raw), ERROR_SUCCESS)
      << "this system does not redirect the 32-bit view; the test would prove nothing";
  RegCloseKey(raw);

  KeyHandle key;
  // openKey applies no 32-bit redirection: the short name is not found, while the full path
  // through WOW6432Node opens.
  EXPECT_EQ(openKey(HKEY_LOCAL_MACHINE, narrow(redirected), kRead, key).code(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(openKey(HKEY_LOCAL_MACHINE, wow.path(), kRead, key));
}

// ------------------------------------------------------------ listSubkeys

TEST(ListSubkeys, ListsEveryNameLongOrShort) {
  ScratchKey scratch;
  std::multiset<std::string> expected;
  // 300 subkeys, so the enumeration has to run through many indices.
  for (int i = 0; i < 300; ++i) {
    std::wstring name = L"key" + std::to_wstring(i);
    scratch.create(name);
    expected.insert(narrow(name));
  }
  // Far beyond the first buffer, up to the longest name a key can have.
  for (size_t length : {63, 64, 65, 127, 128, 200, 255}) {
    std::wstring name(length, L'n');
    name.back() = L'x';
    scratch.create(name);
    expected.insert(narrow(name));
  }
  // A surrogate pair for one character, which must come out as its single four-byte UTF-8
  // sequence.
  const std::wstring unicode = L"Grüße 日本 \xD83D\xDE00";
  scratch.create(unicode);
  expected.insert("Grüße 日本 😀");

  Names listed = listSubkeys(openScratch(scratch).get());
  EXPECT_FALSE(listed.error);
  EXPECT_EQ(asSet(listed.names), expected);
}

TEST(ListSubkeys, EmptyKeyListsNothing) {
  ScratchKey scratch;
  Names listed = listSubkeys(openScratch(scratch).get());
  EXPECT_FALSE(listed.error);
  EXPECT_TRUE(listed.names.empty());
}

TEST(ListSubkeys, AnErrorEndsTheListAndIsReturned) {
  ScratchKey scratch;
  scratch.createAll({L"a", L"b"});
  // A handle that may not enumerate.
  Names listed = listSubkeys(openScratch(scratch, {}, KEY_QUERY_VALUE).get());
  // The handle has KEY_QUERY_VALUE but lacks KEY_ENUMERATE_SUB_KEYS. Although two subkeys exist,
  // the error comes back with no names.
  EXPECT_EQ(listed.error.code(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(listed.names.empty());
}

// --------------------------------------------------------- listValueNames

TEST(ListValueNames, DefaultValueIsAnEmptyNameOnlyWhenSet) {
  ScratchKey scratch;
  // The empty name sets the key's default value.
  scratch.setString(L"withDefault", L"", L"default text");
  scratch.setString(L"withDefault", L"named", L"x");
  scratch.setString(L"withoutDefault", L"named", L"x");

  Names with = listValueNames(openScratch(scratch, L"withDefault").get());
  EXPECT_FALSE(with.error);
  // The default value is listed as "" only when it is set.
  EXPECT_EQ(asSet(with.names), (std::multiset<std::string>{"", "named"}));

  Names without = listValueNames(openScratch(scratch, L"withoutDefault").get());
  EXPECT_FALSE(without.error);
  EXPECT_EQ(asSet(without.names), (std::multiset<std::string>{"named"}));
}

TEST(ListValueNames, ListsManyAndLongNames) {
  ScratchKey scratch;
  std::multiset<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    std::wstring name = L"value" + std::to_wstring(i);
    scratch.setDword({}, name, static_cast<DWORD>(i));
    expected.insert(narrow(name));
  }
  // Value names may be far longer than key names, here up to 5000 units, each ending in '!'.
  for (size_t length : {255, 256, 1000, 5000}) {
    std::wstring name(length, L'v');
    name.back() = L'!';
    scratch.setString({}, name, L"long");
    expected.insert(narrow(name));
  }
  scratch.setString({}, L"Wert äöü", L"x");
  expected.insert("Wert äöü");

  Names listed = listValueNames(openScratch(scratch).get());
  EXPECT_FALSE(listed.error);
  EXPECT_EQ(asSet(listed.names), expected);
}

TEST(ListValueNames, AKeyThatCannotBeQueriedListsNothing) {
  ScratchKey scratch;
  scratch.setString(L"doomed", L"a", L"x");
  KeyHandle key = openScratch(scratch, L"doomed");
  // The key is deleted while the handle stays open, so both listings through that handle fail and
  // gather no names.
  ASSERT_EQ(RegDeleteKeyW(scratch.hive(), scratch.wide(L"doomed").c_str()), ERROR_SUCCESS);
  Names listed = listValueNames(key.get());
  EXPECT_TRUE(listed.error);
  EXPECT_TRUE(listed.names.empty());
  Names subkeys = listSubkeys(key.get());
  EXPECT_TRUE(subkeys.error);
  EXPECT_TRUE(subkeys.names.empty());
}

// ------------------------------------------------------------- readString

struct StringCase {
  const char* label;
  DWORD type;
  std::wstring units;  // source of the stored bytes
  DWORD bytes;         // how many of its bytes are stored
  // Expected UTF-8 text, empty when an error is expected.
  std::string text;
  // Expected error code, 0 for success.
  uint32_t error;
};

// Two bytes per unit. With the s suffix, a literal's embedded and trailing NULs count towards the
// size.
DWORD sizeOf(std::wstring_view units) { return static_cast<DWORD>(units.size() * sizeof(wchar_t)); }

TEST(ReadString, ReadsStringTypesAndRefusesTheRest) {
  using namespace std::string_literals;
  const DWORD dword = 0x00410041;  // "AA" if it were read as text
  // Each case stores the first `bytes` bytes of `units` under the label as value name. For
  // example, "no nul!" with 12 bytes stores "no nul" and leaves '!' as the next unit, so no NUL is
  // added. "embedded NUL" reads only up to its first NUL. Every type other than REG_SZ and
  // REG_EXPAND_SZ gives ERROR_UNSUPPORTED_TYPE and empty text.
  const std::vector<StringCase> cases = {
      {"plain", REG_SZ, L"plain\0"s, 12, "plain", 0},
      {"expand stays unexpanded", REG_EXPAND_SZ, L"%SystemRoot%\\Installer\\x.msi\0"s,
       sizeOf(L"%SystemRoot%\\Installer\\x.msi\0"s), "%SystemRoot%\\Installer\\x.msi", 0},
      // RegSetValueExW adds the NUL a writer forgot when the unit after the
      // data is one: the data must be followed by something else.
      {"no terminating NUL", REG_SZ, L"no nul!"s, 12, "no nul", 0},
      {"embedded NUL", REG_SZ, L"before\0after\0"s, 26, "before", 0},
      {"odd count after the NUL", REG_SZ, L"odd\0\0"s, 9, "odd", 0},
      {"odd count inside the last unit", REG_SZ, L"odd"s, 5, "odd", 0},
      {"single byte", REG_SZ, L"A"s, 1, "A", 0},
      {"no data", REG_SZ, L""s, 0, "", 0},
      {"no data, expand", REG_EXPAND_SZ, L""s, 0, "", 0},
      {"only a NUL", REG_SZ, L"\0"s, 2, "", 0},
      {"beyond ASCII", REG_SZ, L"Grüße 日本 \xD83D\xDE00\0"s, sizeOf(L"Grüße 日本 \xD83D\xDE00\0"s),
       "Grüße 日本 😀", 0},
      {"unpaired surrogate", REG_SZ, L"a\xD800z\0"s, 8, "a\xED\xA0\x80z", 0},  // kept (WTF-8)
      {"dword", REG_DWORD, std::wstring(reinterpret_cast<const wchar_t*>(&dword), 2), 4, "", ERROR_UNSUPPORTED_TYPE},
      {"qword", REG_QWORD, L"ABCD"s, 8, "", ERROR_UNSUPPORTED_TYPE},
      {"multi", REG_MULTI_SZ, L"a\0b\0\0"s, 10, "", ERROR_UNSUPPORTED_TYPE},
      {"none holding text", REG_NONE, L"text\0"s, 10, "", ERROR_UNSUPPORTED_TYPE},
      {"binary holding text", REG_BINARY, L"text\0"s, 10, "", ERROR_UNSUPPORTED_TYPE},
  };
  ScratchKey scratch;
  for (const StringCase& c : cases) {
    // A case cannot store more bytes than its source holds.
    ASSERT_LE(c.bytes, sizeOf(c.units)) << c.label;
    scratch.setRaw({}, widen(c.label), c.type, c.units.data(), c.bytes);
  }
  KeyHandle key = openScratch(scratch);
  for (const StringCase& c : cases) {
    Result<std::string> got = readString(key.get(), c.label);
    EXPECT_EQ(got.value, c.text) << c.label;
    EXPECT_EQ(got.error.code(), c.error) << c.label;
    // The error tests true exactly when its code is nonzero.
    EXPECT_EQ(static_cast<bool>(got.error), c.error != 0) << c.label;
  }
}

TEST(ReadString, ReadsLongValuesDefaultsAndUnicodeNames) {
  ScratchKey scratch;
  std::wstring big(100000, L'x');
  // A single non-ASCII unit halfway through, so the whole value must be converted and not just a
  // prefix.
  big[50000] = L'\x00E9';
  scratch.setString({}, L"big", big);
  scratch.setString({}, L"", L"the default");
  scratch.setString({}, L"Name €", L"euro");
  KeyHandle key = openScratch(scratch);

  Result<std::string> got = readString(key.get(), "big");
  EXPECT_FALSE(got.error);
  EXPECT_EQ(got.value, narrow(big));
  // The empty name reads the default value.
  EXPECT_EQ(readString(key.get(), "").value, "the default");
  EXPECT_EQ(readString(key.get(), "Name €").value, "euro");
}

TEST(ReadString, MissingValueOrUnreadableKeyGivesEmptyTextAndAnError) {
  ScratchKey scratch;
  scratch.setString({}, L"present", L"x");
  Result<std::string> missing = readString(openScratch(scratch).get(), "absent");
  EXPECT_EQ(missing.error.code(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing.value, "");
  // The default value, unset, is missing like any other.
  EXPECT_EQ(readString(openScratch(scratch).get(), "").error.code(), ERROR_FILE_NOT_FOUND);

  // KEY_ENUMERATE_SUB_KEYS alone lacks KEY_QUERY_VALUE, so the read is denied.
  Result<std::string> denied = readString(openScratch(scratch, {}, KEY_ENUMERATE_SUB_KEYS).get(), "present");
  EXPECT_EQ(denied.error.code(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(denied.value, "");
}

// ---------------------------------------------------------- readRegString

TEST(ReadRegString, OpensReadsAndReportsEachFailure) {
  ScratchKey user;
  ScratchKey machine(HKEY_LOCAL_MACHINE);
  for (ScratchKey* scratch : {&user, &machine}) {
    // Stored as REG_EXPAND_SZ and expected back unexpanded.
    scratch->setString(L"Product", L"LocalPackage", L"%SystemRoot%\\Installer\\x.msi", REG_EXPAND_SZ);
    scratch->setDword(L"Product", L"Flags", 7);
    struct {
      std::string path;
      const char* name;
      std::string text;
      uint32_t error;
    } cases[] = {
        {scratch->path(L"Product"), "LocalPackage", "%SystemRoot%\\Installer\\x.msi", 0},
        {scratch->path(L"Product"), "Flags", "", ERROR_UNSUPPORTED_TYPE},
        {scratch->path(L"Product"), "Absent", "", ERROR_FILE_NOT_FOUND},
        {scratch->path(L"NoSuchKey"), "LocalPackage", "", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
      // readRegString opens the key and reads the value in one call. A missing key and a missing
      // value both give ERROR_FILE_NOT_FOUND.
      Result<std::string> got = readRegString(scratch->hive(), c.path, c.name);
      EXPECT_EQ(got.value, c.text) << c.path << " " << c.name;
      EXPECT_EQ(got.error.code(), c.error) << c.path << " " << c.name;
    }
  }
}

// ------------------------------------------------------------ deleteValue

TEST(DeleteValue, DeletesOneValueThroughAWritableHandle) {
  ScratchKey scratch;
  scratch.setString({}, L"", L"default");
  scratch.setString({}, L"doomed", L"x");
  scratch.setString({}, L"kept", L"y");

  KeyHandle readOnly = openScratch(scratch);
  // A read-only handle is refused, and the value stays.
  EXPECT_EQ(deleteValue(readOnly.get(), "doomed").code(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(scratch.hasValue({}, L"doomed"));

  KeyHandle writable = openScratch(scratch, {}, kReadWrite);
  EXPECT_FALSE(deleteValue(writable.get(), "doomed"));
  // The empty name deletes the default value.
  EXPECT_FALSE(deleteValue(writable.get(), ""));
  EXPECT_FALSE(scratch.hasValue({}, L"doomed"));
  EXPECT_FALSE(scratch.hasValue({}, L""));
  EXPECT_TRUE(scratch.hasValue({}, L"kept"));
  // Deleting a value that is already gone reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(deleteValue(writable.get(), "doomed").code(), ERROR_FILE_NOT_FOUND);
}

// -------------------------------------------------------------- deleteKey

TEST(DeleteKey, DeletesALeafWithItsValuesButNotAKeyWithSubkeys) {
  ScratchKey scratch;
  scratch.setString(L"leaf", L"v", L"x");
  scratch.create(L"parent\\child");
  scratch.create(L"leafSibling");

  // The leaf goes with its value, while the sibling whose name begins with "leaf" stays.
  EXPECT_FALSE(deleteKey(scratch.hive(), scratch.path(L"leaf")));
  EXPECT_FALSE(scratch.exists(L"leaf"));
  EXPECT_TRUE(scratch.exists(L"leafSibling"));

  Error err = deleteKey(scratch.hive(), scratch.path(L"parent"));
  // A key with a subkey is refused with ERROR_ACCESS_DENIED, and neither the key nor its child is
  // deleted.
  EXPECT_EQ(err.code(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(scratch.exists(L"parent"));
  EXPECT_TRUE(scratch.exists(L"parent\\child"));

  EXPECT_EQ(deleteKey(scratch.hive(), scratch.path(L"leaf")).code(), ERROR_FILE_NOT_FOUND);
  // Relative to an open key as well as to a hive.
  KeyHandle parent = openScratch(scratch, L"parent");
  // The path may be relative to an open key instead of a hive.
  EXPECT_FALSE(deleteKey(parent.get(), "child"));
  EXPECT_FALSE(scratch.exists(L"parent\\child"));
}

// ----------------------------------------------------- deleteRegistryTree

TEST(DeleteRegistryTree, MissingKeyIsTheOpenErrorAndNothingGoes) {
  ScratchKey scratch;
  scratch.create(L"other\\child");
  // The error is that of opening the missing key, and the other branch stays untouched.
  Error err = deleteRegistryTree(scratch.hive(), scratch.path(L"missing"));
  EXPECT_EQ(err.code(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(scratch.exists(L"other\\child"));
}

TEST(DeleteRegistryTree, EmptyPathIsRefusedRatherThanTakingTheHive) {
  ScratchKey scratch;
  // Only the scratch key's survival is checked, which shows HKCU itself was not emptied.
  EXPECT_EQ(deleteRegistryTree(HKEY_CURRENT_USER, "").code(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(scratch.exists());
}

TEST(DeleteRegistryTree, DeletesWholeTreesAndNothingBesideThem) {
  struct Tree {
    const char* label;
    std::vector<std::wstring> keys;  // below the top key "top"
  };
  std::vector<std::wstring> wide;
  // 150 sibling branches, plus five branches with 250-character names, each holding an "inner"
  // child.
  for (int i = 0; i < 150; ++i) wide.push_back(L"k" + std::to_wstring(i) + L"\\inner");
  for (int i = 0; i < 5; ++i) wide.push_back(std::wstring(250, static_cast<wchar_t>(L'a' + i)) + L"\\inner");
  const std::vector<Tree> trees = {
      {"a leaf", {}},
      {"three levels", {L"a\\a1", L"a\\a2\\x", L"a\\a2\\y", L"b", L"c\\c1"}},
      {"deep", {L"1\\2\\3\\4\\5\\6\\7\\8\\9\\10"}},
      {"wide and long names", wide},
  };
  // Every tree is built in a fresh ScratchKey in each of the two hives.
  for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    for (const Tree& tree : trees) {
      ScratchKey scratch(hive);
      scratch.setString(L"top", L"", L"default");
      scratch.setString(L"top", L"v", L"x");
      for (const std::wstring& key : tree.keys) {
        scratch.create(L"top\\" + key);
        scratch.setString(L"top\\" + key, L"v", L"x");
      }
      // Siblings whose names begin like the top key's.
      scratch.create(L"top2\\child");
      scratch.create(L"to");

      // Had the delete matched keys by name prefix, "top2" and "to" would be gone as well.
      Error err = deleteRegistryTree(hive, scratch.path(L"top"));
      EXPECT_FALSE(err) << tree.label << ": " << errorText(err);
      EXPECT_FALSE(scratch.exists(L"top")) << tree.label;
      EXPECT_TRUE(scratch.exists(L"top2\\child")) << tree.label;
      EXPECT_TRUE(scratch.exists(L"to")) << tree.label;
    }
  }
}

// A leaf the delete cannot remove: every other branch goes, the leaf and
// each key on the way to it stay, and the top key's failure is returned.
// The one failure named is `named`'s, the deepest key that stayed for a
// reason of its own, never the keys above it.
void expectOnlyThePathToTheLeafKept(ScratchKey& scratch, const std::wstring& leaf, const std::wstring& named) {
  // The optional vector collects the keys that could not be deleted, each with its path and error.
  std::vector<TreeFailure> failures;
  Error err = deleteRegistryTree(scratch.hive(), scratch.path(L"top"), &failures);
  EXPECT_EQ(err.code(), ERROR_ACCESS_DENIED) << errorText(err);
  // Exactly one entry, for `named`. The keys above it, which stay only because it stays, are not
  // listed.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path, scratch.path(named));
  EXPECT_EQ(failures[0].error.code(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(scratch.exists(L"top"));
  EXPECT_TRUE(scratch.exists(L"top\\mid"));
  EXPECT_TRUE(scratch.exists(L"top\\mid\\" + leaf));
  // Each of these branches sits beside a key on the kept path, one of them with a subkey of its
  // own.
  for (const wchar_t* gone : {L"top\\first", L"top\\mid\\before", L"top\\mid\\after", L"top\\last"}) {
    EXPECT_FALSE(scratch.exists(gone)) << narrow(gone);
  }
}

void buildTreeAround(ScratchKey& scratch, const std::wstring& leaf) {
  // Under top: first (with x), mid and last. Under mid: before (with y), the leaf and after.
  scratch.createAll({L"top\\first\\x", L"top\\mid\\before\\y", L"top\\mid\\" + leaf, L"top\\mid\\after", L"top\\last"});
}

TEST(DeleteRegistryTree, DeletesKeysWhoseNamesHoldUnpairedSurrogates) {
  // Windows allows an unpaired surrogate in a key name (a way to hide keys
  // from tools): the listed name opens and deletes the very key.
  const std::wstring leaves[] = {L"odd\xD800name", L"\xDFFF", L"a\xDC00\xD800" L"b"};
  for (const std::wstring& leaf : leaves) {
    // The units are printed as numbers, since they do not print as text.
    SCOPED_TRACE(testing::PrintToString(std::vector<int>(leaf.begin(), leaf.end())));
    ScratchKey scratch;
    buildTreeAround(scratch, leaf);
    // The leaf gets a descendant with the same odd name, so the delete must also descend through
    // such names.
    scratch.create(L"top\\mid\\" + leaf + L"\\below\\" + leaf);
    ASSERT_TRUE(scratch.exists(L"top\\mid\\" + leaf));
    Error err = deleteRegistryTree(scratch.hive(), scratch.path(L"top"));
    EXPECT_FALSE(err) << errorText(err);
    EXPECT_FALSE(scratch.exists(L"top"));
  }
}

TEST(DeleteRegistryTree, KeepsALeafProtectedAgainstDeletion) {
  ScratchKey scratch;
  buildTreeAround(scratch, L"protected");
  // Denies the right to delete this one key.
  scratch.denyDelete(L"top\\mid\\protected");
  HKEY probe = nullptr;
  // If the key still opens with DELETE access, the denial is not enforced and the test skips.
  if (RegOpenKeyExW(scratch.hive(), scratch.wide(L"top\\mid\\protected").c_str(), 0, DELETE, &probe) ==
      ERROR_SUCCESS) {
    RegCloseKey(probe);
    GTEST_SKIP() << "this system does not enforce key access control (Wine does not)";
  }
  // The protected leaf is both the key kept and the one failure named.
  expectOnlyThePathToTheLeafKept(scratch, L"protected", L"top\\mid\\protected");
}

TEST(DeleteRegistryTree, DeletesARegistryLinkAsItselfNeverWhatItPointsTo) {
  ScratchKey outside(HKEY_LOCAL_MACHINE);
  outside.setString(L"child", L"keep", L"me");
  outside.create(L"child\\grandchild");
  ScratchKey scratch;
  scratch.createAll({L"top\\first", L"top\\last\\x"});
  // One link inside the tree, and one standing alone, both pointing at the HKLM key outside.
  scratch.createLink(L"top\\link", machinePath(outside));
  scratch.createLink(L"alone", machinePath(outside));
  HKEY through = nullptr;
  // Following the link must reach the target's child. Otherwise its survival below would show
  // nothing about the link being followed.
  ASSERT_EQ(RegOpenKeyExW(scratch.hive(), scratch.wide(L"top\\link\\child").c_str(), 0, KEY_READ, &through),
            ERROR_SUCCESS)
      << "the link does not lead to its target";
  RegCloseKey(through);

  std::vector<TreeFailure> failures;
  // No failures are listed: the link is removed as a key of its own.
  EXPECT_FALSE(deleteRegistryTree(scratch.hive(), scratch.path(L"top"), &failures));
  EXPECT_TRUE(failures.empty());
  EXPECT_TRUE(outside.exists(L"child\\grandchild"));
  EXPECT_TRUE(outside.hasValue(L"child", L"keep"));
  // linkExists opens the link itself, which exists() could not do.
  EXPECT_FALSE(linkExists(scratch, L"top\\link"));
  EXPECT_FALSE(scratch.exists(L"top"));

  // Given the link itself, the link goes and what it points to stays.
  EXPECT_FALSE(deleteRegistryTree(scratch.hive(), scratch.path(L"alone")));
  // Deleting the standalone link removes only the link.
  EXPECT_FALSE(linkExists(scratch, L"alone"));
  EXPECT_TRUE(outside.exists(L"child\\grandchild"));
  EXPECT_TRUE(outside.hasValue(L"child", L"keep"));
}

// ------------------------------------------------------------- error text

TEST(SystemMessage, IsTheSystemsTextWithoutTheLineBreak) {
  // Wine ships its own wording of the message table.
  EXPECT_EQ(systemMessage(ERROR_FILE_NOT_FOUND),
            underWine() ? "File not found." : "The system cannot find the file specified.");
  // For each code, the text is non-empty, on one line and ends in a period, so the trailing line
  // break has been removed.
  for (uint32_t code : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DIR_NOT_EMPTY, ERROR_UNSUPPORTED_TYPE,
                        ERROR_NOT_SUPPORTED}) {
    std::string text = systemMessage(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << code;
    EXPECT_EQ(text.back(), '.') << code;
  }
}

TEST(SystemMessage, UnknownCodeFallsBackToItsNumber) {
  // The fallback gives the code in unsigned decimal, so 0xFFFFFFFF reads as 4294967295.
  EXPECT_EQ(systemMessage(12345678), "winapi error #12345678");
  EXPECT_EQ(systemMessage(0xFFFFFFFFu), "winapi error #4294967295");
}

TEST(ErrorText, WordsEveryKindOfError) {
  const std::string notFound = systemMessage(ERROR_FILE_NOT_FOUND);
  // An empty Error gives "". A context comes first, followed by ": ". Exit status 1 prints in
  // decimal while 0x10000 prints in hex, and a message prints as given.
  struct {
    Error err;
    std::string text;
  } cases[] = {
      {Error{}, ""},
      {Error::win32(ERROR_FILE_NOT_FOUND), notFound},
      {Error::win32(ERROR_FILE_NOT_FOUND, "C:\\x"), "C:\\x: " + notFound},
      {Error::win32(12345678, "sc.exe"), "sc.exe: winapi error #12345678"},
      {Error::exitStatus(1), "exit status 1"},
      {Error::exitStatus(0x10000), "exit status 0x10000"},
      {Error::message("no such profile"), "no such profile"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorText(c.err), c.text);
}

TEST(LastError, TakesTheCodeOfTheCallThatFailed) {
  // A file under a missing folder gives ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND. lastError
  // is called next, before any other call can change the thread's last error.
  ASSERT_EQ(GetFileAttributesW(L"C:\\ZamNoSuchFolder\\x"), INVALID_FILE_ATTRIBUTES);
  Error err = lastError("probe");
  // The code is the one the failed call left, and the context is kept as given.
  EXPECT_EQ(err.code(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(err.context(), "probe");
}

}  // namespace
}  // namespace zam::win::reg
