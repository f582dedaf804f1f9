/*
 * Tests the simple case mappings for single characters and for strings. Fixed characters cover
 * places where folding and lower-casing differ, and a sweep over every code point checks
 * idempotence. Whole-string cases cover toLower, foldCase and equalFold. When the system's Unicode
 * data files are present, simpleFold and simpleLower are compared in full against CaseFolding.txt
 * and UnicodeData.txt as parsed by readMapping.
 */
#include "core/casefold.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace zam {
namespace {

// c is the input, fold and lower are the expected simpleFold and simpleLower results, and what
// labels the case in failure output.
struct CharCase {
  char32_t c;
  char32_t fold;
  char32_t lower;
  const char* what;
};

// Where folding and lower-casing part ways is where a mix-up of the two
// tables, or of the Unicode statuses taken, would show.
constexpr CharCase kChars[] = {
    {U'A', U'a', U'a', "ASCII capital"},
    {U'z', U'z', U'z', "ASCII small"},
    {U'0', U'0', U'0', "digit"},
    {0x0000, 0x0000, 0x0000, "NUL"},
    {0x00C4, 0x00E4, 0x00E4, "A with diaeresis"},
    {0x00E4, 0x00E4, 0x00E4, "a with diaeresis"},
    {0x00DF, 0x00DF, 0x00DF, "sharp s has no simple mapping"},
    {0x1E9E, 0x00DF, 0x00DF, "capital sharp s (status S)"},
    {0x00B5, 0x03BC, 0x00B5, "micro sign folds to mu, has no lower case"},
    {0x0100, 0x0101, 0x0101, "first of an alternating run"},
    {0x012E, 0x012F, 0x012F, "last of an alternating run"},
    {0x012F, 0x012F, 0x012F, "small letter inside an alternating run"},
    {0x0130, 0x0130, 0x0069, "I with dot above: Turkic/full fold only, lower i"},
    {0x0131, 0x0131, 0x0131, "dotless i"},
    {0x01C5, 0x01C6, 0x01C6, "title case DZ with caron"},
    {0x0345, 0x03B9, 0x0345, "combining ypogegrammeni folds to iota"},
    {0x03A3, 0x03C3, 0x03C3, "capital sigma"},
    {0x03C3, 0x03C3, 0x03C3, "small sigma"},
    {0x03C2, 0x03C3, 0x03C2, "final sigma folds, is already lower"},
    {0x03F4, 0x03B8, 0x03B8, "capital theta symbol"},
    {0x0401, 0x0451, 0x0451, "Cyrillic IO"},
    {0x0416, 0x0436, 0x0436, "Cyrillic ZHE"},
    {0x0436, 0x0436, 0x0436, "Cyrillic zhe"},
    {0x13A0, 0x13A0, 0xAB70, "Cherokee capital: folding keeps it"},
    {0xAB70, 0x13A0, 0xAB70, "Cherokee small folds to the capital"},
    {0x13F8, 0x13F0, 0x13F8, "Cherokee small ye"},
    {0x1E9B, 0x1E61, 0x1E9B, "long s with dot above"},
    {0x1F88, 0x1F80, 0x1F80, "Greek with prosgegrammeni (status S)"},
    {0x2126, 0x03C9, 0x03C9, "Ohm sign"},
    {0x212A, U'k', U'k', "Kelvin sign"},
    {0x212B, 0x00E5, 0x00E5, "Angstrom sign"},
    {0xFF21, 0xFF41, 0xFF41, "fullwidth A"},
    {0x10400, 0x10428, 0x10428, "Deseret, beyond the BMP"},
    {0x1E900, 0x1E922, 0x1E922, "Adlam, the last cased script"},
    {0x1E943, 0x1E943, 0x1E943, "Adlam small"},
    {0x10FFFF, 0x10FFFF, 0x10FFFF, "last code point"},
    {0x110000, 0x110000, 0x110000, "beyond Unicode"},
};

TEST(CaseFold, CharacterMappings) {
  for (const CharCase& t : kChars) {
    SCOPED_TRACE(t.what);
    // Both sides are cast to uint32_t so that a failure prints numbers.
    EXPECT_EQ(static_cast<uint32_t>(simpleFold(t.c)), static_cast<uint32_t>(t.fold));
    EXPECT_EQ(static_cast<uint32_t>(simpleLower(t.c)), static_cast<uint32_t>(t.lower));
  }
}

TEST(CaseFold, FoldingIsIdempotentEverywhere) {
  // A run applied at the wrong stride maps a small letter onward to the next
  // capital, which folding that again would move once more.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    char32_t f = simpleFold(c);
    ASSERT_EQ(static_cast<uint32_t>(simpleFold(f)), static_cast<uint32_t>(f)) << std::hex << "U+" << uint32_t(c);
  }
}

// in is the input text, and lower and folded are the expected toLower and foldCase outputs.
struct TextCase {
  const char* in;
  const char* lower;
  const char* folded;
};

