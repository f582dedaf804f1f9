// Entry point: options, elevation (restarting through "runas" when needed),
// the removal run, and the final pause that keeps a double-clicked window open.

#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/exit_status.h"
#include "core/options.h"
#include "core/report.h"
#include "core/text.h"
#include "core/winpath.h"
#include "run/remover.h"
#include "run/version.h"
#include "win/error.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/system.h"
#include "win/text.h"

namespace {

// Global: a run in another session (a deployment tool's, as SYSTEM) counts too.
constexpr char kRunLock[] = "Global\\ZAMProxyManagerRemover.Run";

void pause() {
  zam::win::writeStdout("Press Enter to exit...");
  zam::win::readLine();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string program = argc > 0 ? zam::win::narrow(std::wstring_view(argv[0])) : "";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(zam::win::narrow(std::wstring_view(argv[i])));

  zam::ParseOutcome parsed = zam::parseOptions(args);
  switch (parsed.action) {
    case zam::ParseOutcome::Action::Help:
      zam::win::writeStderr(zam::usageText(program));
      return 0;
    case zam::ParseOutcome::Action::Version:
      zam::win::writeStdout(std::string(zam::toolVersion()) + "\n");
      return 0;
    case zam::ParseOutcome::Action::Error:
      zam::win::writeStderr(parsed.message + "\n" + zam::usageText(program));
      return 2;
    case zam::ParseOutcome::Action::Run:
      break;
  }

  // A path that ends with a separator names a folder: the file goes in it
  // under its usual name, never as a file named like the folder.
  parsed.options.reportPath = zam::fileInFolder(parsed.options.reportPath, zam::kReportFileName);
  parsed.options.logPath = zam::fileInFolder(parsed.options.logPath, zam::defaultLogName(parsed.options.mode));
  // Paths the administrator typed relative to where they stand: made full
  // now, so the elevated instance and the summary mean the same files.
  for (std::string* path : {&parsed.options.reportPath, &parsed.options.logPath, &parsed.options.backupDir}) {
    if (!path->empty()) *path = zam::win::fullPath(*path);
  }
  // The report, replaced at the end, would take the log's place.
  const std::string& report = parsed.options.reportPath;
  const std::string& log = parsed.options.logPath;
  if (!report.empty() && zam::isWithin(report, log) && zam::isWithin(log, report)) {
    zam::win::writeStderr("-report and -log name the same file: " + zam::shownText(parsed.options.reportPath) +
                          "\n" + zam::usageText(program));
    return 2;
  }

  if (!zam::win::isElevated()) {
    // The elevated instance must do what was asked (a preview must never
    // become a removal), so it gets the options; -y is left out so that its
    // window stays open for its reader.
    std::string parameters;
    for (const std::string& arg : zam::relaunchArguments(parsed.options)) {
      if (!parameters.empty()) parameters += ' ';
      parameters += zam::quoteArgument(arg);
    }
    if (!zam::win::relaunchElevated(parameters)) return 0;
    zam::win::writeStdout(
        "\nERROR: Administrator privileges are required.\n"
        "Right-click the remover and choose Run as administrator.\n\n");
    pause();  // whatever -y says: the window must stay readable
    return zam::exitStatus(parsed.options, zam::RunEnd::Failed);
  }

  // One run at a time: a second one would overwrite the first one's log and
  // undo data and race it for every key and file. A lock left by a run that
  // crashed is taken over.
  zam::win::MutexOutcome lock = zam::win::acquireNamedMutex(kRunLock, 0);
  if (!lock.held) {
    zam::win::writeStdout(lock.busy ? "\nAnother run of the remover is in progress; this one ends without changing "
                                      "anything.\n\n"
                                    : "\nERROR: cannot make sure that no other run is in progress: " +
                                          zam::win::errorText(lock.error) + "\n\n");
    if (!parsed.options.noPause) pause();
    return zam::exitStatus(parsed.options, lock.busy ? zam::RunEnd::Busy : zam::RunEnd::Failed);
  }

  std::unique_ptr<zam::Remover> remover = zam::New(parsed.options);
  int status = remover->Run();
  if (!parsed.options.noPause) pause();
  return status;
}
