#pragma once
// The texts of the undo folder beside undo.reg: restore.ps1, which puts back
// what can be put back, and deleted-files.txt, which lists what cannot.

#include <string>
#include <vector>

#include "core/actions.h"

namespace zam {

// What the removal took away outside the registry, as its records say.
struct RestoreData {
  std::string runStamp;    // the run's UTC time stamp, as the folder is named
  std::string runAccount;  // SID of the account the removal ran as (its HKEY_CURRENT_USER)
  std::vector<std::string> defenderExclusions;
  std::vector<std::string> pathEntries;
  // Recorded before their removal started and not confirmed gone since: the
  // run stopped during it, or could not tell what became of them.
  std::vector<std::string> defenderAttempted;
  std::vector<std::string> pathAttempted;
  std::vector<std::string> endedProcesses;
  std::vector<std::string> deletedServices;
  std::vector<std::string> scheduledTasks;
  std::vector<std::string> firewallRules;
};

// The targets of the actions done (outcome Done) of the kinds restore.ps1
// names, each once, in the order first done; then those of `attempted`
// (Defender exclusions and PATH entries recorded before their removal) that
// no action done names.
void collectRestoreData(const std::vector<ActionRecord>& actions, RestoreData& data,
                        const std::vector<Target>& attempted = {});

// restore.ps1: UTF-8 with a byte order mark, CRLF line ends. Every text of
// `data` stands in it as a single-quoted literal.
std::string restoreScript(const RestoreData& data);

// deleted-files.txt: UTF-8 with a byte order mark, CRLF line ends; the files
// and folders deleted, then those scheduled for deletion at the next restart,
// then (only when there are any) those whose delete had started and not
// ended when the file was written.
std::string deletedFilesText(const std::string& runStamp, const std::vector<std::string>& deleted,
                             const std::vector<std::string>& scheduled,
                             const std::vector<std::string>& underWay = {});

}  // namespace zam
