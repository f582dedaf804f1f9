#pragma once
// The tool's command line, parsed by the rules administrators know from
// Go-style tools: one or two dashes, -name=value, a value option's value as
// the next argument, "--" ends the options. A destructive tool must not
// start on a mistyped command line: any word left over is an error.

#include <string>
#include <vector>

namespace zam {

enum class Mode {
  Remove,   // the removal run
  Preview,  // -n: list what the removal would act on, change nothing
  Check,    // -check: the verification checks alone, read-only
};

struct Options {
  bool noPause = false;  // -y
  Mode mode = Mode::Remove;
  std::string reportPath;  // -report FILE: also write a JSON report there
  std::string logPath;     // -log FILE: the log there instead of the default place
  std::string backupDir;   // -backup DIR: the undo data below DIR
  bool noBackup = false;   // -no-backup: remove without keeping undo data
  // -msi-exit-codes: the removal ends with msiexec's statuses (0, 3010,
  // 1603, 1618) instead of 0 and 1, for deployment systems that read them.
  bool msiExitCodes = false;
};

struct ParseOutcome {
  // Version: -version, print the tool's version and exit 0.
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  Options options;
  std::string message;  // for Error: the one error line, without line feed
};

// `args` are the arguments after the program name.
ParseOutcome parseOptions(const std::vector<std::string>& args);

// "Usage of <program>:\n" and one entry per option, sorted by name, in the
// layout of Go's flag package.
std::string usageText(const std::string& program);

// The options as arguments for another start of the tool (the elevated
// one), -y left out: that window must stay open for its reader.
std::vector<std::string> relaunchArguments(const Options& options);

}  // namespace zam
