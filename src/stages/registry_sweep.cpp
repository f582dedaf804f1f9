#include "stages/registry_sweep.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/key_words.h"
#include "core/needs_you.h"
#include "core/profile.h"
#include "core/text.h"
#include "sink/logger.h"
#include "stages/erase.h"
#include "stages/installer_keys.h"
#include "stages/preview.h"
#include "stages/user_hives.h"
#include "win/error.h"
#include "win/registry.h"
#include "win/winapi.h"

namespace zam {

namespace reg = win::reg;

namespace {

constexpr std::string_view kSoftware = "SOFTWARE";
// The 32-bit view of the machine's SOFTWARE, where a 32-bit build of the
// product writes its keys.
constexpr std::string_view kSoftware32 = "SOFTWARE\\WOW6432Node";

using reg::isNotFound;
using win::errorWords;

// One key the sweep deletes, with everything below it.
struct SweepKey {
  reg::Root root;
  std::string path;  // below `root`
  std::string line;  // what the log says before the delete
  std::string name;  // an Installer\Products entry: its name, for a failure's line
  bool product = false;  // an Installer\Products entry
};

// The names below `path`, and why they are not all of them (a listing cut
// short or a key that could not be opened); a key that is not there has none.
reg::Names subkeysOf(const reg::Root& root, std::string_view path) {
  win::KeyHandle key;
  if (Error err = reg::openKey(root.hive, root.path(path), reg::kRead, key)) {
    reg::Names none;
    if (!isNotFound(err)) none.error = std::move(err);
    return none;
  }
  return reg::listSubkeys(key.get());
}

// The machine's and the running user's keys are named as they always were;
// another user's carry the hive's name. A listing that failed is noted in
// `unknown` (once): the keys it did not give may be the product's.
void findSoftwareKeys(std::vector<SweepKey>& found, const reg::Root& root, std::string_view base, bool plainName,
                      std::string* unknown) {
  reg::Names names = subkeysOf(root, base);
  if (names.error && unknown && unknown->empty()) {
    *unknown = "cannot list " + root.shown(base) + ": " + win::errorText(names.error);
  }
  for (const std::string& name : names.names) {
    if (!isProductKeyName(name)) continue;
    std::string path = std::string(base) + "\\" + name;
    std::string line = "deleting " + (plainName ? path : root.shown(path));
    found.push_back({root, std::move(path), std::move(line), {}, false});
  }
}

// The machine's 32-bit view is a key of the 64-bit one, and the same rules
// hold there; a user's registry has no such view of its own.
std::vector<SweepKey> findSoftwareKeys(const UserHives& hives, std::string* unknown) {
  std::vector<SweepKey> found;
  findSoftwareKeys(found, reg::machineRoot(), kSoftware, true, unknown);
  findSoftwareKeys(found, reg::machineRoot(), kSoftware32, true, unknown);
  for (const UserHives::Hive& hive : hives.hives()) {
    findSoftwareKeys(found, hive.root, kSoftware, hive.profile.current, unknown);
  }
  return found;
}

void findInstallerProducts(std::vector<SweepKey>& found) {
  const reg::Root hkcr = reg::classesRoot();
  for (const std::string& name : subkeysOf(hkcr, installer::kClassesProducts).names) {
    std::string path = std::string(installer::kClassesProducts) + "\\" + name;
    Result<std::string> productName = reg::readRegString(hkcr.hive, hkcr.path(path), "ProductName");
    if (!contains(productName.value, profile::ProductName)) continue;
    std::string line = "deleting HKCR Product " + name + " (" + productName.value + ")";
    found.push_back({hkcr, std::move(path), std::move(line), name, true});
  }
}

// HKLM, the running user's hive, the other users' hives, then HKCR.
std::vector<SweepKey> findKeys(const UserHives& hives) {
  std::vector<SweepKey> found = findSoftwareKeys(hives, nullptr);
  findInstallerProducts(found);
  return found;
}

// A key given by its path below the hive, as the log shows it.
std::string shownBelow(const reg::Root& root, const std::string& full) {
  if (root.prefix.empty()) return root.shown(full);
  return root.shown(std::string_view(full).substr(std::min(full.size(), root.prefix.size() + 1)));
}

}  // namespace

void SweepRegistry(Logger* l, const UserHives& hives) {
  for (const SweepKey& key : findKeys(hives)) {
    l->Log(key.line);
    std::vector<reg::TreeFailure> failures;
    Error err = eraseTree(l, key.root, key.path, &failures);
    if (!err || isNotFound(err)) continue;
    if (key.product) {
      l->Log("  WARN: could not delete HKCR Product " + key.name + ": " + errorWords(err));
      continue;
    }
    // A product key goes whole: each key beneath it that stayed is named,
    // and the closing check fails on the key still there.
    if (failures.empty()) failures.push_back({key.root.path(key.path), err});
    for (const reg::TreeFailure& failure : failures) {
      const std::string shown = shownBelow(key.root, failure.path);
      l->Log("  could not delete " + shown + ": " + errorWords(failure.error));
      // Refused to an administrator: another run is refused alike.
      if (failure.error.kind() == Error::Kind::Win32 && failure.error.code() == ERROR_ACCESS_DENIED) {
        l->NeedsYou("key " + shown + " not deleted (" + errorWords(failure.error) + ")",
                    std::string(kByHandAction) + shown);
      }
    }
  }
}

Probe softwareKeysProbe(const UserHives& hives) {
  std::string unknown;
  std::vector<SweepKey> found = findSoftwareKeys(hives, &unknown);
  if (!found.empty()) return Probe::present();
  Probe probe = unknown.empty() ? Probe::absent() : Probe::unknown(unknown);
  for (const std::string& why : hives.unreached()) probe.add(Probe::unknown(why));
  return probe;
}

void PreviewSweep(Logger* l, const UserHives& hives) {
  std::vector<Target> targets;
  for (const SweepKey& key : findKeys(hives))
    targets.push_back({ActionKind::RegistryKey, key.root.shown(key.path), {}});
  previewTargets(l, targets);
}

}  // namespace zam
