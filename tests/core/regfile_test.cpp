/*
 * Checks how registry keys and values are written as .reg text. valueText runs one value through
 * section and strips the key line and the closing blank line, so each case compares only that
 * value's lines. The tables fix when a value gets a readable form (quoted string, dword) and when
 * it falls back to hex(type) so its exact bytes survive, how long hex is wrapped, how names
 * holding line breaks move to ';'-prefixed raw lines, and that utf16leFile puts a byte-order mark
 * first.
 */
#include "core/regfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace zam::regfile {
namespace {

// Each int is cast to uint8_t, so a value outside 0..255 would wrap modulo 256; the tests pass
// only byte values.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// UTF-16LE bytes of `text`, with `nuls` NUL units after it.
std::vector<uint8_t> utf16(std::u16string_view text, int nuls = 1) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    // Low byte first, then high byte, as UTF-16LE requires: u'A' (0x0041) gives 41,00.
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  // Each NUL unit adds two zero bytes, so the default of 1 gives a normally terminated string and
  // 0 or 2 give the odd sizes some cases need.
  for (int i = 0; i < nuls; ++i) out.insert(out.end(), {0, 0});
  return out;
}

// The line(s) a key holding just `value` gets, without "[path]" and the blank line.
std::string valueText(const Value& value) {
  // The key path K is arbitrary; section emits "[path]\r\n", the value lines, then a blank "\r\n".
  std::u16string text = section({u"HKEY_LOCAL_MACHINE\\K", {value}});
  const std::u16string head = u"[HKEY_LOCAL_MACHINE\\K]\r\n";
  // EXPECT rather than ASSERT, so a wrong frame is reported and the value lines are still returned
  // for the case's own comparison.
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - 2), u"\r\n");
  // Drops the head and the two characters of the final blank line; the value line keeps its own
  // CRLF, which every expected line includes.
  return utf16ToUtf8(text.substr(head.size(), text.size() - head.size() - 2));
}

