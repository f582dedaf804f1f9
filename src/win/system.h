#pragma once
// The process's surroundings: environment, folders, console, clock, token.

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/timefmt.h"

namespace zam::win {

// The variable's value; unset reads as "". Names match without regard to case.
std::string getEnv(std::string_view name);

// `text` with every %NAME% reference to a set variable replaced by its value
// (ExpandEnvironmentStrings); references to unset ones stay as written.
Result<std::string> expandEnvironment(std::string_view text);

// The user's temporary folder as the system reports it, in full whatever its
// length, without the trailing backslash unless it is a drive root such as
// C:\. An error when the system gives none, or when the variable it takes
// the folder from (TMP, else TEMP, else USERPROFILE) is not a full path: the
// system resolves that against the current folder.
Result<std::string> tempFolder();

Result<std::string> executablePath();

// The computer's NetBIOS name (GetComputerNameExW, ComputerNameNetBIOS).
Result<std::string> computerName();
// Its fully qualified DNS name (ComputerNameDnsFullyQualified): the host
// name and the primary DNS suffix; "" on a machine without one.
Result<std::string> computerDnsName();
Result<std::string> currentDirectory();

// Standard output / error: UTF-16 through the console when it is one,
// otherwise the UTF-8 bytes as they are. Errors are ignored.
void writeStdout(std::string_view utf8);
void writeStderr(std::string_view utf8);

// Reads standard input through a 4096-byte buffer until a line feed, the end
// of input or a failure; what was read is dropped.
void readLine();

void sleepSeconds(unsigned seconds);

LocalTime localNow();
// The current time in UTC (offset zero, no zone abbreviation).
LocalTime utcNow();

// The process token is elevated (TokenElevation, exactly 4 bytes, non-zero).
bool isElevated();

// ShellExecuteW "runas" on our own executable with `parameters` (a command
// line without the program name), same working directory; a result above 32
// is success.
Error relaunchElevated(std::string_view parameters);

}  // namespace zam::win
