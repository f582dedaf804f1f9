#include "run/logger.h"

#include "core/logformat.h"
#include "core/timefmt.h"
#include "core/winpath.h"
#include "win/handle.h"
#include "win/system.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam {

namespace {

void writeAll(HANDLE file, std::string_view bytes) {
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

Logger::Logger(std::string logPath) : logPath_(std::move(logPath)) {
  std::string header = logHeader(formatRfc3339(win::localNow()));
  win::FileHandle file(CreateFileW(win::widen(logPath_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) writeAll(file.get(), header);
}

void Logger::write(std::string_view console, std::string_view line) {
  win::writeStdout(console);
  // Opened per call and never created here: a log deleted during the run
  // stays deleted, and other programs can read it while we run.
  win::FileHandle file(CreateFileW(win::widen(logPath_).c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) writeAll(file.get(), line);
}

void Logger::Log(std::string_view msg) {
  write(consoleLine(msg), fileLine(formatClock(win::localNow()), msg));
}

void Logger::Head(std::string_view msg) { write(consoleHeading(msg), fileHeading(msg)); }

void Logger::Check(bool ok, std::string_view what) {
  Log(checkLine(ok, what));
  if (!ok) fail_ = true;
}

std::unique_ptr<Logger> NewLogger() {
  return std::make_unique<Logger>(joinPath({win::tempFolder(), kLogFileName}));
}

}  // namespace zam
