#pragma once
// The run: banner, the work of the mode asked for (the nine stages of the
// removal, their preview, or the checks alone), summary and report.

#include <memory>
#include <string>

#include "core/exit_status.h"
#include "core/options.h"
#include "sink/logger.h"

namespace zam {
class UserHives;

class Remover {
 public:
  Remover(Options options, std::unique_ptr<Logger> logger);

  // The whole run in its mode; the exit status: 0 when the machine is clean
  // (removal complete, check clean) or for a preview, 1 otherwise, or
  // msiexec's codes for a removal with -msi-exit-codes (exitStatus).
  int Run();

  std::unique_ptr<Logger> log;

 private:
  void printBanner(std::string_view title);
  // The verdict line, what the restart will finish, the exit status, where
  // log, undo data and report are.
  void printSummary(std::string_view verdictLine, int status, std::string_view reportLine);
  void remove(const UserHives& users);
  void preview(const UserHives& users);
  void check(const UserHives& users);
  // The log's last lines, report and summary for the verdict; the exit
  // status, the same in all three.
  int finish(std::string_view verdict, std::string_view verdictLine, RunEnd end);
  // Writes the -report file, if asked for; the summary's line about it.
  std::string writeReport(std::string_view verdict, int status);

  // -log or -report inside a folder the removal deletes: each said, true
  // when any is.
  bool refusePlaces();
  // The run stops before stage 1, having changed nothing: its log goes
  // beside the removal's (….stopped.log), never over it.
  int stop(std::string_view verdictLine);
  // The removal's log, once the run is sure to start changing things.
  void openLog(bool stopped);

  Options options_;
  std::string started_;  // ISO 8601, UTC
  std::string undoFolder_;
  std::string reportRefused_;  // why the report is not written where -report says
  bool logRefused_ = false;
};

// The Remover for `options`, with its log where they ask for it: a
// removal's is opened by the run itself, once it starts changing things.
std::unique_ptr<Remover> New(const Options& options);

// The log's name in the temporary folder (or in a folder given as -log
// DIR\) for `mode`.
std::string defaultLogName(Mode mode);

// The log a run that stopped before it changed anything writes instead of
// `logPath`: "x.log" gives "x.stopped.log".
std::string stoppedLogPath(std::string_view logPath);

}  // namespace zam
