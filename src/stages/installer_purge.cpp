#include "stages/installer_purge.h"

#include <set>
#include <string>
#include <vector>

#include "core/casefold.h"
#include "core/guid.h"
#include "core/installer_cache.h"
#include "core/profile.h"
#include "sink/logger.h"
#include "stages/erase.h"
#include "stages/installer_discovery.h"
#include "stages/installer_keys.h"
#include "stages/preview.h"
#include "stages/probe.h"
#include "stages/user_hives.h"
#include "win/error.h"
#include "win/files.h"
#include "win/pinned_file.h"
#include "win/registry.h"
#include "win/sync.h"

namespace zam {

namespace reg = win::reg;

namespace {

// Anything shorter would build the path of a parent key that every product
// shares; an empty value name would stand for the default value.
bool isPacked(std::string_view packed) { return packed.size() == installer::kPackedLength; }

using reg::isNotFound;
using reg::join;
using win::errorWords;


// --- Finding ----------------------------------------------------------------

enum class Step {
  ClassesProduct,   // HKCR Installer\Products\<packed>: a line whether it was there or not
  Registration,     // another key of the product's registration: a line when it was there
  UserDataProduct,  // UserData\<SID>\Products\<packed>: a line for every SID
  Package,          // the cached package a UserData registration names
  References,       // the product's values in a key products share; the key too when that empties it
  UninstallKey,     // an Uninstall entry of the product
};

struct Item {
  Step step;
  reg::Root root;
  std::string path;   // below `root`; for a Package, the LocalPackage text
  std::string label;  // the name its lines give it (References: the upgrade code, empty for a component)
  bool present = false;             // the key is there
  std::vector<std::string> values;  // References: the product's value names, as the key spells them
  bool keyGoes = false;             // References: the key holds nothing else
};

struct ProductPlan {
  productInfo record;
  std::string foreign;  // set: the code's Installer data is this other product's, left alone
  std::vector<Item> items;
};

// A key of one of the product's own upgrade codes, deleted whatever it holds.
struct KnownUpgrade {
  std::string code;
  std::string packed;
  reg::Root root;
  std::string path;
  bool present = false;
};

struct Plan {
  std::vector<ProductPlan> products;
  std::vector<KnownUpgrade> known;
};

Item makeItem(Step step, const reg::Root& root, std::string path, std::string label, bool present) {
  Item item{};
  item.step = step;
  item.root = root;
  item.path = std::move(path);
  item.label = std::move(label);
  item.present = present;
  return item;
}

Item keyItem(Step step, const reg::Root& root, std::string path, std::string label) {
  bool present = keyExists(root, path);
  return makeItem(step, root, std::move(path), std::move(label), present);
}

std::vector<std::string> subkeysOf(const reg::Root& root, std::string_view path) {
  win::KeyHandle key;
  if (reg::openKey(root.hive, root.path(path), reg::kRead, key)) return {};
  return reg::listSubkeys(key.get()).names;
}

void addRegistration(std::vector<Item>& items, const InstallerPlace& place, std::string_view kind,
                     std::string_view packed) {
  Item item = keyItem(Step::Registration, place.root, join(join(place.base, kind), packed), {});
  item.label = item.root.shown(item.path);
  if (item.present) items.push_back(std::move(item));
}

// The product's values in the key `path`. The key goes with them when it
// holds nothing else; with `emptyGoes` also when it holds nothing at all. A
// key whose values or subkeys cannot be listed is not known to hold nothing
// else.
void addReferences(std::vector<Item>& items, const reg::Root& root, std::string path, std::string label,
                   std::string_view packed, bool emptyGoes) {
  win::KeyHandle key;
  if (reg::openKey(root.hive, root.path(path), reg::kRead, key)) return;
  reg::Names values = reg::listValueNames(key.get());
  reg::Names subkeys = reg::listSubkeys(key.get());
  key.reset();
  Item item = makeItem(Step::References, root, std::move(path), std::move(label), true);
  bool others = values.error || subkeys.error || !subkeys.names.empty();
  for (std::string& value : values.names) {
    if (equalFold(value, packed)) {
      item.values.push_back(std::move(value));
    } else {
      others = true;
    }
  }
  item.keyGoes = !others;
  if (item.values.empty() && !(emptyGoes && item.keyGoes)) return;
  items.push_back(std::move(item));
}

void addUpgradeReferences(std::vector<Item>& items, const reg::Root& root, std::string_view base,
                          std::string_view packed) {
  for (const std::string& upgradeCode : subkeysOf(root, base))
    addReferences(items, root, join(base, upgradeCode), upgradeCode, packed, false);
}

// Everything the Installer keeps of the packed product code, in the order
// the purge goes: the machine's registration, the UserData of every SID with
// the cached packages, the per-user and managed registrations, the
// UpgradeCodes references, the component references.
void addInstallerData(std::vector<Item>& items, const std::string& packed, const UserHives& hives) {
  const reg::Root hklm = reg::machineRoot();
  const reg::Root hkcr = reg::classesRoot();
  const std::vector<InstallerPlace> places = installerPlaces(hives);  // the machine's first

  items.push_back(keyItem(Step::ClassesProduct, hkcr, join(installer::kClassesProducts, packed), {}));
  addRegistration(items, places.front(), installer::kFeatures, packed);

  const std::vector<std::string> sids = subkeysOf(hklm, installer::kUserData);
  for (const std::string& sid : sids) {
    std::string product = join(join(join(installer::kUserData, sid), installer::kProducts), packed);
    Result<std::string> package =
        reg::readRegString(hklm.hive, hklm.path(join(product, "InstallProperties")), "LocalPackage");
    if (!package.error && !package.value.empty()) items.push_back(makeItem(Step::Package, hklm, package.value, sid, true));
    items.push_back(keyItem(Step::UserDataProduct, hklm, product, "UserData\\" + sid + "\\Products\\" + packed));
  }

  for (size_t i = 1; i < places.size(); ++i) {
    addRegistration(items, places[i], installer::kProducts, packed);
    addRegistration(items, places[i], installer::kFeatures, packed);
  }

  addUpgradeReferences(items, hklm, installer::kMachineUpgradeCodes, packed);
  for (const InstallerPlace& place : places)
    addUpgradeReferences(items, place.root, join(place.base, installer::kUpgradeCodes), packed);

  for (std::string_view component : profile::KnownComponents) {
    std::string packedComponent = packedGUID(component);
    if (!isPacked(packedComponent)) continue;
    for (const std::string& sid : sids)
      addReferences(items, hklm, join(join(join(installer::kUserData, sid), "Components"), packedComponent), {},
                    packed, true);
    addReferences(items, hkcr, join(installer::kClassesComponents, packedComponent), {}, packed, true);
  }
}

Plan findTargets(const UserHives& hives) {
  Plan plan;
  std::set<std::string> handled;  // packed codes, which are upper case
  for (productInfo& record : discoverProducts(hives)) {
    ProductPlan product{std::move(record), {}, {}};
    std::string packed = packedGUID(product.record.code);
    // A record that gives no packed code (an Uninstall key not named by a
    // GUID) has nothing in the Installer's keys to go by, but its Uninstall
    // keys are still the product's: their display name matched. A code met
    // before (in another letter case) has had its Installer data seen to.
    if (isPacked(packed) && handled.insert(packed).second) {
      // An Uninstall key's name may be another product's code.
      product.foreign = foreignProductName(packed, hives);
      if (product.foreign.empty()) addInstallerData(product.items, packed, hives);
    }
    for (const std::string& key : product.record.keys)
      product.items.push_back(keyItem(Step::UninstallKey, reg::machineRoot(), key, product.record.code));
    plan.products.push_back(std::move(product));
  }

  const std::pair<reg::Root, std::string_view> upgradeBases[] = {
      {reg::machineRoot(), installer::kMachineUpgradeCodes},
      {reg::classesRoot(), "Installer\\UpgradeCodes"},
  };
  for (std::string_view upgradeCode : profile::KnownUpgradeCodes) {
    std::string packed = packedGUID(upgradeCode);
    if (!isPacked(packed)) continue;
    for (const auto& [root, base] : upgradeBases) {
      KnownUpgrade known{std::string(upgradeCode), packed, root, join(base, packed)};
      known.present = keyExists(root, known.path);
      plan.known.push_back(std::move(known));
    }
  }
  return plan;
}

// --- The cached package -----------------------------------------------------

// The Installer's cache folder as the system names it, and where it really is.
struct CacheFolder {
  std::string path;
  std::string final;
};

CacheFolder installerCache() {
  CacheFolder cache;
  Result<std::string> windows = win::systemWindowsFolder();
  if (windows.error) return cache;
  cache.path = join(windows.value, "Installer");
  Result<std::string> final = win::finalPathOf(cache.path);
  if (!final.error) cache.final = final.value;
  return cache;
}

struct PackageCheck {
  enum class Verdict { Absent, LeftAlone, Delete, Failed };
  Verdict verdict = Verdict::Absent;
  win::PinnedEntry entry;  // Delete: the file, opened as itself
  Error error;             // Failed: why it could not be looked at
};

// Whether the package `text` names may go: only a file (no link, no folder)
// that really is directly inside the cache, named *.msi. Opened once; the
// delete goes through the handle that was checked.
PackageCheck checkPackage(const std::string& text, const CacheFolder& cache, win::PinnedEntry::Access access) {
  using Verdict = PackageCheck::Verdict;
  PackageCheck check;
  switch (packagePlace(text, cache.path)) {
    case PackagePlace::Relative:  // it would name a file of the working folder
    case PackagePlace::Network:   // opening it would reach out to another machine
      check.verdict = Verdict::LeftAlone;
      return check;
    case PackagePlace::Outside: {
      win::PinnedEntry elsewhere;
      Error err = win::PinnedEntry::open(text, win::PinnedEntry::Access::Inspect, elsewhere);
      check.verdict = win::isNotFound(err) ? Verdict::Absent : Verdict::LeftAlone;
      return check;
    }
    case PackagePlace::InCache:
      break;
  }
  if (Error err = win::PinnedEntry::open(text, access, check.entry)) {
    check.verdict = win::isNotFound(err) ? Verdict::Absent : Verdict::Failed;
    check.error = std::move(err);
    return check;
  }
  if (check.entry.isLink() || check.entry.isFolder()) {
    check.verdict = Verdict::LeftAlone;
    return check;
  }
  Result<std::string> final = check.entry.finalPath();
  if (final.error) {
    check.verdict = Verdict::Failed;
    check.error = std::move(final.error);
    return check;
  }
  bool inCache = !cache.final.empty() && packagePlace(final.value, cache.final) == PackagePlace::InCache;
  check.verdict = inCache ? Verdict::Delete : Verdict::LeftAlone;
  return check;
}

// --- Preview ----------------------------------------------------------------

// The preview's list, each trace once and none below a key listed for
// deletion with its tree: the purge meets them gone.
class TargetList {
 public:
  void key(const reg::Root& root, const std::string& path, bool tree) {
    std::string shown = root.shown(path);
    if (!add(ActionKind::RegistryKey, shown)) return;
    if (tree) trees_.push_back(shown + "\\");
  }
  void value(const reg::Root& root, const std::string& path, const std::string& name) {
    add(ActionKind::RegistryValue, root.shown(path) + "\\" + name);
  }
  void package(const std::string& path) { add(ActionKind::CachedPackage, path); }
  const std::vector<Target>& targets() const { return targets_; }

