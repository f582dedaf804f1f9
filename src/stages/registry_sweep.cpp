#include "stages/registry_sweep.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/key_words.h"
#include "core/profile.h"
#include "core/text.h"
#include "sink/logger.h"
#include "stages/erase.h"
#include "stages/installer_keys.h"
#include "stages/preview.h"
#include "stages/user_hives.h"
#include "win/error.h"
#include "win/registry.h"

namespace zam {

namespace reg = win::reg;

namespace {

constexpr std::string_view kSoftware = "SOFTWARE";

using reg::isNotFound;
using win::errorWords;

// One key the sweep deletes.
struct SweepKey {
  reg::Root root;
  std::string path;  // below `root`
  std::string line;  // what the log says before the delete
  std::string name;  // an Installer\Products entry: its name, for a failure's line
  bool tree = false;  // an Installer\Products entry goes with everything below it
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
void findSoftwareKeys(std::vector<SweepKey>& found, const reg::Root& root, bool plainName, std::string* unknown) {
  reg::Names names = subkeysOf(root, kSoftware);
  if (names.error && unknown && unknown->empty()) {
    *unknown = "cannot list " + root.shown(kSoftware) + ": " + win::errorText(names.error);
  }
  for (const std::string& name : names.names) {
    if (!isProductKeyName(name)) continue;
    std::string path = std::string(kSoftware) + "\\" + name;
    std::string line = "deleting " + (plainName ? path : root.shown(path));
    found.push_back({root, std::move(path), std::move(line), {}, false});
  }
}

std::vector<SweepKey> findSoftwareKeys(const UserHives& hives, std::string* unknown) {
  std::vector<SweepKey> found;
  findSoftwareKeys(found, reg::machineRoot(), true, unknown);
  for (const UserHives::Hive& hive : hives.hives()) findSoftwareKeys(found, hive.root, hive.profile.current, unknown);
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

bool hasSubkeys(const reg::Root& root, const std::string& path) { return !subkeysOf(root, path).names.empty(); }

}  // namespace

void SweepRegistry(Logger* l, const UserHives& hives) {
  for (const SweepKey& key : findKeys(hives)) {
    l->Log(key.line);
    if (!key.tree) {
      // One key, never a tree: a product key that holds keys of its own is
      // left in place, and the closing check says it is still there.
      Error err = eraseKey(l, key.root, key.path);
      if (err && !isNotFound(err)) {
        l->Log(hasSubkeys(key.root, key.path) ? "  left in place: it holds keys of its own"
                                              : "  WARN: could not delete " + key.root.shown(key.path) + ": " +
                                                    errorWords(err));
      }
      continue;
    }
    Error err = eraseTree(l, key.root, key.path);
    if (err && !isNotFound(err)) l->Log("  WARN: could not delete HKCR Product " + key.name + ": " + errorWords(err));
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
