#pragma once
// What the PowerShell double (powershell.exe in the tests) and the tests
// agree on: its environment, the scripts it carries out and its stores, and
// the format of its call log. Per call:
//
//   "call <argc>\n"
//   "cmdline <n>\n" <n bytes: GetCommandLineW() as UTF-8> "\n"
//   "show <state>\n"  hide (STARTF_USESHOWWINDOW with SW_HIDE), another
//                     SW_ number, or default (no STARTF_USESHOWWINDOW)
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
// Exit code for a script that no form recognises (default 0).
constexpr char kPsDoubleUnrecognised[] = "ZAM_PS_DOUBLE_UNRECOGNISED";
// Set (to any text): after recording the call, the double never ends.
constexpr char kPsDoubleHang[] = "ZAM_PS_DOUBLE_HANG";
// A text: the hang and the canned answer are only for a call whose script
// holds it; every other call is carried out as usual.
constexpr char kPsDoubleOnlyFor[] = "ZAM_PS_DOUBLE_ONLY_FOR";
// A file: after recording the call, the double starts a copy of itself that
// inherits its standard handles and sleeps for ever, appends the line
// "<its own pid> <the copy's pid>\n" to the file, and carries on.
constexpr char kPsDoubleGrandchild[] = "ZAM_PS_DOUBLE_GRANDCHILD";
// The argument that makes the double that copy; it records nothing.
inline constexpr std::string_view kPsDoubleSleeperArgument = "--zam-double-sleep-forever";
// Folder of the double's stand-ins for Defender and the Task Scheduler;
// without the variable, kDefaultStore.
constexpr char kPsDoubleStore[] = "ZAM_PS_DOUBLE_STORE";
inline constexpr std::string_view kDefaultStore = "C:\\zam-powershell-double";
// One Defender exclusion path per line.
inline constexpr std::string_view kExclusionsFile = "defender-exclusions.txt";
// One scheduled task per line: folder, name, then the program of each
// action, separated by tabs.
inline constexpr std::string_view kTasksFile = "scheduled-tasks.txt";
// One firewall rule per line: its name, a tab, its program. The double
// copied as netsh.exe deletes from it ("advfirewall firewall delete rule
// name=all program=<path>").
inline constexpr std::string_view kFirewallRulesFile = "firewall-rules.txt";

// The scripts the double carries out, byte for byte as the tool sends them.
// Removes the Defender exclusions naming the product and prints each.
inline constexpr std::string_view kDefenderRemoveScript =
    "\n"
    "$ex = (Get-MpPreference -ErrorAction SilentlyContinue).ExclusionPath | Where-Object { $_ -like '*ZAM Proxy "
    "Manager*' }\n"
    "if ($ex) { $ex | ForEach-Object { Remove-MpPreference -ExclusionPath $_ -Force -ErrorAction "
    "SilentlyContinue; $_ } }\n";
// Prints how many Defender exclusions name the product.
inline constexpr std::string_view kDefenderCountScript =
    "((Get-MpPreference -ErrorAction SilentlyContinue).ExclusionPath | Where-Object { $_ -like '*ZAM Proxy "
    "Manager*' } | Measure-Object).Count";
// Drops the product's entries (and empty ones) from the machine-wide Path.
inline constexpr std::string_view kPathCleanScript =
    "\n"
    "$reg = 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment'\n"
    "$path = (Get-Item $reg).GetValue('Path','','DoNotExpandEnvironmentNames')\n"
    "if ($path -like '*ZAM Proxy Manager*') {\n"
    "  $new = ($path -split ';' | Where-Object { $_ -notlike '*ZAM Proxy Manager*' -and $_ -ne '' }) -join ';'\n"
    "  Set-ItemProperty -Path $reg -Name Path -Value $new -Type ExpandString\n"
    "  Add-Type -Namespace W -Name N -MemberDefinition '[DllImport(\"user32.dll\")] public static extern IntPtr "
    "SendMessageTimeout(IntPtr h,uint m,IntPtr w,string l,uint f,uint t,out IntPtr r);'\n"
    "  $r=[IntPtr]::Zero; [W.N]::SendMessageTimeout([IntPtr]0xffff,0x1A,[IntPtr]::Zero,'Environment',2,5000,[ref]$r) "
    "| Out-Null\n"
    "  'removed'\n"
    "} else { 'not_present' }\n";
