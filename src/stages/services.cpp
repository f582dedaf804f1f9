#include "stages/services.h"

#include <string>

#include "core/casefold.h"
#include "core/profile.h"
#include "sink/logger.h"
#include "win/registry.h"
#include "stages/timeouts.h"
#include "win/runner.h"
#include "win/system.h"

namespace zam {

namespace {

constexpr std::string_view kServicesKey = "SYSTEM\\CurrentControlSet\\Services";
constexpr std::string_view kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";

bool imageContains(std::string_view image, std::string_view lowerNeedle) {
  return toLower(image).find(lowerNeedle) != std::string::npos;
}

void runSc(std::string_view verb, const std::string& name) {
  // Failures (not running, already gone, sc.exe missing) are ignored: the
  // key deletes and the closing check follow regardless.
  (void)win::runHidden("sc.exe", {std::string(verb), name}, timeouts::kServiceControl);
}

// The registrations, and whether the Services key could be listed in full:
// a listing that failed says nothing about what is left, so the closing
// check and the probe must not read it as "no service".
struct ServiceScan {
  std::vector<serviceInfo> services;
  bool complete = false;
};

ServiceScan scanServices() {
  ServiceScan scan;
  win::KeyHandle services;
  if (win::reg::openKey(HKEY_LOCAL_MACHINE, kServicesKey, win::reg::kRead, services)) return scan;
  win::reg::Names subkeys = win::reg::listSubkeys(services.get());
  if (subkeys.error) return scan;  // names read before the failure are not acted on

  scan.services.reserve(subkeys.names.size());
  for (std::string& name : subkeys.names) {
    // A key that went away since the listing is gone indeed; one we may not
    // read is still there, and its name alone can make it the product's, so
    // it stays in with an empty image, like a missing ImagePath.
    std::string image;
    win::KeyHandle key;
    if (Error err = win::reg::openKey(services.get(), name, win::reg::kRead, key); !err) {
      image = win::reg::readString(key.get(), "ImagePath").value;
    } else if (err.kind() == Error::Kind::Win32 && err.code() == ERROR_FILE_NOT_FOUND) {
      continue;
    }
    scan.services.push_back({std::move(name), std::move(image)});
  }
  scan.complete = true;
  return scan;
}

size_t countMatching(const std::vector<serviceInfo>& services) {
  size_t count = 0;
  for (const serviceInfo& svc : services) {
    if (serviceMatches(svc)) ++count;
  }
  return count;
}

}  // namespace

std::vector<serviceInfo> enumerateServices() { return scanServices().services; }

bool serviceMatches(const serviceInfo& svc) {
  if (imageContains(svc.image, toLower(profile::ProductName))) return true;
  for (std::string_view known : profile::KnownServiceNames) {
    if (equalFold(svc.name, known)) return true;
  }
  if (svc.name.starts_with(profile::DummyServicePrefix)) return true;
  return svc.name.starts_with(profile::ZAMTunnelPrefix) && imageContains(svc.image, "proxymgr.exe");
}

void removeServiceRegistry(std::string_view name) {
  // Single-key deletes: sc.exe delete normally takes the key with it, and a
  // key that still has subkeys is left for the closing check to report.
  (void)win::reg::deleteKey(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + "\\" + std::string(name));
  (void)win::reg::deleteKey(HKEY_LOCAL_MACHINE, std::string(kEventLogKey) + "\\" + std::string(name));
}

void RemoveServices(Logger* l) {
  for (const serviceInfo& svc : enumerateServices()) {
    if (!serviceMatches(svc)) continue;
    l->Log("Service: " + svc.name + "  [" + svc.image + "]");
    runSc("stop", svc.name);
    win::sleepSeconds(1);  // give the service time to stop before it is deleted
    runSc("delete", svc.name);
    removeServiceRegistry(svc.name);
  }
  win::sleepSeconds(1);  // the service manager drops deleted keys once the last handle goes

  const ServiceScan left = scanServices();
  l->Check(left.complete && countMatching(left.services) == 0, "All ZAM Proxy Manager services removed");
}

bool hasMatchingService() {
  const ServiceScan scan = scanServices();
  if (!scan.complete) return true;  // cannot tell: not proof of absence
  for (const serviceInfo& svc : scan.services) {
    if (serviceMatches(svc)) return true;
  }
  return false;
}

}  // namespace zam
