#include "stages/installer_purge.h"

#include <set>
#include <string>

#include "core/casefold.h"
#include "core/guid.h"
#include "core/profile.h"
#include "core/text.h"
#include "sink/logger.h"
#include "stages/installer_discovery.h"
#include "stages/installer_keys.h"
#include "win/error.h"
#include "win/files.h"
#include "win/registry.h"

namespace zam {

namespace reg = win::reg;

namespace {

constexpr std::string_view kUninstallKeyPrefix = "HKEY_LOCAL_MACHINE\\";

// Anything shorter would build the path of a parent key that every product
// shares; an empty value name would stand for the default value.
bool isPacked(std::string_view packed) { return packed.size() == installer::kPackedLength; }

std::string upgradeCodesBase(HKEY hive) {
  if (hive == HKEY_LOCAL_MACHINE) return "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes";
  if (hive == HKEY_CLASSES_ROOT) return "Installer\\UpgradeCodes";
  return {};
}

std::string errorWords(const Error& err) {
  return err.kind() == Error::Kind::Win32 ? win::systemMessage(err.code()) : win::errorText(err);
}

// The Installer always records the cached package by its full path; a
// relative one would be resolved against wherever the tool was started.
bool isFullyQualified(std::string_view path) {
  if (startsWith(path, "\\\\")) return true;
  return path.size() >= 3 && path[1] == ':' && path[2] == '\\' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// Only an entry directly below one of the Uninstall roots: the key a
// discovery record names, never a root itself.
std::string uninstallKeyPath(std::string_view key) {
  if (startsWith(key, kUninstallKeyPrefix)) key.remove_prefix(kUninstallKeyPrefix.size());
  for (std::string_view root : profile::UninstallRegPaths) {
    std::string prefix = std::string(root) + "\\";
    if (startsWith(key, prefix) && key.size() > prefix.size()) return std::string(key);
  }
  return {};
}

void deleteUninstallKey(Logger* l, const productInfo& product) {
  if (product.key.empty()) return;
  std::string path = uninstallKeyPath(product.key);
  if (path.empty()) return;
  reg::deleteKey(HKEY_LOCAL_MACHINE, path);
  l->Log("  deleted Uninstall key " + product.code);
}

void deleteCachedPackage(Logger* l, const std::string& productKey) {
  Result<std::string> package = reg::readRegString(HKEY_LOCAL_MACHINE, productKey + "\\InstallProperties", "LocalPackage");
  if (package.error || package.value.empty() || !isFullyQualified(package.value)) return;
  if (win::statPath(package.value)) return;
  l->Log("  deleting cached MSI " + package.value);
  win::deleteEntry(package.value);
}

}  // namespace

std::vector<HKEY> installerUpgradePaths() { return {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}; }

void PurgeInstallerDatabase(Logger* l) {
  std::set<std::string> handled;
  for (const productInfo& product : discoverProducts()) {
    l->Log("Found: " + product.name + "  ProductCode=" + product.code);
    std::string packed = packedGUID(product.code);
    // A record that gives no packed code (an Uninstall key not named by a
    // GUID) has nothing in the Installer's keys to go by, but its Uninstall
    // key is still the product's: its display name matched.
    if (isPacked(packed)) {
      if (!handled.insert(packed).second) continue;
      deleteInstallerProduct(l, packed);
      removeComponentRefs(packed);
    }
    deleteUninstallKey(l, product);
  }

  for (std::string_view upgradeCode : profile::KnownUpgradeCodes) {
    std::string packed = packedGUID(upgradeCode);
    if (!isPacked(packed)) continue;
    for (HKEY hive : installerUpgradePaths()) {
      reg::deleteKey(hive, upgradeCodesBase(hive) + "\\" + packed);
      l->Log("deleted UpgradeCode " + std::string(upgradeCode) + " (" + packed + ")");
    }
  }

  l->Check(!hasUninstallEntry(), "Uninstall registry clean");
}

void deleteInstallerProduct(Logger* l, std::string_view packedCode) {
  if (!isPacked(packedCode)) return;
  std::string packed(packedCode);

  std::string productKey = std::string(installer::kClassesProducts) + "\\" + packed;
  if (Error err = reg::deleteRegistryTree(HKEY_CLASSES_ROOT, productKey))
    l->Log("  WARN: could not delete HKCR\\Installer\\Products\\" + packed + ": " + errorWords(err));
  else
    l->Log("  deleted HKCR\\Installer\\Products\\" + packed);

  win::KeyHandle userData;
  if (!reg::openKey(HKEY_LOCAL_MACHINE, installer::kUserData, reg::kRead, userData)) {
    for (const std::string& sid : reg::listSubkeys(userData.get()).names) {
      std::string sidProduct = std::string(installer::kUserData) + "\\" + sid + "\\Products\\" + packed;
      deleteCachedPackage(l, sidProduct);
      reg::deleteRegistryTree(HKEY_LOCAL_MACHINE, sidProduct);
      l->Log("  deleted UserData\\" + sid + "\\Products\\" + packed);
    }
    userData.reset();
  }

  for (HKEY hive : installerUpgradePaths()) removeProductFromUpgradeCodes(hive, packed, l);
}

void removeProductFromUpgradeCodes(HKEY hive, std::string_view packed, Logger* l) {
  if (!isPacked(packed)) return;
  std::string base = upgradeCodesBase(hive);
  if (base.empty()) return;
  win::KeyHandle baseKey;
  if (reg::openKey(hive, base, reg::kRead, baseKey)) return;

  for (const std::string& upgradeCode : reg::listSubkeys(baseKey.get()).names) {
    win::KeyHandle key;
    if (reg::openKey(baseKey.get(), upgradeCode, reg::kReadWrite, key)) continue;
    bool removed = false;
    for (const std::string& value : reg::listValueNames(key.get()).names) {
      if (!equalFold(value, packed)) continue;
      reg::deleteValue(key.get(), value);
      removed = true;
    }
    reg::Names left = reg::listValueNames(key.get());
    key.reset();
    if (!removed) continue;
    l->Log("  removed product ref from UpgradeCode " + upgradeCode);
    // A key whose values cannot be listed is not known to be empty.
    if (!left.error && left.names.empty()) reg::deleteKey(hive, base + "\\" + upgradeCode);
  }
}

void removeComponentRefs(std::string_view packed) {
  if (!isPacked(packed)) return;
  for (std::string_view component : profile::KnownComponents) {
    std::string packedComponent = packedGUID(component);
    if (!isPacked(packedComponent)) continue;
    win::KeyHandle userData;
    if (!reg::openKey(HKEY_LOCAL_MACHINE, installer::kUserData, reg::kRead, userData)) {
      for (const std::string& sid : reg::listSubkeys(userData.get()).names)
        removeComponentProductRef(HKEY_LOCAL_MACHINE,
                                  std::string(installer::kUserData) + "\\" + sid + "\\Components\\" + packedComponent,
                                  packed);
      userData.reset();
    }
    removeComponentProductRef(HKEY_CLASSES_ROOT, "Installer\\Components\\" + packedComponent, packed);
  }
}

void removeComponentProductRef(HKEY hive, std::string_view path, std::string_view packed) {
  if (!isPacked(packed)) return;
  win::KeyHandle key;
  if (reg::openKey(hive, path, reg::kReadWrite, key)) return;
  for (const std::string& value : reg::listValueNames(key.get()).names)
    if (equalFold(value, packed)) reg::deleteValue(key.get(), value);
  // Deleted while still open: the system removes it once the handle closes.
  // A key whose values cannot be listed is not known to be empty.
  reg::Names left = reg::listValueNames(key.get());
  if (!left.error && left.names.empty()) reg::deleteKey(hive, path);
}

}  // namespace zam