// Prints dirty or clean for the machine-wide Path.
inline constexpr std::string_view kPathProbeScript =
    "$p = (Get-Item 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment').GetValue('Path','',"
    "'DoNotExpandEnvironmentNames'); if ($p -like '*ZAM Proxy Manager*') { 'dirty' } else { 'clean' }";
// Unregisters the scheduled tasks with an action naming the product.
inline constexpr std::string_view kScheduledTaskScript =
    "Get-ScheduledTask | Where-Object { $_.Actions.Execute -like '*ZAM Proxy Manager*' } | "
    "Unregister-ScheduledTask -Confirm:$false";
// Read-only listings: how many, then each on a line of its own.
// The Defender exclusion paths naming the product.
inline constexpr std::string_view kDefenderListScript =
    "$ErrorActionPreference = 'Stop'; $x = @((Get-MpPreference -ErrorAction SilentlyContinue).ExclusionPath | "
    "Where-Object { $_ -like '*ZAM Proxy Manager*' }); $x.Count; $x";
// The machine-wide Path's entries naming the product.
inline constexpr std::string_view kPathListScript =
    "$ErrorActionPreference = 'Stop'; $x = @((Get-Item 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Session "
    "Manager\\Environment').GetValue('Path','','DoNotExpandEnvironmentNames') -split ';' | Where-Object { $_ -like "
    "'*ZAM Proxy Manager*' }); $x.Count; $x";
// The scheduled tasks starting the product, as folder and name.
inline constexpr std::string_view kTaskListScript =
    "$ErrorActionPreference = 'Stop'; $x = @(Get-ScheduledTask | Where-Object { $_.Actions.Execute -like '*ZAM "
    "Proxy Manager*' } | ForEach-Object { $_.TaskPath + $_.TaskName }); $x.Count; $x";
// For each of kFirewallPrograms, in order, how many rules name it.
inline constexpr std::string_view kFirewallPrograms[] = {
    "C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe",
    "C:\\Program Files\\ZAM Proxy Manager\\proxy.exe",
    "C:\\Program Files (x86)\\ZAM Proxy Manager\\proxymgr.exe",
    "C:\\Program Files (x86)\\ZAM Proxy Manager\\proxy.exe",
};
inline constexpr std::string_view kFirewallCountScript =
    "$ErrorActionPreference = 'Stop'; $f = @(Get-NetFirewallApplicationFilter -All); foreach ($p in @('C:\\Program "
    "Files\\ZAM Proxy Manager\\proxymgr.exe', 'C:\\Program Files\\ZAM Proxy Manager\\proxy.exe', 'C:\\Program "
    "Files (x86)\\ZAM Proxy Manager\\proxymgr.exe', 'C:\\Program Files (x86)\\ZAM Proxy Manager\\proxy.exe')) { "
    "@($f | Where-Object { $_.Program -eq $p }).Count }";
// Deletes one folder tree: the head, a single-quoted literal, the tail.
inline constexpr std::string_view kRemoveItemHead = "Remove-Item -LiteralPath ";
inline constexpr std::string_view kRemoveItemTail = " -Recurse -Force -ErrorAction SilentlyContinue";

struct PowerShellCall {
  std::string commandLine;
  std::string show;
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
  out += "show " + call.show + "\n";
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
  auto word = [&](std::string_view keyword, std::string& value) {
    std::string_view head = log.substr(pos);
    if (head.substr(0, keyword.size() + 1) != std::string(keyword) + " ") return false;
    size_t eol = head.find('\n');
    if (eol == std::string_view::npos) return false;
    value.assign(head.substr(keyword.size() + 1, eol - keyword.size() - 1));
    pos += eol + 1;
    return true;
  };
  std::vector<PowerShellCall> calls;
  while (pos < log.size()) {
    PowerShellCall call;
    size_t argc = 0;
    if (!number("call", argc) || !field("cmdline", call.commandLine) || !word("show", call.show)) {
      return std::nullopt;
    }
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
