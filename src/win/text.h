#pragma once
// Conversions between our text (WTF-8, see core/text.h) and the system's
// UTF-16: lossless both ways, so a name read from the system opens, deletes
// and checks the very thing it named.

#include <string>
#include <string_view>

namespace zam::win {

std::wstring widen(std::string_view utf8);
// Stops at the first NUL; unpaired surrogates are kept.
std::string narrow(std::wstring_view utf16);
std::string narrow(const wchar_t* utf16, size_t units);

}  // namespace zam::win
