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

bool isNotFound(const Error& err) { return err.kind() == Error::Kind::Win32 && err.code() == ERROR_FILE_NOT_FOUND; }

std::string errorWords(const Error& err) {
  return err.kind() == Error::Kind::Win32 ? win::systemMessage(err.code()) : win::errorText(err);
}

// One key the sweep deletes.
struct SweepKey {
  reg::Root root;
  std::string path;  // below `root`
  std::string line;  // what the log says before the delete
  std::string name;  // an Installer\Products entry: its name, for a failure's line
  bool tree = false;  // an Installer\Products entry goes with everything below it
};

std::vector<std::string> subkeysOf(const reg::Root& root, std::string_view path) {
  win::KeyHandle key;
  if (reg::openKey(root.hive, root.path(path), reg::kRead, key)) return {};
  return reg::listSubkeys(key.get()).names;
}

// The machine's and the running user's keys are named as they always were;
// another user's carry the hive's name.
void findSoftwareKeys(std::vector<SweepKey>& found, const reg::Root& root, bool plainName) {
  for (const std::string& name : subkeysOf(root, kSoftware)) {
    if (!isProductKeyName(name)) continue;
    std::string path = std::string(kSoftware) + "\\" + name;
    std::string line = "deleting " + (plainName ? path : root.shown(path));
    found.push_back({root, std::move(path), std::move(line), {}, false});
  }
}

void findInstallerProducts(std::vector<SweepKey>& found) {
  const reg::Root hkcr = reg::classesRoot();
  for (const std::string& name : subkeysOf(hkcr, installer::kClassesProducts)) {
    std::string path = std::string(installer::kClassesProducts) + "\\" + name;
    Result<std::string> productName = reg::readRegString(hkcr.hive, hkcr.path(path), "ProductName");
    if (!contains(productName.value, profile::ProductName)) continue;
    std::string line = "deleting HKCR Product " + name + " (" + productName.value + ")";
    found.push_back({hkcr, std::move(path), std::move(line), name, true});
  }
}

// HKLM, the running user's hive, the other users' hives, then HKCR.
std::vector<SweepKey> findKeys(const UserHives& hives) {
  std::vector<SweepKey> found;
  findSoftwareKeys(found, reg::machineRoot(), true);
  for (const UserHives::Hive& hive : hives.hives()) findSoftwareKeys(found, hive.root, hive.profile.current);
  findInstallerProducts(found);
  return found;
}

}  // namespace

void SweepRegistry(Logger* l, const UserHives& hives) {
  for (const SweepKey& key : findKeys(hives)) {
    l->Log(key.line);
    if (!key.tree) {
      // One key, never a tree: a product key that holds keys of its own is
      // left in place.
      eraseKey(l, key.root, key.path);
      continue;
    }
    Error err = eraseTree(l, key.root, key.path);
    if (err && !isNotFound(err)) l->Log("  WARN: could not delete HKCR Product " + key.name + ": " + errorWords(err));
  }
}

void PreviewSweep(Logger* l, const UserHives& hives) {
  std::vector<Target> targets;
  for (const SweepKey& key : findKeys(hives))
    targets.push_back({ActionKind::RegistryKey, key.root.shown(key.path), {}});
  previewTargets(l, targets);
}

}  // namespace zam
