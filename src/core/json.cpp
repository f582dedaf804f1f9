#include "core/json.h"

#include "core/text.h"

namespace zam {

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Decoding and encoding again replaces malformed bytes; the rest is unchanged.
  for (char32_t c : utf8ToCodePoints(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // An unpaired surrogate (WTF-8) as its escape: JSON text is UTF-8.
        if (c < 0x20 || (c >= 0xD800 && c <= 0xDFFF)) {
          out += "\\u";
          for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
        } else {
          out += codePointsToUtf8(std::u32string_view(&c, 1));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace zam
