// powershell.exe for the tests (Wine has no PowerShell). Each call appends a
// record of its command line, show state and arguments to the log named by
// ZAM_PS_DOUBLE_LOG (format in powershell_double.h). Then:
//
// - when asked (ZAM_PS_DOUBLE_GRANDCHILD), it starts a copy of itself that
//   holds its standard handles and sleeps for ever, as a program that
//   leaves a process behind does;
// - when asked (ZAM_PS_DOUBLE_HANG), it never ends, as a hung program;
//   with ZAM_PS_DOUBLE_ONLY_FOR, this and the canned answer below are for
//   the scripts holding that text alone;
// - when the test asks for a canned answer (ZAM_PS_DOUBLE_STDOUT,
//   ZAM_PS_DOUBLE_STDERR or ZAM_PS_DOUBLE_EXIT set), it writes those texts
//   unchanged and ends with that exit code (default 0);
// - otherwise it behaves as the first entry of kScriptForms whose test
//   accepts the -Command script: the tool's scripts are recognised by their
//   exact text and carried out on the real registry and files, Defender,
//   the Task Scheduler and the firewall being small text stores of the
//   double's own; copied as netsh.exe, it deletes firewall rules from that
//   store as "netsh advfirewall firewall delete rule" does;
// - otherwise it says so on standard error and ends with
//   ZAM_PS_DOUBLE_UNRECOGNISED (default 0), so a script that changed by one
//   byte shows as a failure wherever that variable is set.
//
// Output lines end with CR LF, as PowerShell's do. A new script form is one
// more table entry: a test of the script text and what to do, returning the
// exit code.

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/casefold.h"
#include "core/text.h"
#include "powershell_double.h"
#include "win/files.h"
#include "win/handle.h"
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

void print(std::string_view text) { writeAll(GetStdHandle(STD_OUTPUT_HANDLE), text); }

bool cannedAnswerAsked() {
  return environment(zam::test::kPsDoubleStdout) || environment(zam::test::kPsDoubleStderr) ||
         environment(zam::test::kPsDoubleExit);
}

int cannedAnswer() {
  if (auto out = environment(zam::test::kPsDoubleStdout)) print(*out);
  if (auto err = environment(zam::test::kPsDoubleStderr)) writeAll(GetStdHandle(STD_ERROR_HANDLE), *err);
  auto code = environment(zam::test::kPsDoubleExit);
  return code ? exitCodeFrom(*code) : 0;
}

int unrecognised(std::string_view) {
  writeAll(GetStdHandle(STD_ERROR_HANDLE), "powershell double: unrecognised script\r\n");
  auto code = environment(zam::test::kPsDoubleUnrecognised);
  return code ? exitCodeFrom(*code) : 0;
}

// -like '*ZAM Proxy Manager*': anywhere, without regard to case.
bool namesProduct(std::string_view text) {
  return zam::contains(zam::foldCase(text), zam::foldCase("ZAM Proxy Manager"));
}

// --- The stores: one entry per line, CR LF or LF, blank lines ignored.

std::string storeFile(std::string_view name) {
  std::string dir = environment(zam::test::kPsDoubleStore).value_or(std::string(zam::test::kDefaultStore));
  return dir + "\\" + std::string(name);
}

