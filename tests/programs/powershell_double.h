#pragma once
// The call log of the PowerShell double (powershell.exe in the tests): its
// format, written by the double and read by the tests. Per call:
//
//   "call <argc>\n"
//   "cmdline <n>\n" <n bytes: GetCommandLineW() as UTF-8> "\n"
//   argc times: "arg <n>\n" <n bytes: one CommandLineToArgvW argument> "\n"
//   "end\n"
//
// Lengths make every byte of a script (line feeds, quotes) unambiguous while
// the log stays readable.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zam::test {

// Environment of the double: log file (appended to), exit code (default 0),
// texts written unchanged to standard output and standard error.
constexpr char kPsDoubleLog[] = "ZAM_PS_DOUBLE_LOG";
constexpr char kPsDoubleExit[] = "ZAM_PS_DOUBLE_EXIT";
constexpr char kPsDoubleStdout[] = "ZAM_PS_DOUBLE_STDOUT";
constexpr char kPsDoubleStderr[] = "ZAM_PS_DOUBLE_STDERR";

struct PowerShellCall {
  std::string commandLine;
  std::vector<std::string> argv;  // argv[0] included

  // What PowerShell runs: the arguments after -Command, joined by spaces.
  std::string script() const {
    std::string joined;
    bool after = false;
    bool first = true;
    for (size_t i = 1; i < argv.size(); ++i) {
      if (after) {
        if (!first) joined += ' ';
        joined += argv[i];
        first = false;
      } else if (argv[i] == "-Command") {
        after = true;
      }
    }
    return joined;
  }
};

inline std::string formatPowerShellCall(const PowerShellCall& call) {
  std::string out = "call " + std::to_string(call.argv.size()) + "\n";
  out += "cmdline " + std::to_string(call.commandLine.size()) + "\n" + call.commandLine + "\n";
  for (const std::string& arg : call.argv) out += "arg " + std::to_string(arg.size()) + "\n" + arg + "\n";
  out += "end\n";
  return out;
}

// Every call of the log in order; nullopt when the log is malformed.
inline std::optional<std::vector<PowerShellCall>> parsePowerShellLog(std::string_view log) {
  size_t pos = 0;
  auto number = [&](std::string_view keyword, size_t& value) {
    std::string_view head = log.substr(pos);
    if (head.substr(0, keyword.size() + 1) != std::string(keyword) + " ") return false;
    size_t eol = head.find('\n');
    if (eol == std::string_view::npos) return false;
    const char* first = head.data() + keyword.size() + 1;
    auto [end, ec] = std::from_chars(first, head.data() + eol, value);
    if (ec != std::errc() || end != head.data() + eol) return false;
    pos += eol + 1;
    return true;
  };
  auto field = [&](std::string_view keyword, std::string& value) {
    size_t n = 0;
    if (!number(keyword, n) || log.size() - pos < n + 1 || log[pos + n] != '\n') return false;
    value.assign(log.substr(pos, n));
    pos += n + 1;
    return true;
  };
  std::vector<PowerShellCall> calls;
  while (pos < log.size()) {
    PowerShellCall call;
    size_t argc = 0;
    if (!number("call", argc) || !field("cmdline", call.commandLine)) return std::nullopt;
    call.argv.resize(argc);
    for (std::string& arg : call.argv) {
      if (!field("arg", arg)) return std::nullopt;
    }
    if (log.substr(pos, 4) != "end\n") return std::nullopt;
    pos += 4;
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace zam::test
