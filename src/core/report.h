#pragma once
// The machine-readable account of a run (the -report file), as JSON text.

#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"

namespace zam {

// The report's name in a folder given as -report DIR\.
inline constexpr std::string_view kReportFileName = "ZAM_Proxy_Manager_removal_report.json";

struct RunReport {
  std::string mode;     // "remove", "preview" or "check"
  std::string verdict;  // "complete", "incomplete", "preview", "clean" or "traces"
  int exitStatus = 0;
  std::string started;   // ISO 8601, UTC
  std::string finished;  // ISO 8601, UTC
  std::string log;       // the log file's path; empty when it was not written
  std::string logError;  // why the log was not written, when it was not
  std::string undo;      // the undo folder; empty when the run kept none
  std::vector<CheckRecord> checks;
  std::vector<ActionRecord> actions;
};

// UTF-8 JSON, one object, ending with a line feed. "log" and "undo" are null
// when empty; a failed action carries its "error", a skipped one its
// "reason" when it has one.
std::string formatReport(const RunReport& report);

}  // namespace zam