std::vector<std::string> readStore(std::string_view name) {
  std::vector<std::string> lines;
  zam::win::FileHandle file(CreateFileW(widen(storeFile(name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  if (!file) return lines;
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  for (std::string& line : zam::split(bytes, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

bool writeStore(std::string_view name, const std::vector<std::string>& lines) {
  zam::win::FileHandle file(CreateFileW(widen(storeFile(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  for (const std::string& line : lines) {
    if (!writeAll(file.get(), line + "\r\n")) return false;
  }
  return true;
}

// "$x.Count; $x": the number, then each item.
void printCountedList(const std::vector<std::string>& items) {
  print(std::to_string(items.size()) + "\r\n");
  for (const std::string& item : items) print(item + "\r\n");
}

// An exclusion a policy sets is kept as "<path>\tpolicy": listed like any
// other, and never taken by Remove-MpPreference.
constexpr std::string_view kPolicyMark = "\tpolicy";

bool setByPolicy(std::string_view line) { return line.ends_with(kPolicyMark); }

std::string exclusionPath(std::string_view line) {
  return std::string(setByPolicy(line) ? line.substr(0, line.size() - kPolicyMark.size()) : line);
}

// Defender exclusion paths naming the product: removed, and each printed.
// Remove-MpPreference -ErrorAction SilentlyContinue: a store that cannot be
// written, or a policy's exclusion, keeps them, quietly, and they are
// printed all the same.
int removeExclusions(std::string_view) {
  std::vector<std::string> kept;
  std::vector<std::string> printed;
  for (std::string& line : readStore(zam::test::kExclusionsFile)) {
    const bool named = namesProduct(exclusionPath(line));
    if (named) printed.push_back(exclusionPath(line));
    if (!named || setByPolicy(line)) kept.push_back(std::move(line));
  }
  if (printed.empty()) return 0;
  (void)writeStore(zam::test::kExclusionsFile, kept);
  for (const std::string& path : printed) print(path + "\r\n");
  return 0;
}

int listExclusions(std::string_view) {
  std::vector<std::string> matching;
  for (const std::string& line : readStore(zam::test::kExclusionsFile)) {
    if (namesProduct(exclusionPath(line))) matching.push_back(exclusionPath(line));
  }
  printCountedList(matching);
  return 0;
}

int countExclusions(std::string_view) {
  int count = 0;
  for (const std::string& line : readStore(zam::test::kExclusionsFile)) {
    count += namesProduct(exclusionPath(line)) ? 1 : 0;
  }
  print(std::to_string(count) + "\r\n");
  return 0;
}

// A task (folder, name, programs) with an action program naming the product.
bool startsProduct(const std::vector<std::string>& fields) {
  for (size_t i = 2; i < fields.size(); ++i) {
    if (namesProduct(fields[i])) return true;
  }
  return false;
}

// Tasks whose action programs name the product are unregistered.
int unregisterTasks(std::string_view) {
  std::vector<std::string> kept;
  bool changed = false;
  for (std::string& task : readStore(zam::test::kTasksFile)) {
    if (startsProduct(zam::split(task, '\t'))) {
      changed = true;
    } else {
      kept.push_back(std::move(task));
    }
  }
  if (changed && !writeStore(zam::test::kTasksFile, kept)) return kDoubleFault;
  return 0;
}

// $_.TaskPath + $_.TaskName of each task starting the product.
int listTasks(std::string_view) {
  std::vector<std::string> matching;
  for (const std::string& task : readStore(zam::test::kTasksFile)) {
    std::vector<std::string> fields = zam::split(task, '\t');
    if (fields.size() >= 2 && startsProduct(fields)) matching.push_back(fields[0] + fields[1]);
  }
  printCountedList(matching);
  return 0;
}

// --- Firewall rules: name, tab, program. netsh's program= and PowerShell's
// -eq both take the whole path without regard to case.

std::string ruleProgram(const std::string& rule) {
  size_t tab = rule.find('\t');
  return tab == std::string::npos ? std::string() : rule.substr(tab + 1);
}

int countFirewallRules(std::string_view) {
  std::vector<std::string> rules = readStore(zam::test::kFirewallRulesFile);
  for (std::string_view program : zam::test::kFirewallPrograms) {
    int count = 0;
    for (const std::string& rule : rules) count += zam::equalFold(ruleProgram(rule), program) ? 1 : 0;
    print(std::to_string(count) + "\r\n");
  }
  return 0;
}

// netsh.exe advfirewall firewall delete rule name=all program=<path>, with
// netsh's answers and exit codes.
int netshDeleteRules(const std::vector<std::string>& argv) {
  const std::vector<std::string> head = {"advfirewall", "firewall", "delete", "rule", "name=all"};
  if (argv.size() != head.size() + 2 || !std::equal(head.begin(), head.end(), argv.begin() + 1) ||
      !zam::startsWith(argv.back(), "program=")) {
    return unrecognised({});
  }
  const std::string program = argv.back().substr(8);
  std::vector<std::string> kept;
  size_t deleted = 0;
  for (std::string& rule : readStore(zam::test::kFirewallRulesFile)) {
    if (zam::equalFold(ruleProgram(rule), program)) {
      ++deleted;
    } else {
      kept.push_back(std::move(rule));
    }
  }
  if (deleted == 0) {
    print("\r\nNo rules match the specified criteria.\r\n\r\n");
    return 1;
  }
  // A store that cannot be written stands for a firewall that refuses.
  if (!writeStore(zam::test::kFirewallRulesFile, kept)) {
    print("The requested operation requires elevation (Run as administrator).\r\n\r\n");
    return 1;
  }
  print("\r\nDeleted " + std::to_string(deleted) + " rule(s).\r\nOk.\r\n\r\n");
  return 0;
}

// --- The machine-wide Path, read without expanding references.

constexpr wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

std::string readMachinePath(HKEY key) {
  DWORD size = 0;
  if (RegQueryValueExW(key, L"Path", nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<wchar_t> value(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, L"Path", nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  return narrow(value.data());
}

int cleanPath(std::string_view) {
  zam::win::KeyHandle key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) !=
      ERROR_SUCCESS) {
    return 1;
  }
  std::string path = readMachinePath(key.get());
  if (!namesProduct(path)) {
    print("not_present\r\n");
    return 0;
  }
  std::string rewritten;
  for (const std::string& entry : zam::split(path, ';')) {
    if (entry.empty() || namesProduct(entry)) continue;
    if (!rewritten.empty()) rewritten += ';';
    rewritten += entry;
  }
  std::wstring wide = widen(rewritten);
  if (RegSetValueExW(key.get(), L"Path", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS) {
    return 1;
  }
  print("removed\r\n");
  return 0;
}

// The entries naming the product, as -split ';' gives them; without the
// key, Get-Item fails and -ErrorAction Stop ends the script.
int listPathEntries(std::string_view) {
  zam::win::KeyHandle key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return 1;
  std::vector<std::string> matching;
  for (std::string& entry : zam::split(readMachinePath(key.get()), ';')) {
    if (namesProduct(entry)) matching.push_back(std::move(entry));
  }
  printCountedList(matching);
  return 0;
}

int probePath(std::string_view) {
  zam::win::KeyHandle key;
  std::string path;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS) {
    path = readMachinePath(key.get());
  }
  print(namesProduct(path) ? "dirty\r\n" : "clean\r\n");
  return 0;
}

// --- Remove-Item -LiteralPath '<path>' -Recurse -Force -ErrorAction SilentlyContinue

// PowerShell takes any of these as a single quote; two in a row inside a
// literal stand for the second one.
size_t singleQuoteAt(std::string_view text, size_t i) {
  if (i < text.size() && text[i] == '\'') return 1;
  for (std::string_view quote : {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"}) {
    if (text.substr(i, quote.size()) == quote) return quote.size();
  }
  return 0;
}

// The path of a Remove-Item script as PowerShell reads the literal.
std::optional<std::string> removeItemPath(std::string_view script) {
  if (!zam::startsWith(script, zam::test::kRemoveItemHead)) return std::nullopt;
  size_t i = zam::test::kRemoveItemHead.size();
  size_t open = singleQuoteAt(script, i);
  if (open == 0) return std::nullopt;
  i += open;
  std::string path;
  while (i < script.size()) {
    size_t quote = singleQuoteAt(script, i);
    if (quote == 0) {
      path += script[i++];
      continue;
    }
    size_t second = singleQuoteAt(script, i + quote);
    if (second == 0) {
      if (script.substr(i + quote) != zam::test::kRemoveItemTail) return std::nullopt;
      return path;
    }
    path.append(script.substr(i + quote, second));
    i += quote + second;
  }
  return std::nullopt;
}

int removeItem(std::string_view script) {
  // -ErrorAction SilentlyContinue: what cannot be deleted stays, quietly.
  (void)zam::win::deleteTree(*removeItemPath(script));
  return 0;
}

bool isExactly(std::string_view script, std::string_view text) { return script == text; }

// Starts the sleeping copy with our standard handles and notes both pids.
bool startGrandchild(const std::string& pidFile) {
  wchar_t self[MAX_PATH * 2] = {};
  DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  if (n == 0 || n >= std::size(self)) return false;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  std::wstring line = L"\"" + std::wstring(self) + L"\" " + widen(zam::test::kPsDoubleSleeperArgument);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return appendToLog(pidFile, std::to_string(GetCurrentProcessId()) + " " + std::to_string(info.dwProcessId) + "\n");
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
    {"stage 4 fallback: deletes the folder tree",
     [](std::string_view script) { return removeItemPath(script).has_value(); }, removeItem},
    {"stage 5: removes and prints the product's Defender exclusions",
     [](std::string_view script) { return isExactly(script, zam::test::kDefenderRemoveScript); }, removeExclusions},
    {"stage 6: drops the product's entries from the machine-wide Path",
     [](std::string_view script) { return isExactly(script, zam::test::kPathCleanScript); }, cleanPath},
    {"stage 7: unregisters the product's scheduled tasks",
     [](std::string_view script) { return isExactly(script, zam::test::kScheduledTaskScript); }, unregisterTasks},
    {"stages 5 and 9: lists the product's Defender exclusions",
     [](std::string_view script) { return isExactly(script, zam::test::kDefenderListScript); }, listExclusions},
    {"stage 6: lists the product's entries of the machine-wide Path",
     [](std::string_view script) { return isExactly(script, zam::test::kPathListScript); }, listPathEntries},
    {"stages 7 and 9: lists the product's scheduled tasks",
     [](std::string_view script) { return isExactly(script, zam::test::kTaskListScript); }, listTasks},
    {"stage 7: counts the firewall rules of each of the product's programs",
     [](std::string_view script) { return isExactly(script, zam::test::kFirewallCountScript); }, countFirewallRules},
    {"stage 9: counts the product's Defender exclusions",
     [](std::string_view script) { return isExactly(script, zam::test::kDefenderCountScript); }, countExclusions},
    {"stage 9: dirty or clean for the machine-wide Path",
     [](std::string_view script) { return isExactly(script, zam::test::kPathProbeScript); }, probePath},
};

// This copy of the double runs as `name` (recorded under that name).
bool isProgram(const wchar_t* name) {
  wchar_t path[MAX_PATH * 4] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (n == 0 || n >= std::size(path)) return false;
  std::wstring_view file(path, n);
  size_t slash = file.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) file.remove_prefix(slash + 1);
  return zam::equalFold(narrow(std::wstring(file)), narrow(name));
}

std::string showState() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  if ((startup.dwFlags & STARTF_USESHOWWINDOW) == 0) return "default";
  return startup.wShowWindow == SW_HIDE ? "hide" : std::to_string(startup.wShowWindow);
}

}  // namespace

int wmain(int, wchar_t**) {
  zam::test::PowerShellCall call;
  const wchar_t* commandLine = GetCommandLineW();
  call.commandLine = narrow(commandLine);
  call.show = showState();
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(commandLine, &argc);
  if (argv == nullptr) return kDoubleFault;
  for (int i = 0; i < argc; ++i) call.argv.push_back(narrow(argv[i]));
  LocalFree(argv);

  if (call.argv.size() == 2 && call.argv[1] == zam::test::kPsDoubleSleeperArgument) Sleep(INFINITE);

  if (auto log = environment(zam::test::kPsDoubleLog)) {
    if (!appendToLog(*log, zam::test::formatPowerShellCall(call))) return kDoubleFault;
  }
  if (auto pidFile = environment(zam::test::kPsDoubleGrandchild)) {
    if (!startGrandchild(*pidFile)) return kDoubleFault;
  }
  const std::string script = call.script();
  const auto onlyFor = environment(zam::test::kPsDoubleOnlyFor);
  const bool chosen = !onlyFor || script.find(*onlyFor) != std::string::npos;
  if (chosen && environment(zam::test::kPsDoubleHang)) Sleep(INFINITE);

  if (chosen && cannedAnswerAsked()) return cannedAnswer();
  if (isProgram(L"netsh.exe")) return netshDeleteRules(call.argv);
  for (const ScriptForm& form : kScriptForms) {
    if (form.accepts(script)) return form.run(script);
  }
  return unrecognised(script);
}
