/*
 * Converts between UTF-16, WTF-8 bytes and code points, and holds the shared text helpers. Every
 * decoder goes through decodeUtf8, which turns each malformed byte into one U+FFFD and moves on by
 * one byte. Every encoder goes through appendUtf8. trimSpace and shownText decode again over the
 * original bytes, so what they keep is copied rather than re-encoded. isPrintable searches the
 * generated range table.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zam {

namespace {

// One closed range [first, last] of printable code points; isPrintable's binary search needs the
// table sorted by first.
struct PrintRange {
  char32_t first;
  char32_t last;
};

#include "core/printable_table.inc"


constexpr char32_t kReplacement = 0xFFFD;

// Writes c as one to four bytes chosen by its size, with no surrogate check, so an unpaired
// surrogate comes out as three bytes. Example: U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6) then 0xA9
// (0x80 | 0xE9 & 0x3F).
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at `i`, advancing it; malformed input gives U+FFFD
// and consumes one byte, so decoding always makes progress.
char32_t decodeUtf8(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t c = 0, min = 0;
  // min rejects overlong forms: 0xC0 0x80 decodes to 0, which is below 0x80, so it gives U+FFFD.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // A surrogate encoded on its own is WTF-8: how we carry the unpaired
  // surrogates the system allows in its names.
  if (c < min || c > 0x10FFFF) {
    ++i;
    return kReplacement;
  }
  i += len;
  return c;
}

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c == 0) break;
    // A high surrogate followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      }
    }
    // An unpaired surrogate stays what it is (WTF-8), so the name goes back
    // to the system unchanged.
    appendUtf8(out, c);
  }
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = decodeUtf8(text, i);
    // Beyond the BMP the code point is split again into a pair (0x1F600 gives D83D DE00). An
    // unpaired surrogate decoded from WTF-8 is below 0x10000, so it goes out as the single unit it
    // came as.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::u32string utf8ToCodePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out += decodeUtf8(text, i);
  return out;
}

std::string codePointsToUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) appendUtf8(out, c > 0x10FFFF ? kReplacement : c);
  return out;
}

bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string trimSpace(std::string_view text) {
  std::u32string cps = utf8ToCodePoints(text);
  size_t b = 0, e = cps.size();
  while (b < e && isUnicodeSpace(cps[b])) ++b;
  while (e > b && isUnicodeSpace(cps[e - 1])) --e;
  // Work on the original bytes so that nothing inside is re-encoded.
  size_t lead = 0, trail = 0;
  // decodeUtf8 consumes the same bytes here as in utf8ToCodePoints, so counting b code points from
  // the start lands on the byte where the kept text begins.
  for (size_t i = 0, n = 0; i < text.size() && n < b; ++n) {
    decodeUtf8(text, i);
    lead = i;
  }
  // An empty text, or one that is all white space, gives an empty string.
  if (b == e) return {};
  size_t i = lead;
  for (size_t n = b; n < e; ++n) decodeUtf8(text, i);
  trail = i;
  return std::string(text.substr(lead, trail - lead));
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      // The last piece, after the final separator: "a,b," gives "a", "b" and "".
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at the same place forever.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  // Matches are taken left to right without overlap: "aaa" with from "aa" gives to followed by
  // "a".
  for (size_t pos; (pos = text.find(from, start)) != std::string_view::npos; start = pos + from.size()) {
    out.append(text.substr(start, pos - start)).append(to);
  }
  out.append(text.substr(start));
  return out;
}

namespace {

void appendHex(std::string& out, uint32_t value, int digits, const char* hex) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

}  // namespace

std::string shownText(std::string_view text) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = decodeUtf8(text, i);
    // A real U+FFFD decodes from its own three bytes and is kept. Only a U+FFFD made from a single
    // bad byte is shown as that byte, and the next round starts at the byte after it.
    if (c == kReplacement && text.substr(start, i - start) != "\xEF\xBF\xBD") {
      // A byte that is no UTF-8 at all (a child's output in another code page).
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[start]), 2, kLower);
      continue;
    }
    switch (c) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      appendHex(out, c, 2, kLower);
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || isSurrogate(c)) {
      out += "\\u";
      appendHex(out, c, 4, kUpper);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

bool isPrintable(char32_t c) {
  // Finds the first range that starts after c; the range before it is the only one that can hold
  // c, and a c below every range gives false.
  auto it = std::upper_bound(std::begin(kPrintRanges), std::end(kPrintRanges), c,
                             [](char32_t value, const PrintRange& r) { return value < r.first; });
  return it != std::begin(kPrintRanges) && c <= (--it)->last;
}

}  // namespace zam
