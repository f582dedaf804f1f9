#pragma once
// Stage 7: firewall rules of the product's programs and its scheduled tasks.

#include <string>
#include <vector>

#include "stages/probe.h"

namespace zam {
class Logger;

// netsh deletes the rules of each of the product's programs; one action per
// program a read-only query found rules of, done when a second query finds
// none left. A rule left marks the run failed: no check looks at them later.
void RemoveFirewallRules(Logger* l);
// Unregisters the tasks starting a program of the product; one action per
// task, done when a fresh listing no longer shows it.
void RemoveScheduledTasks(Logger* l);

// What the removals would act on, from the same read-only queries.
void PreviewFirewallRules(Logger* l);
void PreviewScheduledTasks(Logger* l);

// For the check "No ZAM Proxy Manager scheduled tasks".
Probe taskProbe();

// The scripts the stage and its check send, as sent (tests run them in
// PowerShell itself): for each of `programs`, in order, how many firewall
// rules name it (core/script_answer.h readCounts); the programs the stage
// asks about; the listing of the product's tasks as "<folder><name>"
// (readCountedList); their unregistration.
std::string firewallCountScript(const std::vector<std::string>& programs);
std::vector<std::string> firewallPrograms();
std::string taskListScript();
std::string taskUnregisterScript();

}  // namespace zam
