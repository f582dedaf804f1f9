#pragma once
// The tool's command line: one switch, -y, parsed by the rules administrators
// know from Go-style tools (one or two dashes, -y=value, "--" ends options).

#include <string>
#include <vector>

namespace zam {

struct Options {
  bool noPause = false;  // -y
};

struct ParseOutcome {
  enum class Action { Run, Help, Error };
  Action action = Action::Run;
  Options options;
  std::string message;  // for Error: the one error line, without line feed
};

// `args` are the arguments after the program name.
ParseOutcome parseOptions(const std::vector<std::string>& args);

// "Usage of <program>:\n  -y\tdo not wait for keypress before exit\n"
std::string usageText(const std::string& program);

}  // namespace zam
