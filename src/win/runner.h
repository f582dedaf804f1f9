#pragma once
// Child programs: started hidden, with the null device for unused standard
// handles, only the three standard handles inherited, each in a job object
// of its own and waited for up to a time limit, after which the child and
// every process it started are ended. Nothing is printed or logged here.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace zam::win {

// The unit of every child time limit, fixed when the executable is linked:
// a limit of S seconds is max(1, S / kChildTimeLimitDivisor) in effect. The
// product links 1; the test builds link a larger figure, so that a run in
// which every child hangs ends within a test's time.
extern const unsigned kChildTimeLimitDivisor;

struct RunSettings {
  bool hidden = true;          // STARTF_USESHOWWINDOW with SW_HIDE
  bool captureOutput = false;  // standard output to a pipe, read while the child runs
  // Seconds the child may run (divided as above); then it and all it
  // started are ended, and the error reads "timed out after N s", N being
  // the limit in effect.
  unsigned timeoutSeconds = 60;
};

// Finds the program: a bare name over the absolute PATH entries with
// PATHEXT (relative and empty entries are skipped: they name the working
// directory or a folder below it); a program in the working directory only
// when it is the very file the PATH search finds; a name with a path as
// given. Batch files are refused: cmd.exe would parse
// their arguments by other rules than our encoding's.
Result<std::string> resolveProgram(std::string_view name);

// Runs `name` with `args`. The output (when captured) is returned byte for
// byte, also together with an error; reading stops when the child ends,
// even while a process it started still holds the pipe. Errors: "exit
// status N" for a non-zero exit code, "timed out after N s", or a Win32
// error naming the program. An argument holding a NUL
// cannot be passed and is refused before anything starts.
Result<std::string> runProgram(std::string_view name, const std::vector<std::string>& args,
                               const RunSettings& settings);

// "-NoProfile -ExecutionPolicy Bypass -Command <script>"
std::vector<std::string> powerShellArguments(std::string_view script);

Error runHidden(std::string_view name, const std::vector<std::string>& args, unsigned timeoutSeconds);
Error runPowerShell(std::string_view script, unsigned timeoutSeconds);
Result<std::string> runPowerShellOutput(std::string_view script, unsigned timeoutSeconds);

}  // namespace zam::win
