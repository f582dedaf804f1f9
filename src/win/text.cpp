/*
 * Converts between our byte text and Windows wide strings by delegating to the core UTF-16
 * routines and copying code units across.
 */
#include "win/text.h"

#include "core/text.h"

namespace zam::win {

// This equality is what lets narrow reinterpret wchar_t data as char16_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::wstring widen(std::string_view utf8) {
  std::u16string u = utf8ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view utf16) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

std::string narrow(const wchar_t* utf16, size_t units) { return narrow(std::wstring_view(utf16, units)); }

}  // namespace zam::win
