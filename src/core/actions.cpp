/*
 * Turns action kinds and outcomes into the fixed names the report writes, and builds each preview
 * line from a kind's verb phrase and a target's shown name. kindName and outcomeName return
 * "unknown" for a value outside the enumerators. previewLine relies on previewVerb, whose phrases
 * all end in a space so that the name follows directly.
 */
#include "core/actions.h"

namespace zam {

std::string_view kindName(ActionKind kind) {
  switch (kind) {
    case ActionKind::Process: return "process";
    case ActionKind::Service: return "service";
    case ActionKind::RegistryKey: return "registry_key";
    case ActionKind::RegistryValue: return "registry_value";
    case ActionKind::File: return "file";
    case ActionKind::Folder: return "folder";
    case ActionKind::DefenderExclusion: return "defender_exclusion";
    case ActionKind::PathEntry: return "path_entry";
    case ActionKind::FirewallRule: return "firewall_rule";
    case ActionKind::ScheduledTask: return "scheduled_task";
    case ActionKind::CachedPackage: return "cached_package";
  }
  return "unknown";
}

std::string_view outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: return "done";
    case Outcome::Failed: return "failed";
    case Outcome::Would: return "would";
    case Outcome::Skipped: return "skipped";
  }
  return "unknown";
}

namespace {

// File and Folder share one phrase, and a kind value outside the enumerators still gives a
// readable line.
std::string_view previewVerb(ActionKind kind) {
  switch (kind) {
    case ActionKind::Process: return "would end ";
    case ActionKind::Service: return "would delete service ";
    case ActionKind::RegistryKey: return "would delete key ";
    case ActionKind::RegistryValue: return "would delete value ";
    case ActionKind::File:
    case ActionKind::Folder: return "would delete ";
    case ActionKind::DefenderExclusion: return "would remove Defender exclusion ";
    case ActionKind::PathEntry: return "would remove PATH entry ";
    case ActionKind::FirewallRule: return "would delete firewall rules of ";
    case ActionKind::ScheduledTask: return "would unregister scheduled task ";
    case ActionKind::CachedPackage: return "would delete cached MSI ";
  }
  return "would act on ";
}

}  // namespace

std::string previewLine(const Target& t) {
  std::string line(previewVerb(t.kind));
  // An empty label falls back to the target, so a key shows as "would delete key HKLM\SOFTWARE\X"
  // while a process shows its PID label.
  line += t.label.empty() ? t.target : t.label;
  return line;
}

}  // namespace zam
