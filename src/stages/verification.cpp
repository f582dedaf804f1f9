#include "stages/verification.h"

#include <string>

#include "core/profile.h"
#include "sink/logger.h"
#include "stages/defender.h"
#include "stages/firewall_tasks.h"
#include "stages/installer_discovery.h"
#include "stages/probe.h"
#include "stages/processes.h"
#include "stages/services.h"
#include "stages/system_path.h"
#include "win/files.h"

namespace zam {

namespace {

constexpr std::string_view kStartMenu =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\ZAM Proxy Manager.lnk";

}  // namespace

void verifyRemoval(Logger* l) {
  l->Check(!hasUninstallEntry(), "No ZAM Proxy Manager in Programs and Features");
  l->Check(!hasInstallerProductEntry(), "No ZAM Proxy Manager in Windows Installer database");
  l->Check(!hasMatchingService(), "No ZAM Proxy Manager services");
  l->Check(!hasMatchingProcess(), "No ZAM Proxy Manager processes");

  // Any failure to query counts as removed here; the stage-4 check is the
  // stricter one (only not-found counts there).
  bool allRemoved = true;
  for (std::string_view dir : profile::InstallDirs) {
    if (!win::statPath(dir)) allRemoved = false;
  }
  l->Check(allRemoved, "Install folders removed");

  l->Check(win::isNotFound(win::statPath(kStartMenu)), "Start Menu shortcut removed");

  checkProbe(l, defenderProbe(), "No Defender exclusions");
  checkProbe(l, pathProbe(), "PATH clean");
  checkProbe(l, taskProbe(), "No ZAM Proxy Manager scheduled tasks");
}

}  // namespace zam
