#include "core/powershell.h"

#include <array>

namespace zam {

namespace {

// UTF-8 of the characters PowerShell's tokenizer takes as a single quote.
constexpr std::array<std::string_view, 5> kSingleQuotes = {
    "'",             // U+0027
    "\xE2\x80\x98",  // U+2018 left single quotation mark
    "\xE2\x80\x99",  // U+2019 right single quotation mark
    "\xE2\x80\x9A",  // U+201A single low-9 quotation mark
    "\xE2\x80\x9B",  // U+201B single high-reversed-9 quotation mark
};

}  // namespace

std::string powerShellLiteral(std::string_view text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    bool quoted = false;
    for (std::string_view quote : kSingleQuotes) {
      if (text.substr(i, quote.size()) == quote) {
        out.append(quote).append(quote);
        i += quote.size();
        quoted = true;
        break;
      }
    }
    if (!quoted) out += text[i++];
  }
  out += '\'';
  return out;
}

}  // namespace zam
