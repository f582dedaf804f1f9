#pragma once
// Conversions between our UTF-8 text and the system's UTF-16.

#include <string>
#include <string_view>

namespace zam::win {

std::wstring widen(std::string_view utf8);
// Stops at the first NUL; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
std::string narrow(const wchar_t* utf16, size_t units);

}  // namespace zam::win
