/*
 * Maps how a run ended to its exit status, and prints that status with msiexec's meaning where it
 * has one.
 */
#include "core/exit_status.h"

namespace zam {

int exitStatus(const Options& options, RunEnd end) {
  if (end == RunEnd::Done) return 0;
  // A preview, a check, or a removal without -msi-exit-codes gives 1 for every end but Done, Busy
  // included.
  if (options.mode != Mode::Remove || !options.msiExitCodes) return 1;
  switch (end) {
    case RunEnd::RestartRequired: return 3010;
    case RunEnd::Busy: return 1618;
    default: return 1603;
  }
}

std::string exitStatusLine(int status) {
  std::string line = "Exit status: " + std::to_string(status);
  switch (status) {
    case 3010: return line + " (restart required)";
    case 1603: return line + " (failed)";
    case 1618: return line + " (another run in progress)";
    default: return line;
  }
}

}  // namespace zam
