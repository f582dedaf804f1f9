// powershell.exe for the tests (Wine has no PowerShell). Each call appends a
// record of its command line and its arguments to the log named by
// ZAM_PS_DOUBLE_LOG (format in powershell_double.h), then behaves as the
// first entry of kScriptForms whose test accepts the -Command script; when
// none does, it writes ZAM_PS_DOUBLE_STDOUT and ZAM_PS_DOUBLE_STDERR
// unchanged and ends with ZAM_PS_DOUBLE_EXIT (default 0).
//
// A new script form is one more table entry: a test of the script text and
// what to do, returning the exit code.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "powershell_double.h"
#include "win/text.h"
#include "win/winapi.h"

// After winapi.h, which leaves it out.
#include <shellapi.h>

namespace {

using zam::win::narrow;
using zam::win::widen;

constexpr int kDoubleFault = 122;

std::optional<std::string> environment(const char* name) {
  std::wstring wideName = widen(name);
  DWORD n = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wideName.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

bool writeAll(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) return false;
    data.remove_prefix(written);
  }
  return true;
}

bool appendToLog(const std::string& path, const std::string& record) {
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = writeAll(h, record);
  CloseHandle(h);
  return ok;
}

int exitCodeFrom(const std::string& text) {
  return static_cast<int>(std::strtoul(text.c_str(), nullptr, 0));
}

// The behaviour when no script form applies: whatever the test asked for.
int defaultBehaviour(std::string_view) {
  if (auto out = environment(zam::test::kPsDoubleStdout)) writeAll(GetStdHandle(STD_OUTPUT_HANDLE), *out);
  if (auto err = environment(zam::test::kPsDoubleStderr)) writeAll(GetStdHandle(STD_ERROR_HANDLE), *err);
  auto code = environment(zam::test::kPsDoubleExit);
  return code ? exitCodeFrom(*code) : 0;
}

struct ScriptForm {
  const char* what;
  bool (*accepts)(std::string_view script);
  int (*run)(std::string_view script);
};

const ScriptForm kScriptForms[] = {
    {"exit N: ends with N, as PowerShell does",
     [](std::string_view script) {
       return script.substr(0, 5) == "exit " && script.size() > 5 &&
              script.find_first_not_of("0123456789", 5) == std::string_view::npos;
     },
     [](std::string_view script) { return exitCodeFrom(std::string(script.substr(5))); }},
};

}  // namespace

int wmain(int, wchar_t**) {
  zam::test::PowerShellCall call;
  const wchar_t* commandLine = GetCommandLineW();
  call.commandLine = narrow(commandLine);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(commandLine, &argc);
  if (argv == nullptr) return kDoubleFault;
  for (int i = 0; i < argc; ++i) call.argv.push_back(narrow(argv[i]));
  LocalFree(argv);

  if (auto log = environment(zam::test::kPsDoubleLog)) {
    if (!appendToLog(*log, zam::test::formatPowerShellCall(call))) return kDoubleFault;
  }

  const std::string script = call.script();
  for (const ScriptForm& form : kScriptForms) {
    if (form.accepts(script)) return form.run(script);
  }
  return defaultBehaviour(script);
}
