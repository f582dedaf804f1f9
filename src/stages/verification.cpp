#include "stages/verification.h"

#include <functional>
#include <string_view>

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

struct VerificationCheck {
  std::string_view text;
  std::function<Probe(const UserHives&)> probe;
};

// The checks in the order they are made: the stages' order, each stage's
// own probe, the same finding code the removal acts on.
const VerificationCheck kChecks[] = {
    {"No ZAM Proxy Manager in Programs and Features", [](const UserHives&) { return uninstallProbe(); }},
    {"No ZAM Proxy Manager in Windows Installer database", [](const UserHives& h) { return installerProbe(h); }},
    {"No ZAM Proxy Manager services", [](const UserHives&) { return serviceProbe(); }},
    {"No ZAM Proxy Manager processes", [](const UserHives&) { return processProbe(); }},
    {"Install folders removed", [](const UserHives&) { return installFoldersProbe(); }},
    {"Start Menu shortcut removed", [](const UserHives& h) { return startMenuProbe(h); }},
    {"Data folder, shortcuts and backups removed", [](const UserHives& h) { return furtherPathsProbe(h); }},
    {"No Defender exclusions", [](const UserHives&) { return defenderProbe(); }},
    {"PATH clean", [](const UserHives&) { return pathProbe(); }},
    {"No ZAM Proxy Manager scheduled tasks", [](const UserHives&) { return taskProbe(); }},
    {"No ZAM Proxy Manager keys below SOFTWARE", [](const UserHives& h) { return softwareKeysProbe(h); }},
};

}  // namespace

void verifyRemoval(Logger* l, const UserHives& hives) {
  for (const VerificationCheck& check : kChecks) checkProbe(l, check.probe(hives), check.text);
  // What the checks found that no rerun can take, for the summary.
  NotePolicyExclusions(l);
}

void PreviewVerification(Logger* l) {
  for (const VerificationCheck& check : kChecks) l->Log("would check: " + std::string(check.text));
}

}  // namespace zam
