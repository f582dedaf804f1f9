#pragma once
// The run's exit status: 0 and 1 as the tool has always ended, or, for a
// removal with -msi-exit-codes, msiexec's codes, which deployment systems
// (Intune, Configuration Manager) read as success, restart or failure.

#include <string>

#include "core/options.h"

namespace zam {

// How a run ended, whatever the status that tells it.
enum class RunEnd {
  Done,             // removal complete, check clean, preview ran
  RestartRequired,  // a removal whose only traces left are deletes scheduled for the restart
  Failed,           // a trace left or unchecked, undo data not written, not elevated
  Busy,             // another run is in progress
};

// 0 for Done, 1 otherwise; a removal with -msi-exit-codes gives 0, 3010
// (ERROR_SUCCESS_REBOOT_REQUIRED), 1603 (ERROR_INSTALL_FAILURE) and 1618
// (ERROR_INSTALL_ALREADY_RUNNING). -check and -n keep 0 and 1.
int exitStatus(const Options& options, RunEnd end);

// The summary's and the log's line for `status`: "Exit status: 1", and
// msiexec's meaning after a status of its own: "Exit status: 3010 (restart
// required)".
std::string exitStatusLine(int status);

}  // namespace zam
