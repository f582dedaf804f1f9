#pragma once
// UTF-8 / UTF-16 conversion and the few text helpers every layer shares.

#include <string>
#include <string_view>
#include <vector>

namespace zam {

// Our text is WTF-8: UTF-8 that also encodes an unpaired surrogate (as the
// three bytes UTF-8 would give it), so that every name the system gives,
// which may hold one, goes back to it unchanged.

// UTF-16 to WTF-8, stopping at the first NUL; lossless.
std::string utf16ToUtf8(std::u16string_view text);

// WTF-8 to UTF-16; other malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// Decodes WTF-8 into code points (an unpaired surrogate is one; other
// malformed bytes become U+FFFD) and back (beyond U+10FFFF becomes U+FFFD).
std::u32string utf8ToCodePoints(std::string_view text);
std::string codePointsToUtf8(std::u32string_view text);

// The one way text we did not write ourselves (names, values, a child's
// output) is shown on the console, in the log and in the report: on one
// line, readable and unambiguous. C0 controls and DEL become \r, \n, \t,
// \a, \b, \v, \f or \xNN; C1 controls, U+2028, U+2029 and unpaired
// surrogates \uNNNN; a byte that is no UTF-8 \xNN (80 to FF). Everything
// else is kept as it is.
std::string shownText(std::string_view text);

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
