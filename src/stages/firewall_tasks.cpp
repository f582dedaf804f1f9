#include "stages/firewall_tasks.h"

#include <string>

#include "core/profile.h"
#include "core/winpath.h"
#include "sink/logger.h"
#include "win/error.h"
#include "stages/timeouts.h"
#include "win/runner.h"

namespace zam {

namespace {

// Matches the action's program path, so a task running some other
// "proxy.exe" stays.
constexpr std::string_view kTaskScript =
    "Get-ScheduledTask | Where-Object { $_.Actions.Execute -like '*ZAM Proxy Manager*' } | ForEach-Object { "
    "Unregister-ScheduledTask -TaskName $_.TaskName -TaskPath $_.TaskPath -Confirm:$false }";
static_assert(kTaskScript.find(profile::ProductName) != std::string_view::npos);

}  // namespace

void RemoveFirewallRules(Logger* l) {
  // Every pair, present or not: a rule outlives the folder it names.
  for (std::string_view dir : profile::InstallDirs) {
    for (std::string_view exe : profile::Executables) {
      std::string prog = joinPath({dir, exe});
      // netsh answers "no rules match" with a failure; that is no fault here.
      (void)win::runHidden("netsh.exe",
                           {"advfirewall", "firewall", "delete", "rule", "name=all", "program=" + prog}, timeouts::kFirewall);
    }
  }
  l->Log("firewall rules referencing install dir deleted (if any)");
}

void RemoveScheduledTasks(Logger* l) {
  Error err = win::runPowerShell(kTaskScript, timeouts::kPowerShell);
  if (err) {
    l->Log("scheduled task cleanup: " + win::errorText(err));
    return;
  }
  l->Log("scheduled tasks referencing install dir removed (if any)");
}

}  // namespace zam
