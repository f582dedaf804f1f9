/*
 * Finds the product's words in registry key names only where they stand as whole words, judged
 * byte by byte.
 */
#include "core/key_words.h"

namespace zam {

namespace {

bool isWordByte(char c) {
  auto b = static_cast<unsigned char>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b >= 0x80;
}

}  // namespace

bool containsWholeWords(std::string_view name, std::string_view words) {
  if (words.empty()) return false;
  // Every occurrence counts: "ZAM Proxyx ZAM Proxy" matches at its second.
  for (size_t at = name.find(words); at != std::string_view::npos; at = name.find(words, at + 1)) {
    bool startsWord = at == 0 || !isWordByte(name[at - 1]);
    size_t end = at + words.size();
    bool endsWord = end == name.size() || !isWordByte(name[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

bool isProductKeyName(std::string_view name) { return containsWholeWords(name, kProductKeyWords); }

}  // namespace zam
