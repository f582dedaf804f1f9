#pragma once
// The machine-readable account of a run (the -report file), as JSON text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"
#include "core/needs_you.h"

namespace zam {

// The report's "schema": raised whenever a field changes meaning or goes,
// so that a collector can tell which reports it can read (a new field alone
// does not raise it). schema/report.schema.json describes this one.
inline constexpr int kReportSchema = 1;

// The report's name in a folder given as -report DIR\.
inline constexpr std::string_view kReportFileName = "ZAM_Proxy_Manager_removal_report.json";

struct RunReport {
  std::string toolVersion;  // "1.3.0+414ed9f"
  std::string computer;     // NetBIOS name; empty when it cannot be read
  std::string computerDns;  // fully qualified DNS name; empty when there is none
  std::string account;      // DOMAIN\name the run ran as; empty when it cannot be read
  std::string accountSid;   // its SID; empty when it cannot be read
  std::string mode;     // "remove", "preview" or "check"
  std::string verdict;  // "complete", "incomplete", "preview", "clean" or "traces"
  int exitStatus = 0;
  std::string started;   // ISO 8601, UTC
  std::string finished;  // ISO 8601, UTC
  std::string log;       // the log file's path; empty when it was not written
  std::string logError;  // why the log was not written, when it was not
  std::string undo;      // the undo folder; empty when the run kept none
  size_t restartPending = 0;  // deletes scheduled for the next restart
  std::vector<CheckRecord> checks;
  std::vector<ActionRecord> actions;
  std::vector<NeedsYouRecord> needsYou;  // what a rerun cannot fix, and what to do
};

// UTF-8 JSON, one object, ending with a line feed. "log", "undo", the
// computer's names and the account's are null when empty; a failed action
// carries its "error", a skipped one its "reason" when it has one.
// "needs_you" is an array, empty when nothing needs the administrator.
std::string formatReport(const RunReport& report);

}  // namespace zam