TEST(RegFileValue, EachTypeInTheFormThatGivesItsBytesBack) {
  struct Case {
    Value value;
    std::string line;
    const char* what;
  };
  // In these cases a string is written as quoted text when its bytes are its units plus exactly
  // one NUL and hold no line break, control character or lone surrogate, and as hex(1) otherwise,
  // so the bytes come back unchanged. A dword is written as dword: only with exactly four bytes,
  // read little-endian (ef,be,ad,de gives deadbeef). Types with no named form use hex(N), with N
  // in lowercase hex and no leading zeros, as in hex(b).
  const Case cases[] = {
      {{u"Name", kSz, utf16(u"text")}, "\"Name\"=\"text\"\r\n", "plain string"},
      {{u"", kSz, utf16(u"default")}, "@=\"default\"\r\n", "default value"},
      {{u"@", kSz, utf16(u"at")}, "\"@\"=\"at\"\r\n", "a value named @ is not the default"},
      {{u"q\"b\\s", kSz, utf16(u"C:\\dir\\\"x\"")}, "\"q\\\"b\\\\s\"=\"C:\\\\dir\\\\\\\"x\\\"\"\r\n",
       "quotes and backslashes escaped in name and data"},
      {{u"eq=;#[x]", kSz, utf16(u"v")}, "\"eq=;#[x]\"=\"v\"\r\n", "other punctuation as it is"},
      {{u"\u00DCml \u65E5", kSz, utf16(u"\u2713 \U0001D11E")}, "\"\u00DCml \u65E5\"=\"\u2713 \U0001D11E\"\r\n",
       "non-ASCII text and surrogate pairs as text"},
      {{u"e", kSz, utf16(u"")}, "\"e\"=\"\"\r\n", "empty string with its NUL"},
      {{u"e", kSz, {}}, "\"e\"=hex(1):\r\n", "no bytes at all"},
      {{u"s", kSz, utf16(u"ab", 0)}, "\"s\"=hex(1):61,00,62,00\r\n", "no terminator"},
      {{u"s", kSz, utf16(u"ab", 2)}, "\"s\"=hex(1):61,00,62,00,00,00,00,00\r\n", "two terminators"},
      {{u"s", kSz, bytes({0x61, 0, 0, 0, 0x62, 0, 0, 0})}, "\"s\"=hex(1):61,00,00,00,62,00,00,00\r\n",
       "embedded NUL"},
      {{u"s", kSz, bytes({0x61, 0, 0})}, "\"s\"=hex(1):61,00,00\r\n", "odd size"},
      {{u"s", kSz, utf16(u"a\r\nb")}, "\"s\"=hex(1):61,00,0d,00,0a,00,62,00,00,00\r\n", "line break"},
      {{u"s", kSz, utf16(u"a\tb")}, "\"s\"=hex(1):61,00,09,00,62,00,00,00\r\n", "control character"},
      {{u"s", kSz, utf16(std::u16string(1, char16_t(0xD800)))}, "\"s\"=hex(1):00,d8,00,00\r\n", "lone surrogate"},
      {{u"x", kExpandSz, utf16(u"%A%")}, "\"x\"=hex(2):25,00,41,00,25,00,00,00\r\n", "expandable string"},
      {{u"m", kMultiSz, utf16(std::u16string_view(u"a\0b", 3), 2)}, "\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n", "multi-string"},
      {{u"d", kDword, bytes({0x2a, 0, 0, 0})}, "\"d\"=dword:0000002a\r\n", "dword"},
      {{u"d", kDword, bytes({0xef, 0xbe, 0xad, 0xde})}, "\"d\"=dword:deadbeef\r\n", "dword, little-endian"},
      {{u"d", kDword, bytes({1, 2, 3})}, "\"d\"=hex(4):01,02,03\r\n", "dword of three bytes"},
      {{u"d", kDword, bytes({1, 2, 3, 4, 5, 6, 7, 8})}, "\"d\"=hex(4):01,02,03,04,05,06,07,08\r\n",
       "dword of eight bytes"},
      {{u"q", kQword, bytes({1, 2, 3, 4, 5, 6, 7, 8})}, "\"q\"=hex(b):01,02,03,04,05,06,07,08\r\n", "qword"},
      {{u"b", kBinary, bytes({0, 0xff})}, "\"b\"=hex:00,ff\r\n", "binary"},
      {{u"b", kBinary, {}}, "\"b\"=hex:\r\n", "empty binary"},
      {{u"n", kNone, bytes({7})}, "\"n\"=hex(0):07\r\n", "REG_NONE"},
      {{u"t", 0x12345678, bytes({1})}, "\"t\"=hex(12345678):01\r\n", "a type without a name"},
      {{u"t", 0xffff0000, {}}, "\"t\"=hex(ffff0000):\r\n", "the highest types"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(valueText(c.value), c.line);
  }
}

TEST(RegFileValue, LongHexBreaksLikeRegedit) {
  // As regedit and reg export break it: after the comma that brings a line
  // to 77 characters, going on after two spaces.
  std::vector<uint8_t> data;
  // The bytes run from 00 to 3b; the expected text splits them into lines of 21, 25 and 14 bytes.
  // Each broken line ends in a comma and a backslash, and the last byte has no comma.
  for (int i = 0; i < 60; ++i) data.push_back(static_cast<uint8_t>(i));
  std::string text = valueText({u"longline", kBinary, data});
  EXPECT_EQ(text,
            "\"longline\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,\\\r\n"
            "  15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,\\\r\n"
            "  2e,2f,30,31,32,33,34,35,36,37,38,39,3a,3b\r\n");
}

TEST(RegFileSection, KeyLineValuesAndBlankLine) {
  // The ']' inside the path is written as it is, with no escaping.
  Key key{u"HKEY_USERS\\S-1-5-21-1\\Software\\br]acket \u00E9",
          {{u"", kSz, utf16(u"d")}, {u"n", kDword, bytes({1, 0, 0, 0})}}};
  // The default value (empty name) comes out as @, and the values keep the order they were given
  // in.
  EXPECT_EQ(utf16ToUtf8(section(key)),
            "[HKEY_USERS\\S-1-5-21-1\\Software\\br]acket \u00E9]\r\n"
            "@=\"d\"\r\n"
            "\"n\"=dword:00000001\r\n"
            "\r\n");
  // A key with no values still gets its header line and the blank line.
  EXPECT_EQ(utf16ToUtf8(section({u"HKEY_CLASSES_ROOT\\Empty", {}})), "[HKEY_CLASSES_ROOT\\Empty]\r\n\r\n");
  EXPECT_EQ(utf16ToUtf8(header()), "Windows Registry Editor Version 5.00\r\n\r\n");
}

TEST(RegFileSection, NamesWithLineBreaksGoToRawLines) {
  // A value whose name holds a line break: the other values as usual, that
  // one as a comment line reg import skips.
  Key key{u"HKEY_CURRENT_USER\\A", {{u"ok", kSz, utf16(u"1")}, {u"x\ny", kSz, utf16(u"A")}}};
  // Values without a line break stay ordinary lines. The other one follows a comment line that
  // gives the reason, on a ';zam-raw-value:' line whose colon-separated hex fields hold the key
  // path, the name, the type as eight hex digits and the data.
  EXPECT_EQ(utf16ToUtf8(section(key)),
            "[HKEY_CURRENT_USER\\A]\r\n"
            "\"ok\"=\"1\"\r\n"
            "; reg import cannot read the next value's name (it holds a line break): restore.ps1 puts it back\r\n"
            ";zam-raw-value:0048004b00450059005f00430055005200520045004e0054005f0055005300450052005c0041:"
            "0078000a0079:00000001:41000000\r\n"
            "\r\n");

  // A key whose path holds one: the key and each of its values in raw lines.
  Key odd{u"HKEY_CURRENT_USER\\\r", {{u"", kBinary, bytes({0xab})}}};
  // When the path itself cannot be written, no "[path]" line appears. There is a raw-key line,
  // then one raw-value line per value, and the empty default name leaves an empty field between
  // two colons.
  EXPECT_EQ(utf16ToUtf8(section(odd)),
            "; reg import cannot read this key's path (it holds a line break): restore.ps1 puts it back\r\n"
            ";zam-raw-key:0048004b00450059005f00430055005200520045004e0054005f0055005300450052005c000d\r\n"
            ";zam-raw-value:0048004b00450059005f00430055005200520045004e0054005f0055005300450052005c000d::"
            "00000003:ab\r\n"
            "\r\n");
}

TEST(RegFileName, OnlyLineBreaksCannotBeWritten) {
  // Only CR or LF make a name unwritable; an empty name, tabs, quotes, backslashes, ']' and a lone
  // low surrogate are all accepted.
  EXPECT_TRUE(writableName(u""));
  EXPECT_TRUE(writableName(u"tab\there \"quoted\" \\ ]"));
  EXPECT_TRUE(writableName(std::u16string(1, char16_t(0xDC00))));
  EXPECT_FALSE(writableName(u"a\nb"));
  EXPECT_FALSE(writableName(u"a\r"));
}

TEST(RegFileBytes, Utf16LittleEndianWithByteOrderMark) {
  // The byte-order mark FF FE comes first, then each UTF-16 unit low byte first. Six units (the
  // pair counts as two) make 12 bytes, 14 in all; the length is given so that the embedded zero
  // bytes are kept.
  EXPECT_EQ(utf16leFile(u"A\u00E9\U0001D11E\r\n"),
            std::string("\xFF\xFE" "A\0\xE9\0\x34\xD8\x1E\xDD\r\0\n\0", 14));
  // Empty text still gets the byte-order mark.
  EXPECT_EQ(utf16leFile(u""), "\xFF\xFE");
}

}  // namespace
}  // namespace zam::regfile