 private:
  bool add(ActionKind kind, std::string target) {
    for (const Target& t : targets_)
      if (t.kind == kind && equalFold(t.target, target)) return false;
    if (kind != ActionKind::CachedPackage) {
      for (const std::string& tree : trees_)
        if (target.size() > tree.size() && equalFold(std::string_view(target).substr(0, tree.size()), tree))
          return false;
    }
    targets_.push_back({kind, std::move(target), {}});
    return true;
  }
  std::vector<Target> targets_;
  std::vector<std::string> trees_;
};

std::vector<Target> targetsOf(const Plan& plan, const CacheFolder& cache) {
  TargetList list;
  for (const ProductPlan& product : plan.products) {
    for (const Item& item : product.items) {
      switch (item.step) {
        case Step::Package: {
          PackageCheck check = checkPackage(item.path, cache, win::PinnedEntry::Access::Inspect);
          using Verdict = PackageCheck::Verdict;
          if (check.verdict == Verdict::Delete || check.verdict == Verdict::Failed) list.package(item.path);
          break;
        }
        case Step::References:
          for (const std::string& value : item.values) list.value(item.root, item.path, value);
          if (item.keyGoes) list.key(item.root, item.path, false);
          break;
        default:
          if (item.present) list.key(item.root, item.path, true);
      }
    }
  }
  for (const KnownUpgrade& known : plan.known)
    if (known.present) list.key(known.root, known.path, false);
  return list.targets();
}

// --- Acting -----------------------------------------------------------------

// Holds neither values nor subkeys, as far as can be told.
bool isEmptyKey(const reg::Root& root, const std::string& path) {
  win::KeyHandle key;
  if (reg::openKey(root.hive, root.path(path), reg::kRead, key)) return false;
  reg::Names values = reg::listValueNames(key.get());
  reg::Names subkeys = reg::listSubkeys(key.get());
  return !values.error && !subkeys.error && values.names.empty() && subkeys.names.empty();
}

void removeReferences(Logger* l, const Item& item) {
  bool removed = false;
  Error failed;
  for (const std::string& value : item.values) {
    Error err = eraseValue(l, item.root, item.path, value);
    if (!err) {
      removed = true;
    } else if (!isNotFound(err) && !failed) {
      failed = std::move(err);
    }
  }
  if (!item.label.empty()) {
    if (failed) {
      l->Log("  WARN: could not remove product ref from UpgradeCode " + item.label + ": " + errorWords(failed));
    } else if (removed) {
      l->Log("  removed product ref from UpgradeCode " + item.label);
    }
  }
  // Checked again: a value may have been written since it was listed.
  if (item.keyGoes && isEmptyKey(item.root, item.path)) eraseKey(l, item.root, item.path);
}

void removePackage(Logger* l, const std::string& text, const CacheFolder& cache) {
  using Verdict = PackageCheck::Verdict;
  PackageCheck check = checkPackage(text, cache, win::PinnedEntry::Access::Delete);
  switch (check.verdict) {
    case Verdict::Absent:
      return;
    case Verdict::LeftAlone:
      l->Log("  left alone: cached MSI path outside the Installer cache: " + text);
      l->Action(ActionKind::CachedPackage, text, Outcome::Skipped, "outside the Installer cache");
      return;
    case Verdict::Failed:
    case Verdict::Delete:
      break;
  }
  l->Log("  deleting cached MSI " + text);
  Error err = check.error;
  if (check.verdict == Verdict::Delete && !l->Attempt(ActionKind::CachedPackage, text)) {
    // Nothing is deleted that the undo data could not name first.
    err = Error::message("the undo data cannot be written");
  } else if (check.verdict == Verdict::Delete) {
    err = check.entry.remove();
    check.entry.close();
  }
  if (check.verdict == Verdict::Delete && win::isGone(text)) {
    l->FileDeleted(text);
    l->Action(ActionKind::CachedPackage, text, Outcome::Done);
    return;
  }
  std::string why = err ? win::errorText(err) : std::string("still there after the delete");
  l->Log("  WARN: could not delete cached MSI " + text + ": " + why);
  l->Action(ActionKind::CachedPackage, text, Outcome::Failed, why);
}

void act(Logger* l, const Item& item, const CacheFolder& cache) {
  switch (item.step) {
    case Step::ClassesProduct: {
      std::string shown = item.root.shown(item.path);
      if (Error err = eraseTree(l, item.root, item.path)) {
        l->Log("  WARN: could not delete " + shown + ": " + errorWords(err));
      } else {
        l->Log("  deleted " + shown);
      }
      return;
    }
    case Step::Registration: {
      Error err = eraseTree(l, item.root, item.path);
      if (!err) {
        l->Log("  deleted " + item.label);
      } else if (!isNotFound(err)) {
        l->Log("  WARN: could not delete " + item.label + ": " + errorWords(err));
      }
      return;
    }
    case Step::UserDataProduct: {
      Error err = eraseTree(l, item.root, item.path);
      if (err && !isNotFound(err)) {
        l->Log("  WARN: could not delete " + item.label + ": " + errorWords(err));
      } else {
        l->Log("  deleted " + item.label);
      }
      return;
    }
    case Step::Package:
      removePackage(l, item.path, cache);
      return;
    case Step::References:
      removeReferences(l, item);
      return;
    case Step::UninstallKey: {
      Error err = eraseTree(l, item.root, item.path);
      if (err && !isNotFound(err)) {
        l->Log("  WARN: could not delete Uninstall key " + item.label + ": " + errorWords(err));
      } else {
        l->Log("  deleted Uninstall key " + item.label);
      }
      return;
    }
  }
}

void purge(Logger* l, const Plan& plan, const CacheFolder& cache) {
  for (const ProductPlan& product : plan.products) {
    l->Log("Found: " + product.record.name + "  ProductCode=" + product.record.code);
    if (!product.foreign.empty())
      l->Log("  left alone: Installer data of " + product.record.code + " belongs to \"" + product.foreign + "\"");
    for (const Item& item : product.items) act(l, item, cache);
  }
  for (const KnownUpgrade& known : plan.known) {
    std::string what = "UpgradeCode " + known.code + " (" + known.packed + ")";
    Error err = eraseKey(l, known.root, known.path);
    if (err && !isNotFound(err)) {
      l->Log("WARN: could not delete " + what + ": " + errorWords(err));
    } else {
      l->Log("deleted " + what);
    }
  }
}

}  // namespace

void PurgeInstallerDatabase(Logger* l, const UserHives& hives) {
  purgeInstallerDatabaseWaiting(l, hives, kInstallerWaitSeconds);
}

void purgeInstallerDatabaseWaiting(Logger* l, const UserHives& hives, unsigned waitSeconds) {
  win::MutexOutcome execution = win::acquireExistingMutex(installer::kExecuteMutex, 0);
  if (execution.busy) {
    l->Log("waiting up to " + std::to_string(waitSeconds) +
           " s for the Windows Installer installation in progress to end");
    execution = win::acquireExistingMutex(installer::kExecuteMutex, waitSeconds * 1000);
  }
  if (execution.busy) {
    // Purging the registration under a running installation would leave
    // both half done.
    l->Log("WARN: a Windows Installer installation is still in progress: Installer registration not purged");
    l->Fail();
  } else {
    if (execution.error)
      l->Log("WARN: could not check for a Windows Installer installation in progress: " +
             win::errorText(execution.error));
    // Held until the purge is over, so that no installation starts in the
    // middle of it.
    win::HeldMutex held = std::move(execution.held);
    purge(l, findTargets(hives), installerCache());
  }
  checkProbe(l, uninstallProbe(), "Uninstall registry clean");
}

void PreviewInstallerDatabase(Logger* l, const UserHives& hives) {
  {
    // Taken and let go at once: the preview waits for nothing.
    win::MutexOutcome execution = win::acquireExistingMutex(installer::kExecuteMutex, 0);
    if (execution.busy)
      l->Log("a Windows Installer installation is in progress: the removal would wait up to " +
             std::to_string(kInstallerWaitSeconds) + " s for it to end");
  }
  previewTargets(l, targetsOf(findTargets(hives), installerCache()));
}

}  // namespace zam
