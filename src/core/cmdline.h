#pragma once
// Command-line encoding that CommandLineToArgvW decodes back unchanged.

#include <string>
#include <string_view>
#include <vector>

namespace zam {

// One argument: "" for an empty one; quoted when it holds a space or a tab;
// backslashes before a quote (and, when quoted, at the end) are doubled and
// each quote is escaped; everything else, line feeds included, is kept.
std::string quoteArgument(std::string_view arg);

// The program name as given (in quotes when it holds a space or a tab, as the
// first word has no escapes), then each encoded argument, single spaces between.
std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args);

}  // namespace zam
