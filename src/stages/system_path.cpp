#include "stages/system_path.h"

#include <string>
#include <vector>

#include "core/script_answer.h"
#include "core/text.h"
#include "sink/logger.h"
#include "stages/powershell_query.h"
#include "stages/script_text.h"
#include "stages/timeouts.h"
#include "win/error.h"
#include "win/runner.h"

namespace zam {

namespace {

constexpr std::string_view kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Rewrites the machine-wide Path without the product's entries (and without
// empty ones), then tells running programs so new consoles see it.
constexpr std::string_view kPathTemplate =
    "\n"
    "$reg = %s\n"
    "$path = (Get-Item $reg).GetValue('Path','','DoNotExpandEnvironmentNames')\n"
    "if ($path -like %s) {\n"
    "  $new = ($path -split ';' | Where-Object { $_ -notlike %s -and $_ -ne '' }) -join ';'\n"
    "  Set-ItemProperty -Path $reg -Name Path -Value $new -Type ExpandString\n"
    "  Add-Type -Namespace W -Name N -MemberDefinition '[DllImport(\"user32.dll\")] public static extern IntPtr "
    "SendMessageTimeout(IntPtr h,uint m,IntPtr w,string l,uint f,uint t,out IntPtr r);'\n"
    "  $r=[IntPtr]::Zero; [W.N]::SendMessageTimeout([IntPtr]0xffff,0x1A,[IntPtr]::Zero,'Environment',2,5000,[ref]$r) "
    "| Out-Null\n"
    "  'removed'\n"
    "} else { 'not_present' }\n";

// The machine-wide Path as stored, references unexpanded; empty when there
// is none.
std::string pathValue() {
  return "(Get-Item " + powerShellLiteral("HKLM:\\" + std::string(kEnvironmentKey)) +
         ").GetValue('Path','','DoNotExpandEnvironmentNames')";
}

Answer<std::vector<std::string>> listEntries() { return askPowerShell(pathListScript(), readCountedList); }

}  // namespace

std::string pathListScript() {
  return countedListScript(pathValue() + " -split ';' | Where-Object { $_ -like " + productPattern() + " }");
}

std::string pathCleanScript() {
  // The key as the listing names it: the provider's own spelling.
  const std::string pattern = productPattern();
  return fillTemplate(kPathTemplate, {powerShellLiteral("HKLM:\\" + std::string(kEnvironmentKey)), pattern, pattern});
}

std::string pathProbeScript() {
  return "$p = " + pathValue() + "; if ($p -like " + productPattern() + ") { 'dirty' } else { 'clean' }";
}

void CleanPATH(Logger* l) {
  // Which entries go is known before the rewrite, which only answers "removed".
  const Answer<std::vector<std::string>> found = listEntries();
  if (!found) {
    l->Log("PATH cleanup failed: " + found.reason);
    return;
  }
  if (found.value.empty()) {
    l->Log("not in PATH");
    return;
  }
  if (!attemptAll(l, ActionKind::PathEntry, found.value)) {
    l->Log("PATH cleanup skipped: the undo data cannot be written");
    return;
  }

  // Not hidden, unlike every other child: this one start is shown.
  win::RunSettings settings;
  settings.hidden = false;
  settings.captureOutput = true;
  settings.timeoutSeconds = timeouts::kPowerShell;
  Result<std::string> run = win::runProgram("powershell.exe", win::powerShellArguments(pathCleanScript()), settings);
  if (run.error) {
    l->Log("PATH cleanup failed: " + win::errorText(run.error));
  } else if (trimSpace(run.value) != "removed") {
    l->Log("PATH cleanup: " + unexpectedOutput(run.value));
  }

  // Whatever the rewrite answered, the Path itself tells what went.
  if (settleTargets(l, ActionKind::PathEntry, found.value, listEntries(),
                    {"removed PATH entry ", "PATH entry still present: ", "the PATH"})) {
    l->Log("removed from PATH");
  }
}

void PreviewPATH(Logger* l) {
  previewListed(l, ActionKind::PathEntry, listEntries(), "PATH query failed: ");
}

Probe pathProbe() {
  const Answer<bool> dirty = askPowerShell(pathProbeScript(), readDirtyOrClean);
  if (!dirty) return Probe::unknown(dirty.reason);
  return dirty.value ? Probe::present() : Probe::absent();
}

}  // namespace zam
