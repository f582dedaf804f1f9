#include "stages/verification.h"

#include <string>

#include "core/profile.h"
#include "sink/logger.h"
#include "stages/defender.h"
#include "stages/files.h"
#include "stages/firewall_tasks.h"
#include "stages/installer_discovery.h"
#include "stages/probe.h"
#include "stages/processes.h"
#include "stages/services.h"
#include "stages/system_path.h"

namespace zam {

void verifyRemoval(Logger* l, const UserHives& hives) {
  l->Check(!hasUninstallEntry(), "No ZAM Proxy Manager in Programs and Features");
  l->Check(!hasInstallerProductEntry(), "No ZAM Proxy Manager in Windows Installer database");
  l->Check(!hasMatchingService(), "No ZAM Proxy Manager services");
  l->Check(!hasMatchingProcess(), "No ZAM Proxy Manager processes");
  checkProbe(l, installFoldersProbe(), "Install folders removed");
  checkProbe(l, startMenuProbe(hives), "Start Menu shortcut removed");
  checkProbe(l, defenderProbe(), "No Defender exclusions");
  checkProbe(l, pathProbe(), "PATH clean");
  checkProbe(l, taskProbe(), "No ZAM Proxy Manager scheduled tasks");
}

}  // namespace zam
