#pragma once
// Building PowerShell script text for the stages.

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/powershell.h"  // powerShellLiteral

namespace zam {

// Replaces each "%s" of `scriptTemplate`, in order of appearance, with the
// next of `values` as plain text; nothing else changes. A "%s" without a
// value left stays as it is.
std::string fillTemplate(std::string_view scriptTemplate, std::initializer_list<std::string_view> values);

// True when `text` can stand inside a single-quoted -like pattern as plain
// text: ASCII without quotes, wildcard characters or the escape character.
constexpr bool isPlainPatternText(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (c == '\'' || c == '*' || c == '?' || c == '[' || c == ']' || c == '`') return false;
  }
  return true;
}

// The one -like pattern of the product's traces, quoted: '*ZAM Proxy
// Manager*', the name anywhere, without regard to case. Every script that
// matches by name is built with it.
std::string productPattern();

// A read-only query around `expression` (which gives strings): it prints
// how many there are, then each on a line of its own, the form
// readCountedList (core/script_answer.h) takes. Any error ends it with a
// non-zero exit status instead of a short list.
std::string countedListScript(std::string_view expression);

}  // namespace zam
