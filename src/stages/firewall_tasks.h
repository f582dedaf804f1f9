#pragma once
// Stage 7: firewall rules of the product's programs and its scheduled tasks.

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

}  // namespace zam
