#include "stages/services.h"

#include <string>
#include <utility>

#include "core/actions.h"
#include "sink/logger.h"
#include "stages/erase.h"
#include "stages/preview.h"
#include "stages/timeouts.h"
#include "win/error.h"
#include "win/registry.h"
#include "win/runner.h"
#include "win/system.h"

namespace zam {

namespace {

constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::string_view kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr std::string_view kCheck = "All ZAM Proxy Manager services removed";

// The service manager deletes the key once the last handle to the service
// is closed, which may be a moment after sc.exe has ended.
constexpr int kKeyGoneChecks = 20;
constexpr unsigned kKeyGoneInterval = 100;  // milliseconds

std::string serviceKey(std::string_view name) { return std::string(kServicesKey) + "\\" + std::string(name); }
std::string eventLogKey(std::string_view name) { return std::string(kEventLogKey) + "\\" + std::string(name); }

using win::reg::isNotFound;

// The registrations, and whether the Services key could be listed in full:
// a listing that failed says nothing about what is left, so the closing
// check and the probe must not read it as "no service".
struct ServiceScan {
  std::vector<serviceInfo> services;
  std::string unknown;  // why the listing is not complete; empty when it is
};

ServiceScan scanServices() {
  ServiceScan scan;
  win::KeyHandle services;
  if (Error err = win::reg::openKey(HKEY_LOCAL_MACHINE, kServicesKey, win::reg::kRead, services)) {
    scan.unknown = "cannot open HKLM\\" + std::string(kServicesKey) + ": " + win::errorText(err);
    return scan;
  }
  win::reg::Names subkeys = win::reg::listSubkeys(services.get());
  if (subkeys.error) {  // names read before the failure are not acted on
    scan.unknown = "cannot list HKLM\\" + std::string(kServicesKey) + ": " + win::errorText(subkeys.error);
    return scan;
  }

  scan.services.reserve(subkeys.names.size());
  for (std::string& name : subkeys.names) {
    // A key that went away since the listing is gone indeed; one we may not
    // read is still there, and its name alone can make it the product's, so
    // it stays in with an empty image, like a missing ImagePath.
    std::string image;
    win::KeyHandle key;
    if (Error err = win::reg::openKey(services.get(), name, win::reg::kRead, key); !err) {
      image = win::reg::readString(key.get(), "ImagePath").value;
    } else if (isNotFound(err)) {
      continue;
    }
    scan.services.push_back({std::move(name), std::move(image)});
  }
  return scan;
}

// The finding both the preview and the removal act on.
std::vector<serviceInfo> matched(const ServiceScan& scan) {
  std::vector<serviceInfo> out;
  for (const serviceInfo& svc : scan.services) {
    if (serviceMatches(svc.name, svc.image)) out.push_back(svc);
  }
  return out;
}

void waitUntilGone(const win::reg::Root& root, const std::string& path) {
  for (int i = 0; i < kKeyGoneChecks && keyExists(root, path); ++i) Sleep(kKeyGoneInterval);
}

void removeService(Logger* l, const serviceInfo& svc) {
  const win::reg::Root root = win::reg::machineRoot();
  const std::string key = serviceKey(svc.name);
  ExternalErase erase(l, ActionKind::Service, svc.name, root, key);
  if (!erase.allowed()) {
    l->Log("  left in place: its key could not be kept for undo");
    return;
  }

  // What went wrong, said when the service is left (it tells why) and for
  // a time-out in any case (the run waited for it).
  std::vector<std::pair<std::string, Error>> problems;
  if (Error err = win::runHidden("sc.exe", {"stop", svc.name}, timeouts::kServiceControl)) {
    problems.emplace_back("sc.exe stop", std::move(err));
  }
  win::sleepSeconds(1);  // give the service time to stop before it is deleted
  if (Error err = win::runHidden("sc.exe", {"delete", svc.name}, timeouts::kServiceControl)) {
    problems.emplace_back("sc.exe delete", std::move(err));
  } else {
    waitUntilGone(root, key);
  }
  // A key the service manager does not know (or would not delete) goes on
  // its own; one with subkeys stays for the closing check to report.
  if (keyExists(root, key)) {
    if (Error err = erase.deleteLeftKey(); err && !isNotFound(err)) problems.emplace_back("key delete", std::move(err));
  }
  erase.finish();

  const bool left = keyExists(root, key);
  for (const auto& [what, err] : problems) {
    if (left || err.kind() == Error::Kind::TimedOut) l->Log("  " + what + ": " + win::errorText(err));
  }

  if (Error err = eraseKey(l, root, eventLogKey(svc.name)); err && !isNotFound(err)) {
    l->Log("  event log source key not deleted: " + win::errorText(err));
  }
}

}  // namespace

std::vector<serviceInfo> enumerateServices() { return scanServices().services; }

void RemoveServices(Logger* l) {
  for (const serviceInfo& svc : matched(scanServices())) {
    l->Log("Service: " + svc.name + "  [" + svc.image + "]");
    removeService(l, svc);
  }
  win::sleepSeconds(1);  // the service manager drops deleted keys once the last handle goes
  checkProbe(l, serviceProbe(), kCheck);
}

void PreviewServices(Logger* l) {
  const ServiceScan scan = scanServices();
  const win::reg::Root root = win::reg::machineRoot();
  std::vector<Target> targets;
  for (const serviceInfo& svc : matched(scan)) {
    targets.push_back({ActionKind::Service, svc.name, {}});
    const std::string source = eventLogKey(svc.name);
    if (keyExists(root, source)) targets.push_back({ActionKind::RegistryKey, root.shown(source), {}});
  }
  previewFound(l, targets, scan.unknown);
}

Probe serviceProbe() {
  const ServiceScan scan = scanServices();
  if (!scan.unknown.empty()) return Probe::unknown(scan.unknown);
  return matched(scan).empty() ? Probe::absent() : Probe::present();
}

}  // namespace zam