// Rows where the lower and folded columns differ show which table each whole-string function
// applied.
constexpr TextCase kTexts[] = {
    {"", "", ""},
    {"C:\\Program Files\\ZAM", "c:\\program files\\zam", "c:\\program files\\zam"},
    {"\xC3\x84rger \xC3\x96L", "\xC3\xA4rger \xC3\xB6l", "\xC3\xA4rger \xC3\xB6l"},     // Ärger ÖL
    {"\xCE\xA3\xCE\xB5\xCF\x82", "\xCF\x83\xCE\xB5\xCF\x82", "\xCF\x83\xCE\xB5\xCF\x83"},  // Σες
    {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",                                  // Москва
     "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
    {"\xC4\xB0stanbul", "istanbul", "\xC4\xB0stanbul"},  // İstanbul
    {"\xE2\x84\xAA", "k", "k"},                          // Kelvin sign
    {"\xF0\x90\x90\x80x", "\xF0\x90\x90\xA8x", "\xF0\x90\x90\xA8x"},  // Deseret
    {"A\xFF" "B", "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},         // malformed byte becomes U+FFFD
};

TEST(CaseFold, TextMappings) {
  for (const TextCase& t : kTexts) {
    SCOPED_TRACE(t.in);
    EXPECT_EQ(toLower(t.in), t.lower);
    EXPECT_EQ(foldCase(t.in), t.folded);
  }
}

TEST(CaseFold, EqualFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"ZAMProxyManagerSvc", "zamproxymanagersvc", true},
      {"\xC3\x84", "\xC3\xA4", true},                   // Ä ä
      {"\xCF\x82", "\xCE\xA3", true},                   // ς Σ
      {"\xCF\x82", "\xCF\x83", true},                   // ς σ
      {"\xE2\x84\xAA", "K", true},                      // Kelvin sign, K
      {"\xE2\x84\xAA", "k", true},
      {"\xC3\x9F", "\xE1\xBA\x9E", true},               // ß ẞ
      {"\xC3\x9F", "ss", false},                        // full folding only
      {"\xC4\xB0", "i", false},                         // İ folds to itself
      {"\xC4\xB1", "I", false},                         // ı
      {"\xC2\xB5", "\xCE\x9C", true},                   // µ Μ
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8", true},  // ПРИ при
      {"\xD0\x9F", "\xD0\x9E", false},                  // П О
      {"a\xC3\xA4", "A\xC3\x84", true},
      {"\xC3\xA4", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    // Each pair is checked in both orders, so equalFold must also be symmetric.
    EXPECT_EQ(equalFold(c.a, c.b), c.equal);
    EXPECT_EQ(equalFold(c.b, c.a), c.equal);
  }
}

// The committed table against the Unicode data it was generated from, when
// that data is on this machine (Debian's unicode-data).
std::ifstream openUcd(const char* name) {
#ifdef _WIN32
  // Windows builds look for the same files under a Z: drive path.
  std::string path = std::string("Z:\\usr\\share\\unicode\\") + name;
#else
  std::string path = std::string("/usr/share/unicode/") + name;
#endif
  // A missing file gives a stream that reads nothing, so readMapping then returns an empty map.
  return std::ifstream(path);
}

std::map<char32_t, char32_t> readMapping(const char* file, bool caseFolding) {
  std::map<char32_t, char32_t> mapping;
  std::ifstream in = openUcd(file);
  std::string line;
  while (std::getline(in, line)) {
    // Blank lines and comment lines in the data files are skipped.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ';');) fields.push_back(f);
    auto hex = [](const std::string& s) { return static_cast<char32_t>(std::stoul(s, nullptr, 16)); };
    if (caseFolding) {
      // Splitting on ';' leaves the leading space, hence " C" and " S". Only the common and simple
      // statuses count, matching the simple fold, so lines of any other status are ignored.
      if (fields.size() >= 3 && (fields[1] == " C" || fields[1] == " S")) mapping[hex(fields[0])] = hex(fields[2]);
    } else if (fields.size() >= 14 && !fields[13].empty()) {
      mapping[hex(fields[0])] = hex(fields[13]);
    }
  }
  return mapping;
}

TEST(CaseFold, TablesMatchUnicodeData) {
  // The test is skipped, not failed, when either file cannot be opened.
  if (!openUcd("CaseFolding.txt") || !openUcd("UnicodeData.txt")) GTEST_SKIP() << "no Unicode data on this machine";
  const auto fold = readMapping("CaseFolding.txt", true);
  const auto lower = readMapping("UnicodeData.txt", false);
  // Requiring more than 1000 entries in each map rules out a file that parsed to almost nothing.
  ASSERT_GT(fold.size(), 1000u);
  ASSERT_GT(lower.size(), 1000u);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    auto f = fold.find(c);
    auto l = lower.find(c);
    // A code point absent from a map must map to itself.
    ASSERT_EQ(uint32_t(simpleFold(c)), uint32_t(f == fold.end() ? c : f->second)) << std::hex << uint32_t(c);
    ASSERT_EQ(uint32_t(simpleLower(c)), uint32_t(l == lower.end() ? c : l->second)) << std::hex << uint32_t(c);
  }
}

}  // namespace
}  // namespace zam
