// Registry content read for the undo data, written as a .reg file and put
// back by the system's own `reg import`: every key and value must come back
// byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regfile.h"
#include "core/text.h"
#include "registry_fixture.h"
#include "registry_snapshot.h"
#include "test_support.h"
#include "win/registry.h"
#include "win/error.h"
#include "win/text.h"

namespace zam::win::reg {
namespace {

using test::ScratchKey;

// Turns a UTF-16 string into the bytes of a string value, followed by `nuls` NUL units of two
// bytes each. For example, text(L"ab") gives 'a',0,'b',0,0,0. Two NULs end a multi-string, and
// zero leaves the REG_LINK data without a terminator.
std::vector<BYTE> text(std::wstring_view s, int nuls = 1) {
  std::vector<BYTE> out(reinterpret_cast<const BYTE*>(s.data()),
                        reinterpret_cast<const BYTE*>(s.data()) + s.size() * sizeof(wchar_t));
  out.insert(out.end(), nuls * sizeof(wchar_t), 0);
  return out;
}

// Each int is truncated to its low byte.
std::vector<BYTE> bytes(std::initializer_list<int> list) {
  std::vector<BYTE> out;
  for (int b : list) out.push_back(static_cast<BYTE>(b));
  return out;
}

// One value to store: key path relative to the scratch key, name, type (any DWORD, standard or
// not) and exact data bytes.
struct Fixture {
  std::wstring key;  // below the scratch key's top
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};

// Values of every type, in the forms regedit writes short and in those
// that must fall back to hex, with names and data regedit must escape.
std::vector<Fixture> hostileValues() {
  // i * 7 taken modulo 256 cycles through all 256 byte values, since 7 is odd, so every byte value
  // occurs in the large binary value.
  std::vector<BYTE> large(100000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<BYTE>(i * 7);
  // A high surrogate with no low surrogate after it, which is not valid UTF-16.
  const std::wstring lone(1, wchar_t(0xD800));
  return {
      {L"top", L"", REG_SZ, text(L"the default value")},
      {L"top", L"plain", REG_SZ, text(L"C:\\Program Files\\ZAM Proxy Manager")},
      {L"top", L"quote\"back\\slash", REG_SZ, text(L"say \"hi\" \\\\server\\share\\")},
      {L"top", L"@", REG_SZ, text(L"a value named @")},
      {L"top", L"eq=;#[x] ", REG_SZ, text(L" spaces ")},
      {L"top", L"Ümlaut 日本 \xD834\xDD1E", REG_SZ, text(L"✓ é \xD834\xDD1E")},
      {L"top", L"tab\tname", REG_SZ, text(L"tab\there")},
      {L"top", L"lone" + lone, REG_SZ, text(L"x" + lone + L"y")},
      {L"top", L"sz-crlf", REG_SZ, text(L"line one\r\nline two\n\"three\"")},
      {L"top", L"sz-empty", REG_SZ, text(L"")},
      {L"top", L"sz-zero", REG_SZ, {}},
      {L"top", L"sz-embedded-nul", REG_SZ, text(std::wstring(L"a\0b", 3))},
      {L"top", L"expand", REG_EXPAND_SZ, text(L"%SystemRoot%\\System32;\"%ProgramFiles%\"")},
      {L"top", L"multi", REG_MULTI_SZ, text(std::wstring(L"one\0two \"2\"\0\\three", 18), 2)},
      {L"top", L"multi-empty", REG_MULTI_SZ, text(L"", 1)},
      {L"top", L"dword", REG_DWORD, bytes({0x2a, 0, 0, 0})},
      {L"top", L"dword-max", REG_DWORD, bytes({0xff, 0xff, 0xff, 0xff})},
      {L"top", L"dword-short", REG_DWORD, bytes({1, 2, 3})},
      {L"top", L"dword-long", REG_DWORD, bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {L"top", L"dword-big-endian", REG_DWORD_BIG_ENDIAN, bytes({0, 0, 0, 0x2a})},
      {L"top", L"qword", REG_QWORD, bytes({1, 2, 3, 4, 5, 6, 7, 0x80})},
      {L"top", L"binary", REG_BINARY, bytes({0, 0xff, 0x0d, 0x0a, 0x22, 0x5c})},
      {L"top", L"binary-empty", REG_BINARY, {}},
      {L"top", L"binary-large", REG_BINARY, large},
      {L"top", L"none", REG_NONE, bytes({7})},
      {L"top", L"none-empty", REG_NONE, {}},
      {L"top", L"link-type", REG_LINK, text(L"\\Registry\\Machine\\Software", 0)},
      {L"top", L"resource-list", REG_RESOURCE_LIST, bytes({1, 0, 0, 0, 9})},
      {L"top", L"type-12345678", 0x12345678, bytes({1, 2})},
      {L"top", L"type-ffff0000", 0xffff0000, bytes({3})},
      {L"top\\br]acket", L"x", REG_SZ, text(L"1")},
      {L"top\\ends]", L"x", REG_SZ, text(L"2")},
      {L"top\\ space ", L"x", REG_SZ, text(L"3")},
      {L"top\\semi;colon=\"q\"", L"x", REG_SZ, text(L"4")},
      {L"top\\Ünïcode 日本", L"", REG_DWORD, bytes({1, 0, 0, 0})},
      {L"top\\odd" + lone + L"name", L"x", REG_BINARY, bytes({5})},
      {L"top\\a\\b\\c", L"deep", REG_QWORD, bytes({1, 0, 0, 0, 0, 0, 0, 0})},
  };
}

// No fixture key is created beforehand, so this relies on setRaw creating missing keys. The size
// is passed as given, so zero-length data stores an empty value.
void build(ScratchKey& scratch, const std::vector<Fixture>& values) {
  for (const Fixture& f : values) {
    scratch.setRaw(f.key, f.name, f.type, f.data.data(), static_cast<DWORD>(f.data.size()));
  }
}

// The .reg file readTree's content gives, with every key named below `shownTop`.
std::string regFile(const TreeContent& content, const std::wstring& shownTop) {
  // The header is the version line that LinesAreThoseRegeditWrites spells out. Each key becomes
  // one section, named `shownTop` for the top key (empty path) and `shownTop\path` for the others.
  std::u16string out = regfile::header();
  for (const KeyContent& key : content.keys) {
    std::wstring path = key.path.empty() ? shownTop : shownTop + L"\\" + key.path;
    // Copies wchar_t units one by one into char16_t. Both are 16 bits on Windows, so surrogates,
    // lone ones included, pass unchanged.
    out += regfile::section({std::u16string(path.begin(), path.end()), key.values});
  }
  // The test that parses raw lines reads the result back with utf16leAfterBom, so the written file
  // starts with a byte order mark before its UTF-16LE text.
  return regfile::utf16leFile(out);
}

class RegExport : public ::testing::Test {
 protected:
  // Reads `top`, writes the .reg file, deletes the tree and imports the file.
  void roundTrip(const std::wstring& top) {
    // Reads the whole tree under `top` as it is before anything is deleted.
    TreeContent content = readTree(scratch.hive(), scratch.path(top));
    ASSERT_FALSE(content.error) << errorText(content.error);
    file = dir / "undo.reg";
    // The sections are named under HKEY_CURRENT_USER with the scratch key's own path, so the
    // import writes back to the very place the keys came from.
    ASSERT_TRUE(test::writeFile(file, regFile(content, L"HKEY_CURRENT_USER\\" + scratch.wide(top))));
    // Deleting first, and asserting the key is gone, makes everything found afterwards the work of
    // the import alone.
    ASSERT_EQ(RegDeleteTreeW(scratch.hive(), scratch.wide(top).c_str()), ERROR_SUCCESS);
    ASSERT_FALSE(scratch.exists(top));
    // The process output is printed only when the exit code is not 0, to show why the import
    // failed.
    test::ProgramRun run = test::regImport(file);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
  }

  ScratchKey scratch;
  test::ScratchDir dir{"regexport"};
  // Kept so a test can read back the exact file that was imported.
  std::string file;
};

TEST_F(RegExport, RegImportGivesBackEveryKeyAndValueByteForByte) {
  build(scratch, hostileValues());
  // An empty key must come back too, as a section with no values.
  scratch.create(L"top\\empty");
  const test::RegSnapshot before = test::snapshot(scratch.hive(), scratch.wide(L"top"));
  // 11 keys: top, br]acket, ends], " space ", semi;colon=..., the Unicode key, the odd-named key,
  // a, a\b, a\b\c and empty. Checking the count before the round trip shows that every fixture key
  // was actually stored.
  ASSERT_EQ(before.size(), 11u);
  // The 30 fixtures addressed to "top" itself, the default value included.
  ASSERT_EQ(before.at(L"").size(), 30u);

  ASSERT_NO_FATAL_FAILURE(roundTrip(L"top"));
  // differences gives an empty string when both snapshots hold the same keys, types and bytes.
  EXPECT_EQ(test::differences(before, test::snapshot(scratch.hive(), scratch.wide(L"top"))), "");
}

TEST_F(RegExport, StringsWithoutTheirTerminatorComeBackWithTheirBytesFirst) {
  // The file holds their exact bytes as hex(1) / hex(2). Importing, the
  // system's RegSetValueEx adds the NUL such data lacks when the unit after
  // it in memory is NUL (Wine does, and says NT does): the bytes come back,
  // at most followed by that one NUL. (Wine's reg import also drops the odd
  // last byte of string data, which no well-formed string has.)
  const wchar_t unterminated[] = L"abZ";
  // The array holds 'a','b','Z',NUL. Storing 4 bytes keeps "ab" with 'Z' as the next unit in
  // memory, so no NUL is added when storing and the value truly lacks its terminator.
  scratch.setRaw(L"top", L"sz-no-terminator", REG_SZ, unterminated, 4);
  // Two bytes give just '%', followed in memory by 'Z'.
  scratch.setRaw(L"top", L"expand-no-terminator", REG_EXPAND_SZ, L"%Z", 2);
  // "a" and a single NUL: a multi-string needs two NULs at its end, and the unit after the data is
  // 'Z'.
  scratch.setRaw(L"top", L"multi-one-terminator", REG_MULTI_SZ, L"a\0Z", 4);
  const test::RegSnapshot before = test::snapshot(scratch.hive(), scratch.wide(L"top"));

  ASSERT_NO_FATAL_FAILURE(roundTrip(L"top"));
  const test::RegSnapshot after = test::snapshot(scratch.hive(), scratch.wide(L"top"));
  // One key holding exactly the three values written above.
  ASSERT_EQ(after.size(), 1u);
  ASSERT_EQ(after.at(L"").size(), 3u);
  // Shows the stored value itself lacked the NUL, so the checks below test the import and not the
  // writer.
  ASSERT_EQ(before.at(L"").at(L"sz-no-terminator").data.size(), 4u) << "the fixture was stored with a NUL";
  for (const auto& [name, value] : before.at(L"")) {
    SCOPED_TRACE(win::narrow(name));
    const test::RawValue& back = after.at(L"").at(name);
    EXPECT_EQ(back.type, value.type);
    ASSERT_GE(back.data.size(), value.data.size());
    // At most one added NUL unit, that is two bytes.
    ASSERT_LE(back.data.size(), value.data.size() + 2);
    EXPECT_EQ(std::vector<BYTE>(back.data.begin(), back.data.begin() + value.data.size()), value.data);
    // Any bytes beyond the original data must all be zero.
    for (size_t i = value.data.size(); i < back.data.size(); ++i) EXPECT_EQ(back.data[i], 0);
  }
}

TEST_F(RegExport, LinesAreThoseRegeditWrites) {
  scratch.setString(L"top", L"n", L"v");
  scratch.setDword(L"top\\sub", L"d", 1);
  TreeContent content = readTree(scratch.hive(), scratch.path(L"top"));
  ASSERT_FALSE(content.error);
  const std::string shown = "HKEY_CURRENT_USER\\" + scratch.path(L"top");
  // Exact regedit form with CRLF line ends: the version line, a blank line, each key in brackets,
  // "name"="value", a DWORD as eight hex digits, and a blank line after every section.
  std::string expected = "Windows Registry Editor Version 5.00\r\n\r\n[" + shown + "]\r\n\"n\"=\"v\"\r\n\r\n[" + shown +
                         "\\sub]\r\n\"d\"=dword:00000001\r\n\r\n";
  // The expected text goes through utf16leFile the same way, so the comparison covers the final
  // file bytes, header included.
  EXPECT_EQ(regFile(content, win::widen(shown)), regfile::utf16leFile(utf8ToUtf16(expected)));
}

// Hex digits of UTF-16 units back to text, as restore.ps1 reads a raw line.
std::wstring unitsFromHex(std::string_view hex) {
  std::wstring out;
  // Reads each group of four hex digits as one unit, ignoring a trailing group of fewer than four.
  // For example, "0041005A" gives L"AZ".
  for (size_t i = 0; i + 4 <= hex.size(); i += 4) out += static_cast<wchar_t>(std::stoul(std::string(hex.substr(i, 4)), nullptr, 16));
  return out;
}

// Two hex digits per byte, ignoring a lone trailing digit. For example, "01ff" gives {1, 255}.
std::vector<BYTE> bytesFromHex(std::string_view hex) {
  std::vector<BYTE> out;
  for (size_t i = 0; i + 2 <= hex.size(); i += 2) out.push_back(static_cast<BYTE>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST_F(RegExport, NamesWithLineBreaksAreKeptInRawLinesAndTheRestImports) {
  // regedit has no way to write a line break in a name: such a value, and a
  // key whose name holds one, are kept in lines reg import skips.
  scratch.setString(L"top", L"ordinary", L"imported");
  // A value name holding a line feed.
  scratch.setRaw(L"top", L"two\nlines", REG_BINARY, "\x01\x02", 2);
  // A key name holding CR LF, with a value inside it.
  scratch.setString(L"top\\key\r\nbreak", L"inner", L"x");
  test::RegSnapshot before = test::snapshot(scratch.hive(), scratch.wide(L"top"));

  ASSERT_NO_FATAL_FAILURE(roundTrip(L"top"));
  test::RegSnapshot after = test::snapshot(scratch.hive(), scratch.wide(L"top"));
  // What reg import can rebuild: everything except the value and the key whose names hold line
  // breaks.
  test::RegSnapshot importable = before;
  importable.at(L"").erase(L"two\nlines");
  // Erasing the key from the snapshot drops its values along with it.
  importable.erase(L"key\r\nbreak");
  EXPECT_EQ(test::differences(importable, after), "");

  // The raw lines hold the rest exactly.
  const std::u16string fileText = test::utf16leAfterBom(test::readFile(file).value_or(""));
  std::vector<std::string> rawKeys;
  test::RegSnapshot fromRaw;
  const std::wstring top = L"HKEY_CURRENT_USER\\" + scratch.wide(L"top");
  for (const std::string& line : split(utf16ToUtf8(fileText), '\n')) {
    // Lines end in CR LF; after splitting at LF, the CR and anything after it are dropped.
    std::string l = line.substr(0, line.find('\r'));
    if (startsWith(l, ";zam-raw-key:")) rawKeys.push_back(l);
    if (!startsWith(l, ";zam-raw-value:")) continue;
    // 15 is the length of ";zam-raw-value:". The four colon-separated fields are the key units,
    // the name units, the type in hex and the data bytes in hex.
    std::vector<std::string> f = split(l.substr(15), ':');
    ASSERT_EQ(f.size(), 4u) << l;
    std::wstring key = unitsFromHex(f[0]);
    ASSERT_EQ(key.substr(0, top.size()), top);
    // Makes the key path relative to top, with "" for top itself, matching the snapshot's keys.
    key = key.size() == top.size() ? L"" : key.substr(top.size() + 1);
    fromRaw[key][unitsFromHex(f[1])] = {static_cast<DWORD>(std::stoul(f[2], nullptr, 16)), bytesFromHex(f[3])};
  }
  ASSERT_EQ(rawKeys.size(), 1u);
  // 13 is the length of ";zam-raw-key:". What follows is the full key path as hex units.
  EXPECT_EQ(unitsFromHex(rawKeys[0].substr(13)), top + L"\\key\r\nbreak");
  test::RegSnapshot expectedRaw;
  expectedRaw[L""][L"two\nlines"] = before.at(L"").at(L"two\nlines");
  // The key with a line break is kept whole: its values appear as raw values too.
  expectedRaw[L"key\r\nbreak"] = before.at(L"key\r\nbreak");
  // Exact equality also shows that no importable value was written as a raw line.
  EXPECT_EQ(fromRaw, expectedRaw);
}

TEST(ReadTree, NeverEntersARegistryLink) {
  // The link target lies under HKLM, outside the tree being read, so any of its content showing up
  // would prove the link was followed.
  ScratchKey outside(HKEY_LOCAL_MACHINE);
  outside.setString(L"", L"outside", L"not ours");
  ScratchKey scratch;
  scratch.setString(L"top", L"v", L"ours");
  // The target is given in the native \Registry\Machine form that registry links take.
  scratch.createLink(L"top\\link", L"\\Registry\\Machine\\" + outside.wide());

  TreeContent content = readTree(scratch.hive(), scratch.path(L"top"));
  ASSERT_FALSE(content.error) << errorText(content.error);
  // Only top is listed: the link appears neither as a key nor through its target's values.
  ASSERT_EQ(content.keys.size(), 1u);
  EXPECT_EQ(content.keys[0].path, L"");
  ASSERT_EQ(content.keys[0].values.size(), 1u);
  EXPECT_EQ(content.keys[0].values[0].name, u"v");

  // The link itself: nothing to read, and no error.
  content = readTree(scratch.hive(), scratch.path(L"top\\link"));
  // Read from the link itself, the tree is empty and carries no error.
  EXPECT_FALSE(content.error) << errorText(content.error);
  EXPECT_TRUE(content.keys.empty());
}

TEST(ReadTree, AMissingKeyIsNotFound) {
  ScratchKey scratch;
  TreeContent tree = readTree(scratch.hive(), scratch.path(L"missing"));
  // Both readers report the error of opening the missing key.
  EXPECT_EQ(tree.error.code(), ERROR_FILE_NOT_FOUND);
  TreeContent key = readKey(scratch.hive(), scratch.path(L"missing"));
  EXPECT_EQ(key.error.code(), ERROR_FILE_NOT_FOUND);
}

TEST(ReadKey, ItsValuesWithoutItsSubkeys) {
  ScratchKey scratch;
  scratch.setDword(L"top", L"d", 7);
  scratch.setString(L"top\\sub", L"s", L"x");
  TreeContent content = readKey(scratch.hive(), scratch.path(L"top"));
  ASSERT_FALSE(content.error);
  ASSERT_EQ(content.keys.size(), 1u);
  ASSERT_EQ(content.keys[0].values.size(), 1u);
  // DWORD 7 appears as its four little-endian bytes, and the name is UTF-16.
  EXPECT_EQ(content.keys[0].values[0], (regfile::Value{u"d", REG_DWORD, {7, 0, 0, 0}}));
}

TEST(ReadValue, RawBytesAndTypeOrNotFound) {
  ScratchKey scratch;
  // Three bytes, an odd count with no terminator. readValue must give them back unchanged, with
  // nothing added or trimmed.
  scratch.setRaw(L"", L"odd", REG_SZ, "abc", 3);
  std::vector<BYTE> large(70000, 0x5a);
  // A type number outside the standard registry types, with data of 70000 bytes: both must come
  // back exactly.
  scratch.setRaw(L"", L"large", 0x4711, large.data(), static_cast<DWORD>(large.size()));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(scratch.hive(), scratch.wide().c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  // Closes the raw handle when the test ends, even when an ASSERT returns early.
  KeyHandle owner(key);

  Result<regfile::Value> odd = readValue(key, L"odd");
  ASSERT_FALSE(odd.error);
  EXPECT_EQ(odd.value, (regfile::Value{u"odd", REG_SZ, {'a', 'b', 'c'}}));
  Result<regfile::Value> big = readValue(key, L"large");
  ASSERT_FALSE(big.error);
  EXPECT_EQ(big.value.type, 0x4711u);
  EXPECT_EQ(big.value.data, std::vector<uint8_t>(large.begin(), large.end()));
  EXPECT_EQ(readValue(key, L"missing").error.code(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace zam::win::reg
