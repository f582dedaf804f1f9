#pragma once
// What a run does to the machine, as the report and the preview name it: one
// record per trace acted on (or that would be), one per check made.

#include <string>
#include <string_view>

namespace zam {

enum class ActionKind {
  Process,
  Service,
  RegistryKey,
  RegistryValue,
  File,
  Folder,
  DefenderExclusion,
  PathEntry,
  FirewallRule,
  ScheduledTask,
  CachedPackage,
};

enum class Outcome { Done, Failed, Would, Skipped };

// The report's names: "process", "registry_key", ... and "done", "would", ...
std::string_view kindName(ActionKind kind);
std::string_view outcomeName(Outcome outcome);

// One trace a stage acts on: what kind of thing it is and how the report
// names it (a process's path, a service's name, a key's full path with its
// hive, a file's path...). `label`, when set, is what the preview shows in
// place of `target` (a process: "PID 512 (proxy.exe) C:\...\proxy.exe").
struct Target {
  ActionKind kind;
  std::string target;
  std::string label;
};

// The preview's line for a target: "would delete key HKLM\SOFTWARE\X",
// "would end PID 512 (proxy.exe) C:\x\proxy.exe", ...
std::string previewLine(const Target& t);

struct ActionRecord {
  int stage = 0;  // 1 to 9
  ActionKind kind = ActionKind::File;
  std::string target;
  Outcome outcome = Outcome::Done;
  std::string error;  // what went wrong (Failed), or why it was left (Skipped)
};

struct CheckRecord {
  std::string text;  // as printed after "[OK] " or "[FAIL] "
  bool ok = false;
};

}  // namespace zam
