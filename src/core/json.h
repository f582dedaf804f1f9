#pragma once
// The little JSON the report needs: strings escaped as RFC 8259 requires.

#include <string>
#include <string_view>

namespace zam {

// `text` (UTF-8) as a JSON string literal, quotes included: quote, backslash
// and every control character escaped, an unpaired surrogate (WTF-8) as
// its \u escape, everything else kept as UTF-8; malformed UTF-8 becomes
// U+FFFD, so the result is always valid UTF-8 JSON.
std::string jsonString(std::string_view text);

}  // namespace zam
