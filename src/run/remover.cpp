#include "run/remover.h"

#include <string>

#include "core/profile.h"
#include "core/timefmt.h"
#include "stages/defender.h"
#include "stages/files.h"
#include "stages/firewall_tasks.h"
#include "stages/installer_purge.h"
#include "stages/processes.h"
#include "stages/registry_sweep.h"
#include "stages/services.h"
#include "stages/system_path.h"
#include "stages/user_hives.h"
#include "stages/verification.h"
#include "win/system.h"

namespace zam {

namespace {

constexpr std::string_view kSeparator = "============================================================";

void print(std::string_view text) { win::writeStdout(text); }

}  // namespace

std::unique_ptr<Remover> New() { return std::make_unique<Remover>(NewLogger()); }

int Remover::Run() {
  Logger* l = log.get();
  printBanner();
  UserHives hives(l);

  l->Head("1/9 Kill processes");
  KillProcesses(l);
  win::sleepSeconds(1);  // let terminated processes release their files and services

  l->Head("2/9 Stop + delete services");
  RemoveServices(l);

  l->Head("3/9 Purge Windows Installer database");
  PurgeInstallerDatabase(l, hives);
  win::sleepSeconds(2);  // the Installer service may still hold the keys just deleted

  l->Head("4/9 Delete files and folders");
  DeleteFiles(l, hives);

  l->Head("5/9 Remove Defender exclusions");
  RemoveDefenderExclusions(l);

  l->Head("6/9 Clean system PATH");
  CleanPATH(l);

  l->Head("7/9 Firewall rules + scheduled tasks");
  RemoveFirewallRules(l);
  RemoveScheduledTasks(l);

  l->Head("8/9 Sweep remaining registry traces");
  SweepRegistry(l, hives);

  l->Head("9/9 Verification");
  verify(hives);

  printSummary();
  return l->Failed() ? 1 : 0;
}

void Remover::verify(const UserHives& hives) { verifyRemoval(log.get(), hives); }

void Remover::printBanner() {
  std::string banner;
  banner.append(kSeparator).append("\n");
  banner.append(" ").append(profile::ProductName).append(" - FORCED REMOVAL\n");
  banner.append(" ").append(formatRfc1123(win::localNow())).append("\n");
  banner.append(kSeparator).append("\n");
  print(banner);
}

void Remover::printSummary() {
  std::string summary = "\n";
  summary.append(kSeparator).append("\n");
  summary.append(log->Failed() ? "  INCOMPLETE - reboot and run this tool again."
                               : "  FORCED REMOVAL COMPLETE. Reboot recommended, then reinstall.");
  summary.append("\n  Log: ").append(log->LogPath()).append("\n");
  summary.append(kSeparator).append("\n\n");
  print(summary);
}

}  // namespace zam
