#pragma once
// Quoting text for PowerShell scripts, for every layer that writes one.

#include <string>
#include <string_view>

namespace zam {

// A PowerShell single-quoted literal that reads back as `text` exactly.
// PowerShell ends such a literal at any of ' U+2018 U+2019 U+201A U+201B;
// each is written twice, which PowerShell reads as that one character, so
// nothing in `text` can end the literal early.
std::string powerShellLiteral(std::string_view text);

}  // namespace zam
