#pragma once
// Unicode simple case folding and simple lower-case mapping, character by
// character, from tables generated out of the Unicode Character Database
// (tools/gen_casefold.py).

#include <string>
#include <string_view>

namespace zam {

char32_t simpleFold(char32_t c);
char32_t simpleLower(char32_t c);

// Malformed UTF-8 reads as U+FFFD in all of these.

// Applies the simple lower-case mapping to each character of UTF-8 text.
std::string toLower(std::string_view text);

// Applies simple case folding to each character of UTF-8 text.
std::string foldCase(std::string_view text);

// Equality without regard to case (simple case folding).
bool equalFold(std::string_view a, std::string_view b);

}  // namespace zam
