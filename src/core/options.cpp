#include "core/options.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/text.h"

namespace zam {

namespace {

struct PrintRange {
  char32_t first;
  char32_t last;
};

#include "core/printable_table.inc"

bool isPrintable(char32_t c) {
  auto it = std::upper_bound(std::begin(kPrintRanges), std::end(kPrintRanges), c,
                             [](char32_t value, const PrintRange& r) { return value < r.first; });
  return it != std::begin(kPrintRanges) && c <= (--it)->last;
}

void appendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Go's %q: double quotes around the text, with quote and backslash escaped,
// unprintable characters as escapes and each byte of malformed UTF-8 as \xNN,
// so the message shows exactly what was typed.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 0;
    std::string_view piece = text.substr(i, length);
    std::u32string cps = utf8ToCodePoints(piece);
    // Well formed when the bytes decode to one code point that encodes back
    // to the same bytes; otherwise only the lead byte is consumed.
    if (length == 0 || piece.size() != length || cps.size() != 1 || codePointsToUtf8(cps) != piece) {
      out += "\\x";
      appendHex(out, lead, 2);
      ++i;
      continue;
    }
    i += length;
    char32_t c = cps[0];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      out += piece;
    } else if (c == '\a') {
      out += "\\a";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\v') {
      out += "\\v";
    } else if (c < ' ' || c == 0x7F) {
      out += "\\x";
      appendHex(out, c, 2);
    } else if (c < 0x10000) {
      out += "\\u";
      appendHex(out, c, 4);
    } else {
      out += "\\U";
      appendHex(out, c, 8);
    }
  }
  return out + "\"";
}

bool parseBool(std::string_view text, bool& value) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    value = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    value = false;
    return true;
  }
  return false;
}

ParseOutcome failure(std::string message) {
  ParseOutcome outcome;
  outcome.action = ParseOutcome::Action::Error;
  outcome.message = std::move(message);
  return outcome;
}

}  // namespace

ParseOutcome parseOptions(const std::vector<std::string>& args) {
  ParseOutcome outcome;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;  // a word or a lone "-" ends the options
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failure("bad flag syntax: " + arg);

    bool hasValue = false;
    std::string_view value;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    if (name != "y") {
      if (name == "h" || name == "help") {
        outcome.action = ParseOutcome::Action::Help;
        return outcome;
      }
      return failure("flag provided but not defined: -" + std::string(name));
    }
    bool on = true;
    if (hasValue && !parseBool(value, on)) {
      return failure("invalid boolean value " + quote(value) + " for -y: parse error");
    }
    outcome.options.noPause = on;
  }
  return outcome;
}

std::string usageText(const std::string& program) {
  return "Usage of " + program + ":\n  -y\tdo not wait for keypress before exit\n";
}

}  // namespace zam
