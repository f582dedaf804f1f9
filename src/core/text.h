#pragma once
// UTF-8 / UTF-16 conversion and the few text helpers every layer shares.

#include <string>
#include <string_view>
#include <vector>

namespace zam {

// UTF-16 to UTF-8, stopping at the first NUL; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// Decodes UTF-8 into code points (malformed bytes become U+FFFD) and back.
std::u32string utf8ToCodePoints(std::string_view text);
std::string codePointsToUtf8(std::u32string_view text);

// Unicode White_Space property.
bool isUnicodeSpace(char32_t c);

// A character that shows as itself: a letter, mark, number, punctuation,
// symbol, or the ASCII space (tools/gen_printable.py makes the table).
bool isPrintable(char32_t c);

// Removes leading and trailing Unicode white space (CR and LF included).
std::string trimSpace(std::string_view text);

// Splits at every occurrence of `sep`; an empty text gives one empty piece.
std::vector<std::string> split(std::string_view text, char sep);

bool contains(std::string_view text, std::string_view part);
bool startsWith(std::string_view text, std::string_view prefix);

// Replaces every occurrence of `from` (not empty) by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace zam
