/*
 * Runs the tool once in the mode asked for. Run prints the banner and, for a removal, first checks
 * that the log and report lie outside the folders the removal deletes and creates the undo
 * journal. It then loads every user's registry through UserHives for the mode's stages and ends in
 * finish, which writes the log's closing lines, the report and the summary. The Logger is shared
 * by all of them: stages record failures, restart-scheduled files and needs-you records in it, and
 * finish, printSummary and writeReport read them back. A removal's log stays deferred until
 * openLog, so a run that stops early writes a separate .stopped.log instead.
 */
#include "run/remover.h"

#include <string>

#include "core/casefold.h"
#include "core/needs_you.h"
#include "core/profile.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "run/version.h"
#include "sink/report.h"
#include "sink/undo.h"
#include "stages/defender.h"
#include "stages/files.h"
#include "stages/firewall_tasks.h"
#include "stages/installer_purge.h"
#include "stages/processes.h"
#include "stages/registry_sweep.h"
#include "stages/services.h"
#include "stages/system_path.h"
#include "stages/user_hives.h"
#include "stages/verification.h"
#include "win/error.h"
#include "win/system.h"

namespace zam {

namespace {

// Frames both the banner and the summary.
constexpr std::string_view kSeparator = "============================================================";

// The stages' headings, in the order the removal and its preview run them.
constexpr std::string_view kHeadings[] = {
    "1/9 Kill processes",
    "2/9 Stop + delete services",
    "3/9 Purge Windows Installer database",
    "4/9 Delete files and folders",
    "5/9 Remove Defender exclusions",
    "6/9 Clean system PATH",
    "7/9 Firewall rules + scheduled tasks",
    "8/9 Sweep remaining registry traces",
    "9/9 Verification",
};

void print(std::string_view text) { win::writeStdout(text); }

// RFC 3339 text of the UTC clock, used for the report's started_ (set at construction) and
// finished (set when the report is written).
std::string isoUtcNow() { return formatRfc3339(win::utcNow()); }

// Shared by the log's last lines and the summary so both read alike; 3 scheduled files give "3
// item(s) will be deleted at the next restart.".
std::string restartLine(size_t scheduled) {
  return std::to_string(scheduled) + " item(s) will be deleted at the next restart.";
}

// Under a verdict that something is left: what a restart and another run
// will not remove by themselves, each with what to do.
bool showsNeedsYou(Mode mode, const Logger& l) { return mode != Mode::Preview && l.Failed(); }

// defaultLogName removes this many characters from kLogFileName's end, and stoppedLogPath compares
// it letter case aside.
constexpr std::string_view kLogExtension = ".log";

}  // namespace

// The log of a preview or a check goes beside the removal's, never over it:
// a detection run after a removal must not erase the removal's account.
std::string defaultLogName(Mode mode) {
  std::string name(kLogFileName);
  // Only a removal keeps the plain name; for a name like "x.log", a preview gets "x.preview.log"
  // and a check gets "x.check.log".
  if (mode == Mode::Remove) return name;
  std::string stem = name.substr(0, name.size() - kLogExtension.size());
  return stem + (mode == Mode::Preview ? ".preview.log" : ".check.log");
}

std::string stoppedLogPath(std::string_view logPath) {
  std::string stem(logPath);
  const size_t n = kLogExtension.size();
  // The extension is stripped only when something precedes it: "C:\t\Run.LOG" gives
  // "C:\t\Run.stopped.log", while "run.txt" gives "run.txt.stopped.log" and a bare ".log" gives
  // ".log.stopped.log".
  if (stem.size() > n && foldCase(stem.substr(stem.size() - n)) == kLogExtension) stem.resize(stem.size() - n);
  return stem + ".stopped.log";
}

Remover::Remover(Options options, std::unique_ptr<Logger> logger)
    : log(std::move(logger)), options_(std::move(options)), started_(isoUtcNow()) {}

std::unique_ptr<Remover> New(const Options& options) {
  // A removal's logger is deferred; the other modes open theirs now, under the mode's default name
  // when -log is empty, or at the given path otherwise.
  if (options.mode == Mode::Remove) return std::make_unique<Remover>(options, Logger::deferred());
  std::unique_ptr<Logger> logger =
      options.logPath.empty() ? NewLogger({}, defaultLogName(options.mode)) : NewLogger(options.logPath, {});
  return std::make_unique<Remover>(options, std::move(logger));
}

bool Remover::refusePlaces() {
  // Both places are checked even when the first is refused, so the log names every refused place
  // at once.
  bool refused = false;
  if (std::string folder = deletedFolderHolding(options_.logPath); !folder.empty()) {
    log->Log("-log " + options_.logPath + " is inside " + folder + ", which the removal deletes");
    // Refusing -log makes openLog fall back to the default place, so the account of the stop is
    // still written somewhere.
    logRefused_ = refused = true;
  }
  if (std::string folder = deletedFolderHolding(options_.reportPath); !folder.empty()) {
    log->Log("-report " + options_.reportPath + " is inside " + folder + ", which the removal deletes");
    // Kept as text so writeReport and the summary can give the reason instead of a path.
    reportRefused_ = "inside " + folder + ", which the removal deletes";
    refused = true;
  }
  return refused;
}

void Remover::openLog(bool stopped) {
  // A refused -log place is not written to at all: the account of the stop
  // goes to the usual place instead.
  std::string path = logRefused_ ? std::string() : options_.logPath;
  if (path.empty()) {
    Result<std::string> where = defaultLogPath(kLogFileName);
    // Without a default place the log is opened with no path and the error as its reason, so the
    // summary says "Log: not written (…)".
    if (where.error) {
      log->Open({}, win::errorText(where.error));
      log->AnnounceLogProblem();
      return;
    }
    path = where.value;
  }
  log->Open(stopped ? stoppedLogPath(path) : path);
  log->AnnounceLogProblem();
}

int Remover::stop(std::string_view verdictLine) {
  openLog(true);
  // A stop always counts as a failed, incomplete run, whatever the mode's usual exit codes are.
  return finish("incomplete", verdictLine, RunEnd::Failed);
}

int Remover::Run() {
  Logger* l = log.get();
  static constexpr std::string_view kTitles[] = {"FORCED REMOVAL", "FORCED REMOVAL PREVIEW", "CHECK"};
  // kTitles is indexed by the mode's numeric value and follows the same order as kModes in
  // writeReport.
  printBanner(kTitles[static_cast<int>(options_.mode)]);
  l->AnnounceLogProblem();

  // A removal keeps its undo data, or does not start: one that cannot be
  // undone is the administrator's explicit choice (-no-backup).
  std::unique_ptr<UndoJournal> undo;
  if (options_.mode == Mode::Remove) {
    // Checked before the undo journal is created, so a refused removal leaves nothing behind but
    // its stopped log.
    if (refusePlaces()) {
      l->Log("nothing was changed; choose places outside the folders the removal deletes");
      return stop("  STOPPED - nothing was changed: the removal would delete the log or the report.");
    }
    if (options_.noBackup) {
      l->Log("Undo data: none (-no-backup)");
    } else {
      Result<std::unique_ptr<UndoJournal>> created = UndoJournal::Create(options_.backupDir, win::utcNow());
      if (created.error) {
        l->Log("Undo data: cannot be written: " + win::errorText(created.error));
        l->Log("nothing was changed; free space or grant access there, choose another place with -backup DIR, "
               "or run with -no-backup to remove without undo data");
        return stop("  STOPPED - nothing was changed: the undo data cannot be written.");
      }
      undo = std::move(created.value);
      undoFolder_ = undo->Folder();
      l->SetUndo(undo.get());
      l->Log("Undo data: " + undoFolder_);
    }
    // Opened only after the undo data is in place, the point from which the run goes on to change
    // things.
    openLog(false);
  }

  {
    // Every user's registry stays loaded for the whole run and goes before
    // the summary, whatever happened.
    UserHives users(l);
    switch (options_.mode) {
      case Mode::Remove: remove(users); break;
      case Mode::Preview: preview(users); break;
      case Mode::Check: check(users); break;
    }
  }
  // Runs once the hives block above has closed, after every stage has recorded what it undid.
  if (undo) undo->WriteLists(l);

  const bool failed = l->Failed();
  switch (options_.mode) {
    case Mode::Remove:
      if (!failed) {
        return finish("complete", "  FORCED REMOVAL COMPLETE. Reboot recommended, then reinstall.", RunEnd::Done);
      }
      // What is left goes at the restart: the deployment may restart and
      // call it done (3010) rather than retry a failure.
      return finish("incomplete", "  INCOMPLETE - reboot and run this tool again.",
                    l->FailedOnlyUntilRestart() ? RunEnd::RestartRequired : RunEnd::Failed);
    case Mode::Preview:
      return finish("preview", "  PREVIEW - nothing was changed.", RunEnd::Done);
    case Mode::Check:
      return failed ? finish("traces", "  TRACES FOUND - run the remover to remove them.", RunEnd::Failed)
                    : finish("clean", "  CLEAN - no trace of ZAM Proxy Manager found.", RunEnd::Done);
  }
  // Reached only for a mode value outside the three cases above.
  return 1;
}

int Remover::finish(std::string_view verdict, std::string_view verdictLine, RunEnd end) {
  const int status = exitStatus(options_, end);
  // The log ends as the summary does, so that a log collected alone tells
  // the outcome and the status a deployment system saw.
  log->LogFileOnly(verdictLine.substr(verdictLine.find_first_not_of(' ')));
  // Uses the same condition as printSummary, so the log and the screen list the same needs-you
  // items in the same order.
  if (showsNeedsYou(options_.mode, *log)) {
    for (const NeedsYouRecord& record : log->NeedsYouList()) log->LogFileOnly(trimSpace(needsYouLine(record)));
  }
  if (size_t scheduled = log->ScheduledFiles().size(); scheduled > 0) log->LogFileOnly(restartLine(scheduled));
  log->LogFileOnly(exitStatusLine(status));
  // Written before the summary, because the summary includes the line saying where the report went
  // or why it was not written.
  std::string reportLine = writeReport(verdict, status);
  printSummary(verdictLine, status, reportLine);
  return status;
}

void Remover::remove(const UserHives& users) {
  Logger* l = log.get();
  // Stage numbers and headings come from kHeadings, the same ones preview uses, so both runs read
  // alike.
  l->Stage(1, kHeadings[0]);
  KillProcesses(l);
  win::sleepSeconds(1);  // let terminated processes release their files and services

  l->Stage(2, kHeadings[1]);
  RemoveServices(l);

  l->Stage(3, kHeadings[2]);
  PurgeInstallerDatabase(l, users);
  win::sleepSeconds(2);  // the Installer service may still hold the keys just deleted

  l->Stage(4, kHeadings[3]);
  DeleteFiles(l, users);

  l->Stage(5, kHeadings[4]);
  RemoveDefenderExclusions(l);

  l->Stage(6, kHeadings[5]);
  CleanPATH(l);

  l->Stage(7, kHeadings[6]);
  RemoveFirewallRules(l);
  RemoveScheduledTasks(l);

  l->Stage(8, kHeadings[7]);
  SweepRegistry(l, users);

  l->Stage(9, kHeadings[8]);
  verifyRemoval(l, users);
}

// Each stage's preview counterpart, in the removal's order, without the pauses, since nothing is
// terminated or deleted.
void Remover::preview(const UserHives& users) {
  Logger* l = log.get();
  l->Stage(1, kHeadings[0]);
  PreviewProcesses(l);
  l->Stage(2, kHeadings[1]);
  PreviewServices(l);
  l->Stage(3, kHeadings[2]);
  PreviewInstallerDatabase(l, users);
  l->Stage(4, kHeadings[3]);
  PreviewFiles(l, users);
  l->Stage(5, kHeadings[4]);
  PreviewDefenderExclusions(l);
  l->Stage(6, kHeadings[5]);
  PreviewPATH(l);
  l->Stage(7, kHeadings[6]);
  PreviewFirewallRules(l);
  PreviewScheduledTasks(l);
  l->Stage(8, kHeadings[7]);
  PreviewSweep(l, users);
  l->Stage(9, kHeadings[8]);
  PreviewVerification(l);
}

void Remover::check(const UserHives& users) {
  Logger* l = log.get();
  // A check runs only the verification, under stage number 9 and a plain heading.
  l->Stage(9, "Verification");
  verifyRemoval(l, users);
}

void Remover::printBanner(std::string_view title) {
  std::string banner;
  banner.append(kSeparator).append("\n");
  banner.append(" ").append(profile::ProductName).append(" - ").append(title).append("\n");
  // Local time in RFC 1123 form; the report's times are UTC.
  banner.append(" ").append(formatRfc1123(win::localNow())).append("\n");
  banner.append(kSeparator).append("\n");
  print(banner);
}

void Remover::printSummary(std::string_view verdict, int status, std::string_view reportLine) {
  std::string summary = "\n";
  summary.append(kSeparator).append("\n");
  summary.append(verdict).append("\n");
  if (showsNeedsYou(options_.mode, *log)) {
    for (const NeedsYouRecord& record : log->NeedsYouList()) summary.append(shownText(needsYouLine(record))).append("\n");
  }
  if (size_t scheduled = log->ScheduledFiles().size(); scheduled > 0) {
    summary.append("  ").append(restartLine(scheduled)).append("\n");
  }
  summary.append("  ").append(exitStatusLine(status)).append("\n");
  // Paths and reasons are shown as the log shows them: on their one line.
  if (log->LogCreated()) {
    summary.append("  Log: ").append(shownText(log->LogPath())).append("\n");
  } else {
    summary.append("  Log: not written (").append(shownText(log->LogProblem())).append(")\n");
  }
  // Present only when a removal created its undo journal; stays empty under -no-backup and in the
  // other modes.
  if (!undoFolder_.empty()) summary.append("  Undo data: ").append(shownText(undoFolder_)).append("\n");
  if (!reportLine.empty()) summary.append(reportLine).append("\n");
  summary.append(kSeparator).append("\n\n");
  print(summary);
}

std::string Remover::writeReport(std::string_view verdict, int status) {
  // An empty return means no report was asked for, and printSummary then prints no report line.
  if (options_.reportPath.empty()) return {};
  if (!reportRefused_.empty()) return "  Report: not written (" + shownText(reportRefused_) + ")";
  RunReport report = reportOf(*log);
  // Indexed like kTitles in Run, by the mode's numeric value.
  static constexpr std::string_view kModes[] = {"remove", "preview", "check"};
  report.toolVersion = toolVersion();
  report.mode = kModes[static_cast<int>(options_.mode)];
  report.verdict = verdict;
  report.exitStatus = status;
  report.started = started_;
  report.finished = isoUtcNow();
  report.undo = undoFolder_;
  // Qualified with zam:: to reach the free function that writes the file, not this member of the
  // same name.
  if (Error err = zam::writeReport(options_.reportPath, report)) {
    return "  Report: not written (" + shownText(win::errorText(err)) + ")";
  }
  return "  Report: " + shownText(options_.reportPath);
}

}  // namespace zam
