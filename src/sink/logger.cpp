#include "sink/logger.h"

#include <algorithm>

#include "core/logformat.h"
#include "core/text.h"
#include "core/timefmt.h"
#include "core/winpath.h"
#include "sink/undo.h"
#include "win/error.h"
#include "win/files.h"
#include "win/system.h"

namespace zam {

Logger::Logger(std::string logPath) : logPath_(std::move(logPath)) {
  std::string header = logHeader(formatRfc3339(win::localNow()));
  win::FileHandle file;
  Error err = win::createRegularFile(logPath_, file, fileId_);
  if (!err) err = win::writeAll(file.get(), header);
  if (err) {
    problem_ = win::errorText(err);
    return;
  }
  created_ = true;
}

std::unique_ptr<Logger> Logger::deferred() {
  std::unique_ptr<Logger> l(new Logger());
  l->deferred_ = true;
  l->header_ = logHeader(formatRfc3339(win::localNow()));
  return l;
}

void Logger::Open(std::string logPath, std::string reason) {
  if (!deferred_) return;
  deferred_ = false;
  std::string text = std::move(header_) + std::move(held_);
  logPath_ = std::move(logPath);
  if (logPath_.empty()) {
    problem_ = std::move(reason);
    return;
  }
  win::FileHandle file;
  Error err = win::createRegularFile(logPath_, file, fileId_);
  if (!err) err = win::writeAll(file.get(), text);
  if (err) {
    problem_ = win::errorText(err);
    return;
  }
  created_ = true;
}

std::unique_ptr<Logger> Logger::unwritable(std::string reason) {
  std::unique_ptr<Logger> l(new Logger());
  l->problem_ = std::move(reason);
  return l;
}

void Logger::fileFailed(std::string reason) {
  if (problem_.empty()) problem_ = std::move(reason);
  AnnounceLogProblem();
}

void Logger::AnnounceLogProblem() {
  if (problem_.empty() || announced_) return;
  announced_ = true;
  // The reason names the file (or the missing temporary folder) itself.
  win::writeStdout(consoleLine(shownText("WARN: the log file cannot be written: " + problem_)));
}

void Logger::write(std::string_view console, std::string_view line) {
  win::writeStdout(console);
  writeFile(line);
}

void Logger::writeFile(std::string_view line) {
  if (deferred_) {
    held_.append(line);
    return;
  }
  // Once the file has failed it stays failed: the rest of the log would
  // have a hole in it, and the console has said so.
  if (!problem_.empty()) {
    AnnounceLogProblem();
    return;
  }
  // Opened per call, never created here (a log deleted during the run stays
  // deleted), and only while it is still the file we created.
  win::FileHandle file;
  Error err = win::openForAppend(logPath_, fileId_, file);
  if (!err) err = win::writeAll(file.get(), line);
  if (err) fileFailed(win::errorText(err));
}

// Our own messages hold no control character, so escaping the whole of
// each is escaping what came from outside: no name, value or child's output
// can start a line of the console or the log, nor be read as a terminal
// command.
void Logger::Log(std::string_view msg) {
  const std::string shown = shownText(msg);
  write(consoleLine(shown), fileLine(formatClock(win::localNow()), shown));
}

void Logger::LogFileOnly(std::string_view msg) { writeFile(fileLine(formatClock(win::localNow()), shownText(msg))); }

void Logger::Head(std::string_view msg) {
  const std::string shown = shownText(msg);
  write(consoleHeading(shown), fileHeading(shown));
}

void Logger::Check(bool ok, std::string_view what) {
  Log(checkLine(ok, what));
  checks_.push_back({std::string(what), ok});
  if (!ok) fail_ = failedForGood_ = true;
}

void Logger::CheckUntilRestart(std::string_view what) {
  Log(checkLine(false, what));
  checks_.push_back({std::string(what), false});
  fail_ = true;
}

void Logger::Stage(int number, std::string_view heading) {
  // Before the heading: a failure to write belongs to the stages before.
  if (undo_) undo_->WriteLists(this);
  stage_ = number;
  Head(heading);
}

void Logger::Action(ActionKind kind, std::string target, Outcome outcome, std::string error) {
  actions_.push_back({stage_, kind, std::move(target), outcome, std::move(error)});
  // What went outside the registry is on disk in the undo lists as soon as
  // it is settled, not only at the next stage: a run killed in between
  // (a stage's wait, a later step) keeps the record. The registry's own
  // deletes are in undo.reg before they happen.
  const bool registry = kind == ActionKind::RegistryKey || kind == ActionKind::RegistryValue;
  const ActionRecord& a = actions_.back();
  // A file or folder whose delete has ended, either way, is no longer under
  // way: what of it went is in the deleted files. A Defender exclusion or
  // PATH entry stays attempted until an action done confirms it.
  const bool settings = kind == ActionKind::DefenderExclusion || kind == ActionKind::PathEntry;
  const auto settled = std::remove_if(attempted_.begin(), attempted_.end(), [&](const Target& t) {
    return !settings && t.kind == a.kind && t.target == a.target;
  });
  const bool ended = settled != attempted_.end();
  attempted_.erase(settled, attempted_.end());
  if (undo_ && ((outcome == Outcome::Done && !registry) || ended)) undo_->WriteLists(this);
}

bool Logger::Attempt(ActionKind kind, std::string target) {
  if (!undo_) return true;
  attempted_.push_back({kind, std::move(target), {}});
  return undo_->WriteLists(this);
}

Result<std::string> defaultLogPath(std::string_view defaultName) {
  Result<std::string> temp = win::tempFolder();
  // Never the current folder by accident: without a temporary folder there is no log.
  if (temp.error) return temp;
  return {joinPath({temp.value, defaultName}), {}};
}

void Logger::NeedsYou(std::string trace, std::string action) {
  NeedsYouRecord record{std::move(trace), std::move(action)};
  for (const NeedsYouRecord& known : needsYou_) {
    if (known == record) return;
  }
  needsYou_.push_back(std::move(record));
}

std::unique_ptr<Logger> NewLogger(std::string_view path, std::string_view defaultName) {
  if (!path.empty()) return std::make_unique<Logger>(std::string(path));
  Result<std::string> where = defaultLogPath(defaultName);
  if (where.error) return Logger::unwritable(win::errorText(where.error));
  return std::make_unique<Logger>(where.value);
}

}  // namespace zam
