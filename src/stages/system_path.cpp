#include "stages/system_path.h"

#include <string>

#include "core/profile.h"
#include "core/text.h"
#include "sink/logger.h"
#include "stages/script_text.h"
#include "win/error.h"
#include "stages/timeouts.h"
#include "win/runner.h"

namespace zam {

namespace {

constexpr std::string_view kEnvironmentKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Rewrites the machine-wide Path without the product's entries (and without
// empty ones), then tells running programs so new consoles see it.
constexpr std::string_view kPathTemplate =
    "\n"
    "$reg = 'HKLM:\\%s'\n"
    "$path = (Get-Item $reg).GetValue('Path','','DoNotExpandEnvironmentNames')\n"
    "if ($path -like '*%s*') {\n"
    "  $new = ($path -split ';' | Where-Object { $_ -notlike '*%s*' -and $_ -ne '' }) -join ';'\n"
    "  Set-ItemProperty -Path $reg -Name Path -Value $new -Type ExpandString\n"
    "  Add-Type -Namespace W -Name N -MemberDefinition '[DllImport(\"user32.dll\")] public static extern IntPtr "
    "SendMessageTimeout(IntPtr h,uint m,IntPtr w,string l,uint f,uint t,out IntPtr r);'\n"
    "  $r=[IntPtr]::Zero; [W.N]::SendMessageTimeout([IntPtr]0xffff,0x1A,[IntPtr]::Zero,'Environment',2,5000,[ref]$r) "
    "| Out-Null\n"
    "  'removed'\n"
    "} else { 'not_present' }\n";

// The name stands in quoted -like patterns unescaped.
static_assert(isPlainPatternText(profile::ProductName));

}  // namespace

void CleanPATH(Logger* l) {
  const std::string regPath = replaceAll(kEnvironmentKey, "\\", "\\\\");
  const std::string script = fillTemplate(kPathTemplate, {regPath, profile::ProductName, profile::ProductName});

  // Not hidden, unlike every other child: this one start is shown.
  win::RunSettings settings;
  settings.hidden = false;
  settings.captureOutput = true;
  settings.timeoutSeconds = timeouts::kPowerShell;
  Result<std::string> run = win::runProgram("powershell.exe", win::powerShellArguments(script), settings);
  if (run.error) {
    l->Log("PATH cleanup failed: " + win::errorText(run.error));
    return;
  }
  l->Log(trimSpace(run.value) == "removed" ? "removed from PATH" : "not in PATH");
}

}  // namespace zam
