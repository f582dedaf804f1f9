#include "core/cmdline.h"

namespace zam {

namespace {

bool holdsBlank(std::string_view text) { return text.find_first_of(" \t") != std::string_view::npos; }

}  // namespace

std::string quoteArgument(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  const bool quoted = holdsBlank(arg);

  std::string out;
  out.reserve(arg.size() + 2);
  if (quoted) out += '"';
  // Backslashes are literal unless a quote follows them, so a run of them is
  // held back until we know what comes next.
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, trailing backslashes would escape it.
  out.append(quoted ? 2 * backslashes : backslashes, '\\');
  if (quoted) out += '"';
  return out;
}

std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args) {
  // The first word is read by simpler rules than the rest: everything up to
  // the next blank, or between the first two quotes, with no escapes. A
  // program path with a blank must therefore be quoted, or the child would
  // see its arguments shifted; a file name cannot hold a quote.
  std::string line;
  if (holdsBlank(program)) {
    line += '"';
    line += program;
    line += '"';
  } else {
    line += program;
  }
  for (const std::string& arg : args) {
    line += ' ';
    line += quoteArgument(arg);
  }
  return line;
}

}  // namespace zam
