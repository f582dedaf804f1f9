#include "stages/verification.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sink/logger.h"
#include "stages/defender.h"
#include "stages/files.h"
#include "stages/firewall_tasks.h"
#include "stages/installer_discovery.h"
#include "stages/probe.h"
#include "stages/processes.h"
#include "stages/registry_sweep.h"
#include "stages/services.h"
#include "stages/system_path.h"

namespace zam {

namespace {

// What a probe may look at: every user's registry, and the paths this run
// scheduled for deletion at the restart (the files' probes tell those
// traces apart).
struct Seen {
  const UserHives& hives;
  const std::vector<std::string>& scheduled;
};

struct VerificationCheck {
  std::string_view text;
  std::function<Probe(const Seen&)> probe;
};

// The checks in the order they are made: the stages' order, each stage's
// own probe, the same finding code the removal acts on.
const VerificationCheck kChecks[] = {
    {"No ZAM Proxy Manager in Programs and Features", [](const Seen&) { return uninstallProbe(); }},
    {"No ZAM Proxy Manager in Windows Installer database", [](const Seen& s) { return installerProbe(s.hives); }},
    {"No ZAM Proxy Manager services", [](const Seen&) { return serviceProbe(); }},
    {"No ZAM Proxy Manager processes", [](const Seen&) { return processProbe(); }},
    {"Install folders removed", [](const Seen& s) { return installFoldersProbe(s.scheduled); }},
    {"Start Menu shortcut removed", [](const Seen& s) { return startMenuProbe(s.hives, s.scheduled); }},
    {"Data folder, shortcuts and backups removed",
     [](const Seen& s) { return furtherPathsProbe(s.hives, s.scheduled); }},
    {"No Defender exclusions", [](const Seen&) { return defenderProbe(); }},
    {"PATH clean", [](const Seen&) { return pathProbe(); }},
    {"No ZAM Proxy Manager scheduled tasks", [](const Seen&) { return taskProbe(); }},
    {"No ZAM Proxy Manager keys below SOFTWARE", [](const Seen& s) { return softwareKeysProbe(s.hives); }},
};

}  // namespace

void verifyRemoval(Logger* l, const UserHives& hives) {
  const Seen seen{hives, l->ScheduledFiles()};
  for (const VerificationCheck& check : kChecks) checkProbe(l, check.probe(seen), check.text);
  // What the checks found that no rerun can take, for the summary.
  NotePolicyExclusions(l);
}

void PreviewVerification(Logger* l) {
  for (const VerificationCheck& check : kChecks) l->Log("would check: " + std::string(check.text));
}

}  // namespace zam
