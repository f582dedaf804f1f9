#include "stages/processes.h"

#include <string>
#include <vector>

#include "core/casefold.h"
#include "core/install_match.h"
#include "core/profile.h"
#include "core/winpath.h"
#include "sink/logger.h"
#include "win/process.h"

namespace zam {

namespace {

std::string_view withoutExe(std::string_view name) {
  constexpr std::string_view kExe = ".exe";
  if (name.ends_with(kExe)) name.remove_suffix(kExe.size());
  return name;
}

bool matchesAnyExecutable(std::string_view name) {
  for (std::string_view exe : profile::Executables) {
    if (nameMatchesExecutable(name, exe)) return true;
  }
  return false;
}

// The test shared by the closing check and the probe of the final verification.
bool isProductProcess(const win::processInfo& p) { return isUnderInstallDir(p.path) && matchesAnyExecutable(p.name); }

bool anyProductProcess() {
  for (const win::processInfo& p : win::listProcesses()) {
    if (isProductProcess(p)) return true;
  }
  return false;
}

}  // namespace

bool nameMatchesExecutable(std::string_view name, std::string_view exe) {
  return equalFold(withoutExe(name), withoutExe(exe));
}

void KillProcesses(Logger* l) {
  // Pass 1: the product's programs where the installer put them. Each pair
  // takes its own listing, so a process started meanwhile is seen too.
  for (std::string_view dir : profile::InstallDirs) {
    for (std::string_view exe : profile::Executables) {
      const std::string target = joinPath({dir, exe});
      for (const win::processInfo& p : win::listProcesses()) {
        if (!equalFold(p.path, target)) continue;
        l->Log("Killing PID " + std::to_string(p.pid) + " (" + p.name + ") -> " + p.path);
        (void)win::terminateProcess(p.pid);  // the closing check judges the outcome
      }
    }
  }

  // Pass 2: copies elsewhere, in a folder named after the product.
  for (std::string_view exe : profile::Executables) {
    for (const win::processInfo& p : win::listProcesses()) {
      if (!nameMatchesExecutable(p.name, exe) || !isUnderInstallDir(p.path)) continue;
      l->Log("Killing leftover " + p.name + " PID " + std::to_string(p.pid));
      (void)win::terminateProcess(p.pid);
    }
  }

  l->Check(!anyProductProcess(), "No ZAM Proxy Manager processes running");
}

bool hasMatchingProcess() { return anyProductProcess(); }

}  // namespace zam
