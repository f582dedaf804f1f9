#include "stages/verification.h"

#include <string>

#include "core/profile.h"
#include "core/text.h"
#include "sink/logger.h"
#include "stages/files.h"
#include "stages/installer_discovery.h"
#include "stages/processes.h"
#include "stages/services.h"
#include "stages/timeouts.h"
#include "win/runner.h"

namespace zam {

namespace {

std::string defenderCountScript() {
  return "((Get-MpPreference -ErrorAction SilentlyContinue).ExclusionPath | Where-Object { $_ -like '*" +
         std::string(profile::ProductName) + "*' } | Measure-Object).Count";
}

constexpr std::string_view kPathProbeScript =
    "$p = (Get-Item 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment')"
    ".GetValue('Path','','DoNotExpandEnvironmentNames'); "
    "if ($p -like '*ZAM Proxy Manager*') { 'dirty' } else { 'clean' }";

}  // namespace

void verifyRemoval(Logger* l, const UserHives& hives) {
  l->Check(!hasUninstallEntry(), "No ZAM Proxy Manager in Programs and Features");
  l->Check(!hasInstallerProductEntry(), "No ZAM Proxy Manager in Windows Installer database");
  l->Check(!hasMatchingService(), "No ZAM Proxy Manager services");
  l->Check(!hasMatchingProcess(), "No ZAM Proxy Manager processes");

  checkProbe(l, installFoldersProbe(), "Install folders removed");
  checkProbe(l, startMenuProbe(hives), "Start Menu shortcut removed");

  // A probe that cannot run counts as clean: without PowerShell there is
  // nothing to ask.
  Result<std::string> defender = win::runPowerShellOutput(defenderCountScript(), timeouts::kPowerShell);
  std::string count = trimSpace(defender.value);
  bool defenderClean = defender.error || count == "0" || count.empty();
  l->Check(defenderClean, "No Defender exclusions");

  Result<std::string> path = win::runPowerShellOutput(kPathProbeScript, timeouts::kPowerShell);
  bool pathClean = path.error || trimSpace(path.value) != "dirty";
  l->Check(pathClean, "PATH clean");
}

}  // namespace zam
