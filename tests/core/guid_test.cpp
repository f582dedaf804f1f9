/*
 * Tests the conversion between the dashed 8-4-4-4-12 text form of a code and its packed
 * 32-character form, in both directions, and the splitter that cuts text into pairs. Table tests
 * pin which inputs each direction accepts and how it rewrites them, and rejected inputs come out
 * as an empty string. A seeded random test then checks, on 5000 generated codes, that packing and
 * unpacking undo each other from either side.
 */
#include "core/guid.h"

#include <gtest/gtest.h>

#include <random>

namespace zam {
namespace {

// The packed form of kCode. The first three groups are reversed whole, so 12345678 becomes
// 87654321. The last two groups are reversed within each pair, so 1234 becomes 2143. The dashes
// are gone.
constexpr const char* kPacked = "87654321CBA90FED21436587A9CBED0F";
constexpr const char* kCode = "12345678-9ABC-DEF0-1234-56789ABCDEF0";

TEST(PackedGUID, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Packing strips any run of braces from either end, balanced or not, and drops dashes wherever
  // they stand. It then upper-cases and needs exactly 32 characters. One short or one over gives
  // an empty result, and so does a leading space, which is not trimmed.
  const Case cases[] = {
      {"12345678-9ABC-DEF0-1234-56789ABCDEF0", kPacked},
      {"{12345678-9ABC-DEF0-1234-56789ABCDEF0}", kPacked},
      {"{12345678-9abc-def0-1234-56789abcdef0}", kPacked},
      {"{{12345678-9ABC-DEF0-1234-56789ABCDEF0}}", kPacked},
      {"}{12345678-9ABC-DEF0-1234-56789ABCDEF0{}", kPacked},
      {"{12345678-9ABC-DEF0-1234-56789ABCDEF0", kPacked},
      {"12345678-9ABC-DEF0-1234-56789ABCDEF0}", kPacked},
      {"123456789ABCDEF0123456789ABCDEF0", kPacked},
      {"1234-5678-9ABC-DEF0-1234-5678-9ABC-DEF0", kPacked},
      {"-12345678-9ABC-DEF0-1234-56789ABCDEF0-", kPacked},
      {"5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60", "14E8B0D5C3A729F46B8EC2F1A9D7B306"},
      // The characters are not checked to be hexadecimal digits.
      {"ZZZZZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZZZZZZZZZ", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"},
      {"ghijklmn-opqr-stuv-wxyz-0123456789AB", "NMLKJIHGRQPOVUTSXWZY1032547698BA"},
      // A brace inside stays and counts as a character.
      {"1234{678-9ABC-DEF0-1234-56789ABCDEF0", "876{4321CBA90FED21436587A9CBED0F"},
      {"12345678-9ABC-DEF0-1234-56789ABCDEF", ""},
      {"12345678-9ABC-DEF0-1234-56789ABCDEF01", ""},
      {"", ""},
      {"{}", ""},
      {"{{}}", ""},
      {"--------", ""},
      {" 12345678-9ABC-DEF0-1234-56789ABCDEF0", ""},  // no trimming of white space when packing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(packedGUID(c.in), c.out);
  }
}

TEST(UnpackedGUID, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Unpacking trims white space at both ends, non-ASCII spaces included, but not braces or dashes.
  // It then needs exactly 32 characters. An inner space is kept and moved like any other
  // character, and lower-case input comes out upper-cased.
  const Case cases[] = {
      {kPacked, kCode},
      {"87654321cba90fed21436587a9cbed0f", kCode},
      {"  87654321CBA90FED21436587A9CBED0F  ", kCode},
      {"87654321CBA90FED21436587A9CBED0F\n", kCode},
      {"\t87654321CBA90FED21436587A9CBED0F\r\n", kCode},
      {"\xC2\xA0" "87654321CBA90FED21436587A9CBED0F\xE3\x80\x80", kCode},  // no-break and ideographic space
      {"14E8B0D5C3A729F46B8EC2F1A9D7B306", "5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60"},
      {"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", "ZZZZZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZZZZZZZZZ"},
      {"{87654321CBA90FED21436587A9CBED0F}", ""},
      {"87654321-CBA9-0FED-2143-6587A9CBED0F", ""},
      {"87654321CBA90FED21436587A9CBED0", ""},
      {"87654321CBA90FED21436587A9CBED0F0", ""},
      {"8765432 CBA90FED21436587A9CBED0F", " 2345678-9ABC-DEF0-1234-56789ABCDEF0"},  // inner space stays
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unpackedGUID(c.in), c.out);
  }
}

TEST(SplitPairs, Table) {
  struct Case {
    const char* in;
    std::vector<std::string> out;
  };
  // Cuts the text into two-character groups from the left; empty text gives no groups.
  const Case cases[] = {
      {"", {}},
      {"12", {"12"}},
      {"1234", {"12", "34"}},
      {"56789ABCDEF0", {"56", "78", "9A", "BC", "DE", "F0"}},
      {"123", {"12", "3"}},  // an odd last character is kept alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(splitPairs(c.in), c.out);
  }
}

TEST(PackedGUID, RoundTripsRandomCodes) {
  // The fixed seed makes every run produce the same 5000 codes, so a failing code can be seen
  // again.
  std::mt19937 rng(20250131);
  // Both letter cases are mixed in so that the upper-casing done by both conversions is exercised;
  // pick spans the 22 indexes 0 to 21.
  const char digits[] = "0123456789abcdefABCDEF";
  std::uniform_int_distribution<int> pick(0, 21);
  // The conversions return upper case, so the expected values are upper-cased the same way, for
  // the six letters a to f only.
  auto upper = [](std::string s) {
    for (char& c : s) c = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    return s;
  };
  for (int n = 0; n < 5000; ++n) {
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += digits[pick(rng)];
    SCOPED_TRACE(hex);

    // From the packed side: unpack, then pack again.
    std::string code = unpackedGUID(hex);
    ASSERT_EQ(code.size(), 36u);
    EXPECT_EQ(code[8], '-');
    EXPECT_EQ(code[13], '-');
    EXPECT_EQ(code[18], '-');
    EXPECT_EQ(code[23], '-');
    EXPECT_EQ(packedGUID(code), upper(hex));
    EXPECT_EQ(packedGUID("{" + code + "}"), upper(hex));

    // From the text side: pack the 8-4-4-4-12 form, then unpack.
    std::string text = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                       hex.substr(16, 4) + "-" + hex.substr(20);
    std::string packed = packedGUID(text);
    ASSERT_EQ(packed.size(), 32u);
    EXPECT_NE(packed, upper(hex)) << "packing must move digits";
    EXPECT_EQ(unpackedGUID(packed), upper(text));
  }
}

}  // namespace
}  // namespace zam
