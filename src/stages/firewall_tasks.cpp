#include "stages/firewall_tasks.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/profile.h"
#include "core/script_answer.h"
#include "core/winpath.h"
#include "sink/logger.h"
#include "stages/powershell_query.h"
#include "stages/preview.h"
#include "stages/script_text.h"
#include "stages/timeouts.h"
#include "win/error.h"
#include "win/runner.h"

namespace zam {

namespace {

// For each program of the list, in order, how many firewall rules name it as
// their program: the whole path, without regard to case.
constexpr std::string_view kRuleCountTemplate =
    "$ErrorActionPreference = 'Stop'; $f = @(Get-NetFirewallApplicationFilter -All); "
    "foreach ($p in @(%s)) { @($f | Where-Object { $_.Program -eq $p }).Count }";

// The tasks with an action whose program path names the product, so a task
// running some other "proxy.exe" stays.
constexpr std::string_view kTaskSelectionTemplate = "Get-ScheduledTask | Where-Object { $_.Actions.Execute -like %s }";

Answer<std::vector<uint32_t>> countRules(const std::vector<std::string>& programs) {
  const size_t n = programs.size();
  return askPowerShell(firewallCountScript(programs), [n](std::string_view output) { return readCounts(output, n); });
}

std::string taskSelection() { return fillTemplate(kTaskSelectionTemplate, {productPattern()}); }

Answer<std::vector<std::string>> listTasks() { return askPowerShell(taskListScript(), readCountedList); }

std::string ruleCount(uint32_t n) { return std::to_string(n) + (n == 1 ? " rule" : " rules"); }

}  // namespace

// Every pair, present or not: a rule outlives the folder it names.
std::vector<std::string> firewallPrograms() {
  std::vector<std::string> programs;
  for (std::string_view dir : profile::InstallDirs) {
    for (std::string_view exe : profile::Executables) programs.push_back(joinPath({dir, exe}));
  }
  return programs;
}

std::string firewallCountScript(const std::vector<std::string>& programs) {
  std::string list;
  for (const std::string& program : programs) {
    if (!list.empty()) list += ", ";
    list += powerShellLiteral(program);
  }
  return fillTemplate(kRuleCountTemplate, {list});
}

// Each task as "<folder><name>", e.g. "\ZAM Proxy Manager\Updater".
std::string taskListScript() {
  return countedListScript(taskSelection() + " | ForEach-Object { $_.TaskPath + $_.TaskName }");
}

std::string taskUnregisterScript() {
  // Each task itself, piped: -TaskName and -TaskPath take wildcard
  // patterns, and a name such as "Update [x64]" would unregister another
  // task of that folder, or none.
  return taskSelection() + " | Unregister-ScheduledTask -Confirm:$false";
}

void RemoveFirewallRules(Logger* l) {
  const std::vector<std::string> programs = firewallPrograms();
  // netsh answers "no rules match" with the same failure as any other: the
  // query tells which programs had rules to delete.
  const Answer<std::vector<uint32_t>> before = countRules(programs);
  if (!before) l->Log("firewall rule query failed: " + before.reason);

  std::vector<std::string> withRules;
  for (size_t i = 0; i < programs.size(); ++i) {
    // Every program, whatever the query found: netsh's program= may match
    // rules the query does not see.
    Error err = win::runHidden(
        "netsh.exe", {"advfirewall", "firewall", "delete", "rule", "name=all", "program=" + programs[i]},
        timeouts::kFirewall);
    // Without the query, an exit status may only mean "no rules match";
    // netsh that did not run or did not end is a failure all the same.
    if (!before && err && err.kind() != Error::Kind::ExitStatus) {
      l->Log("netsh failed for " + programs[i] + ": " + win::errorText(err));
    }
    if (!before || before.value[i] == 0) continue;
    withRules.push_back(programs[i]);
    if (err) l->Log("netsh failed for " + programs[i] + ": " + win::errorText(err));
  }
  if (!before) {
    // Nothing tells whether rules are left, and no later check looks at
    // them: the run's verdict must not call the machine clean.
    l->Fail();
    return;
  }

  if (!withRules.empty()) {
    Answer<std::vector<std::string>> left;
    const Answer<std::vector<uint32_t>> after = countRules(programs);
    left.reason = after.reason;
    for (size_t i = 0; i < programs.size() && after; ++i) {
      if (after.value[i] > 0) left.value.push_back(programs[i]);
    }
    if (!settleTargets(l, ActionKind::FirewallRule, withRules, left,
                       {"deleted firewall rules of ", "firewall rules still present: ", "the firewall rules"})) {
      // No later check looks at firewall rules: the run's verdict must show it here.
      l->Fail();
      return;
    }
  }
  l->Log("firewall rules referencing install dir deleted (if any)");
}

void PreviewFirewallRules(Logger* l) {
  const std::vector<std::string> programs = firewallPrograms();
  const Answer<std::vector<uint32_t>> found = countRules(programs);
  if (!found) {
    l->Log("firewall rule query failed: " + found.reason);
    return;
  }
  std::vector<Target> targets;
  for (size_t i = 0; i < programs.size(); ++i) {
    if (found.value[i] > 0) {
      targets.push_back({ActionKind::FirewallRule, programs[i], programs[i] + " (" + ruleCount(found.value[i]) + ")"});
    }
  }
  // Stage 7 previews two things: each says which of them it found none of.
  previewTargets(l, targets, "no firewall rules of the product's programs");
}

void RemoveScheduledTasks(Logger* l) {
  const Answer<std::vector<std::string>> found = listTasks();
  if (!found) {
    l->Log("scheduled task cleanup: " + found.reason);
    return;
  }
  if (!found.value.empty()) {
    Error err = win::runPowerShell(taskUnregisterScript(), timeouts::kPowerShell);
    if (err) l->Log("scheduled task cleanup: " + win::errorText(err));
    if (!settleTargets(l, ActionKind::ScheduledTask, found.value, listTasks(),
                       {"unregistered scheduled task ", "scheduled task still present: ", "the scheduled tasks"})) {
      return;
    }
  }
  l->Log("scheduled tasks referencing install dir removed (if any)");
}

void PreviewScheduledTasks(Logger* l) {
  previewListed(l, ActionKind::ScheduledTask, listTasks(), "scheduled task query failed: ",
                "no scheduled tasks of the product");
}

Probe taskProbe() {
  const Answer<std::vector<std::string>> found = listTasks();
  if (!found) return Probe::unknown(found.reason);
  return found.value.empty() ? Probe::absent() : Probe::present();
}

}  // namespace zam
