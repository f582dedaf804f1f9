#pragma once
// The run's one reporting channel: console lines and a time-stamped log file.
// Nothing is buffered: each call opens, appends to and closes the file, and
// every failure is absorbed.

#include <memory>
#include <string>
#include <string_view>

namespace zam {

inline constexpr std::string_view kLogFileName = "ZAM_Proxy_Manager_force_uninstall.log";

class Logger {
 public:
  // Writes the header as the whole file at `logPath` (created or truncated).
  explicit Logger(std::string logPath);

  void Log(std::string_view msg);
  void Head(std::string_view msg);
  // "[OK] what" or "[FAIL] what"; a failure marks the run failed for good.
  void Check(bool ok, std::string_view what);
  bool Failed() const { return fail_; }
  const std::string& LogPath() const { return logPath_; }

 private:
  void write(std::string_view console, std::string_view file);

  std::string logPath_;
  bool fail_ = false;
};

// The log in the user's temporary folder.
std::unique_ptr<Logger> NewLogger();

}  // namespace zam
