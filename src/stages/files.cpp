#include "stages/files.h"

#include <array>
#include <string>
#include <vector>

#include "core/profile.h"
#include "core/winpath.h"
#include "sink/logger.h"
#include "stages/script_text.h"
#include "win/files.h"
#include "stages/timeouts.h"
#include "win/runner.h"
#include "win/system.h"

namespace zam {

namespace {

// The product's own data subfolders, deleted ahead of the rest.
constexpr std::array<std::string_view, 2> kFirstSubfolders = {"profiles", "logs"};

constexpr std::string_view kShortcutName = "ZAM Proxy Manager.lnk";
constexpr std::string_view kStartMenuTail = "Microsoft\\Windows\\Start Menu\\Programs\\ZAM Proxy Manager.lnk";

void deleteInstallDir(Logger* l, const std::string& dir) {
  l->Log("Deleting " + dir);

  if (win::isLink(dir)) {
    // A link in the install folder's place: taking over, emptying or a
    // recursive Remove-Item would all go through it to whatever it points
    // to. The link itself is all there is to remove.
    (void)win::deleteTree(dir);
    l->Check(win::isGone(dir), dir + " removed");
    return;
  }

  // Files the product's service created may belong to another account or
  // carry a deny entry; these make them ours to delete. Results do not
  // matter: the deletes below and the check tell what was achieved.
  (void)win::runHidden("takeown.exe", {"/F", dir, "/R", "/D", "Y"}, timeouts::kTakeover);
  (void)win::runHidden("icacls.exe", {dir, "/grant", "Administrators:F", "/T", "/C", "/Q"}, timeouts::kTakeover);
  (void)win::runHidden("attrib.exe", {"-R", "-S", "-H", joinPath({dir, "*"}), "/S", "/D"}, timeouts::kTakeover);

  for (std::string_view name : kFirstSubfolders) {
    std::string subPath = joinPath({dir, name});
    if (win::isPresent(subPath)) (void)win::deleteTree(subPath);
  }
  // A failed listing still yields the names read before the failure.
  win::Listing entries = win::listDirectory(dir);
  for (const std::string& name : entries.names) (void)win::deleteTree(joinPath({dir, name}));
  (void)win::deleteEntry(dir);

  if (win::isPresent(dir)) {
    l->Log("  fallback: PowerShell Remove-Item -Force -Recurse");
    (void)win::runPowerShell(fallbackScript(dir), timeouts::kFolderFallback);
  }
  l->Check(win::isGone(dir), dir + " removed");
}

// The further paths in the order they are deleted; a path may occur twice.
std::vector<std::string> extraPaths() {
  const std::string programData = win::getEnv("ProgramData");
  const std::string appData = win::getEnv("APPDATA");
  const std::string publicDesktop = joinPath({win::getEnv("PUBLIC"), "Desktop"});
  const std::string userDesktop = joinPath({win::getEnv("USERPROFILE"), "Desktop"});
  const std::string temp = win::tempFolder().value;
  const std::string windirTemp = joinPath({win::getEnv("WINDIR"), "Temp"});

  std::vector<std::string> extra;
  for (std::string_view p : profile::ExtraPaths) extra.emplace_back(p);
  for (std::string_view p : profile::ShortcutPaths) extra.emplace_back(p);
  extra.push_back(joinPath({appData, kStartMenuTail}));
  extra.push_back(joinPath({publicDesktop, kShortcutName}));
  extra.push_back(joinPath({userDesktop, kShortcutName}));
  for (std::string_view name : profile::ConfigBackupNames) {
    extra.push_back(joinPath({temp, name}));
    extra.push_back(joinPath({windirTemp, name}));
  }
  if (!programData.empty()) extra.push_back(joinPath({programData, kStartMenuTail}));
  return extra;
}

}  // namespace

std::string fallbackScript(std::string_view dir) {
  return "Remove-Item -LiteralPath " + powerShellLiteral(dir) + " -Recurse -Force -ErrorAction SilentlyContinue";
}

void DeleteFiles(Logger* l) {
  for (std::string_view dir : profile::InstallDirs) {
    if (win::isPresent(dir)) deleteInstallDir(l, std::string(dir));
  }

  for (const std::string& p : extraPaths()) {
    if (!win::isPresent(p)) continue;
    (void)win::deleteTree(p);
    l->Log("deleted " + p);
  }
}

}  // namespace zam
