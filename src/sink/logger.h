#pragma once
// The run's one reporting channel, below the stages and knowing nothing of
// them: console lines, the time-stamped log file, and the records a report
// is made of (every check, every action on a trace). Nothing is buffered:
// each call opens, appends to and closes the file. A log file that cannot
// be written is said once on the console; the run goes on regardless.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"
#include "core/needs_you.h"
#include "core/error.h"
#include "win/files.h"

namespace zam {
class UndoJournal;

inline constexpr std::string_view kLogFileName = "ZAM_Proxy_Manager_force_uninstall.log";

class Logger {
 public:
  // Writes the header as the whole file at `logPath`, created afresh: a link
  // that has taken the name is removed, never written through.
  explicit Logger(std::string logPath);
  // A log that cannot be written at all, for `reason`.
  static std::unique_ptr<Logger> unwritable(std::string reason);
  // A log whose file is made only by Open (or never): until then its lines
  // go to the console and are kept, so that a run that stops before it
  // changes anything writes no file over another run's account.
  static std::unique_ptr<Logger> deferred();
  // For a deferred log: writes the header and every line so far as the
  // whole file at `logPath`, as the constructor does; then goes on as any
  // log. With an empty `logPath`, the log is not written, for `reason`.
  void Open(std::string logPath, std::string reason = {});

  void Log(std::string_view msg);
  void Head(std::string_view msg);
  // "[OK] what" or "[FAIL] what"; a failure marks the run failed for good.
  void Check(bool ok, std::string_view what);
  // "[FAIL] what" for a trace that is there only until the next restart:
  // everything at and below it is scheduled for deletion then.
  void CheckUntilRestart(std::string_view what);
  bool Failed() const { return fail_; }
  // Failed, and every failure was a trace scheduled for deletion at the
  // next restart (CheckUntilRestart, FailUntilRestart): the restart ends it.
  bool FailedOnlyUntilRestart() const { return fail_ && !failedForGood_; }
  const std::string& LogPath() const { return logPath_; }

  // Heads stage `number` (1 to 9); the actions recorded from now on are its
  // own. With undo data, restore.ps1 and deleted-files.txt are brought up to
  // date with what the stages before did.
  void Stage(int number, std::string_view heading);
  // Records what was done to one trace; prints nothing. With undo data, a
  // trace done outside the registry brings restore.ps1 and
  // deleted-files.txt up to date at once (record the files it deleted
  // first).
  void Action(ActionKind kind, std::string target, Outcome outcome, std::string error = {});
  // Before the removal of a file or folder (the tree below it too), a
  // Defender exclusion or a PATH entry starts: with undo data, it is
  // recorded as attempted and on disk when this returns true. False when
  // the undo data cannot be written: then the removal must not start. The
  // action recorded after the removal settles it.
  [[nodiscard]] bool Attempt(ActionKind kind, std::string target);
  // Marks the run failed where a stage reports the failure in its own words.
  void Fail() { fail_ = failedForGood_ = true; }
  // The same, for a trace wholly scheduled for deletion at the next restart.
  void FailUntilRestart() { fail_ = true; }
  // Writes `msg` to the log file alone, time-stamped: the summary's lines,
  // which the console shows in a layout of its own.
  void LogFileOnly(std::string_view msg);
  // A trace that neither a restart nor another run removes by itself, and
  // what the administrator must do about it; prints nothing, and the same
  // one is kept once however often it is met.
  void NeedsYou(std::string trace, std::string action);

  // Why the log file is not written (in full); empty while it is.
  const std::string& LogProblem() const { return problem_; }
  // The file was created and holds the run's first lines at least.
  bool LogCreated() const { return created_; }
  // Says on the console, once, that the log cannot be written (if so).
  void AnnounceLogProblem();

  // Files and folders the run deleted (every entry, those inside a deleted
  // tree too) and those it scheduled for deletion at the next restart; the
  // undo data lists them.
  void FileDeleted(std::string path) { deletedFiles_.push_back(std::move(path)); }
  void FileScheduled(std::string path) { scheduledFiles_.push_back(std::move(path)); }

  // The run's undo data, which every registry delete goes through first;
  // null when the run keeps none (-no-backup, preview, check). Not owned.
  void SetUndo(UndoJournal* undo) { undo_ = undo; }
  UndoJournal* Undo() const { return undo_; }

  const std::vector<CheckRecord>& Checks() const { return checks_; }
  const std::vector<ActionRecord>& Actions() const { return actions_; }
  const std::vector<std::string>& DeletedFiles() const { return deletedFiles_; }
  const std::vector<std::string>& ScheduledFiles() const { return scheduledFiles_; }
  const std::vector<NeedsYouRecord>& NeedsYouList() const { return needsYou_; }
  // What Attempt recorded and no action has settled yet.
  const std::vector<Target>& Attempted() const { return attempted_; }

 private:
  Logger() = default;
  void write(std::string_view console, std::string_view file);
  void writeFile(std::string_view line);
  void fileFailed(std::string reason);

  std::string logPath_;
  bool fail_ = false;
  bool failedForGood_ = false;
  bool deferred_ = false;
  std::string header_;  // a deferred log's header, as of its start
  std::string held_;    // a deferred log's lines until Open
  int stage_ = 0;
  std::string problem_;
  bool announced_ = false;
  bool created_ = false;
  // The file created at the start: a later open that finds another file (a
  // link, a replacement) does not write to it.
  win::FileId fileId_;
  std::vector<CheckRecord> checks_;
  std::vector<ActionRecord> actions_;
  std::vector<std::string> deletedFiles_;
  std::vector<std::string> scheduledFiles_;
  std::vector<NeedsYouRecord> needsYou_;
  std::vector<Target> attempted_;
  UndoJournal* undo_ = nullptr;
};

// The log at `path` when one is given, otherwise `defaultName` in the
// user's temporary folder.
std::unique_ptr<Logger> NewLogger(std::string_view path = {}, std::string_view defaultName = kLogFileName);

// `defaultName` in the user's temporary folder, or why there is none.
Result<std::string> defaultLogPath(std::string_view defaultName);

}  // namespace zam
