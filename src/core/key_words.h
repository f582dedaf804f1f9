#pragma once
// Which registry key names carry the product's words: the sweep's rule.

#include <string_view>

namespace zam {

// The first two words of the product's name; its own keys carry them.
inline constexpr std::string_view kProductKeyWords = "ZAM Proxy";

// `words` occurs in `name` (letter case as given) as whole words: not right
// after an ASCII letter or digit, and followed by the end of the name or by a
// character that is neither. Every byte of a non-ASCII character counts as a
// letter, so this never matches where a plain substring test would not.
bool containsWholeWords(std::string_view name, std::string_view words);

// containsWholeWords(name, kProductKeyWords).
bool isProductKeyName(std::string_view name);

}  // namespace zam
