#include "stages/installer_discovery.h"

#include <map>
#include <string>
#include <string_view>

#include "core/guid.h"
#include "core/profile.h"
#include "core/text.h"
#include "stages/installer_keys.h"
#include "win/registry.h"

namespace zam {

namespace reg = win::reg;

namespace {

constexpr std::string_view kUninstallKeyPrefix = "HKEY_LOCAL_MACHINE\\";

// Display names are matched case-sensitively: "zam proxy manager" is not ours.
bool matches(std::string_view displayName) { return contains(displayName, profile::ProductName); }

// A missing value and a value of another type both read as "".
std::string readName(HKEY base, std::string_view path, std::string_view value) {
  win::KeyHandle key;
  if (reg::openKey(base, path, reg::kRead, key)) return {};
  return reg::readString(key.get(), value).value;
}

class Collector {
 public:
  void add(std::string code, std::string name, std::string key) {
    if (code.empty() || !matches(name) || byCode_.count(code) != 0) return;
    productInfo info{code, std::move(key), std::move(name)};
    byCode_.emplace(std::move(code), std::move(info));
  }

  // Records that carry an Uninstall key come first: when an installer-only
  // record packs to the same code, the purge handles the one whose Uninstall
  // key it can delete, and passes over the other.
  std::vector<productInfo> records() const {
    std::vector<productInfo> out;
    for (const auto& [code, info] : byCode_)
      if (!info.key.empty()) out.push_back(info);
    for (const auto& [code, info] : byCode_)
      if (info.key.empty()) out.push_back(info);
    return out;
  }

 private:
  std::map<std::string, productInfo> byCode_;
};

void fromUninstallRoots(Collector& found) {
  for (std::string_view root : profile::UninstallRegPaths) {
    win::KeyHandle rootKey;
    if (reg::openKey(HKEY_LOCAL_MACHINE, root, reg::kRead, rootKey)) continue;
    for (const std::string& sub : reg::listSubkeys(rootKey.get()).names) {
      win::KeyHandle key;
      if (reg::openKey(rootKey.get(), sub, reg::kRead, key)) continue;
      std::string name = reg::readString(key.get(), "DisplayName").value;
      key.reset();
      std::string path = std::string(kUninstallKeyPrefix).append(root).append("\\").append(sub);
      found.add(sub, std::move(name), std::move(path));
    }
  }
}

void fromInstallerProducts(Collector& found) {
  win::KeyHandle products;
  if (reg::openKey(HKEY_CLASSES_ROOT, installer::kClassesProducts, reg::kRead, products)) return;
  for (const std::string& sub : reg::listSubkeys(products.get()).names) {
    std::string name = readName(products.get(), sub, "ProductName");
    if (!matches(name)) continue;
    std::string code = unpackedGUID(sub);
    if (code.empty()) continue;
    found.add("{" + code + "}", std::move(name), {});
  }
}

void fromUserData(Collector& found) {
  win::KeyHandle userData;
  if (reg::openKey(HKEY_LOCAL_MACHINE, installer::kUserData, reg::kRead, userData)) return;
  for (const std::string& sid : reg::listSubkeys(userData.get()).names) {
    win::KeyHandle products;
    if (reg::openKey(userData.get(), sid + "\\Products", reg::kRead, products)) continue;
    for (const std::string& sub : reg::listSubkeys(products.get()).names) {
      std::string name = readName(products.get(), sub + "\\InstallProperties", "DisplayName");
      if (!matches(name)) continue;
      std::string code = unpackedGUID(sub);
      if (code.empty()) continue;
      found.add("{" + code + "}", std::move(name), {});
    }
  }
}

}  // namespace

std::vector<productInfo> discoverProducts() {
  Collector found;
  fromUninstallRoots(found);
  fromInstallerProducts(found);
  fromUserData(found);
  return found.records();
}

bool hasUninstallEntry() {
  for (std::string_view root : profile::UninstallRegPaths) {
    win::KeyHandle rootKey;
    if (reg::openKey(HKEY_LOCAL_MACHINE, root, reg::kRead, rootKey)) continue;
    for (const std::string& sub : reg::listSubkeys(rootKey.get()).names)
      if (matches(readName(rootKey.get(), sub, "DisplayName"))) return true;
  }
  return false;
}

bool hasInstallerProductEntry() {
  win::KeyHandle products;
  if (reg::openKey(HKEY_CLASSES_ROOT, installer::kClassesProducts, reg::kRead, products)) return false;
  for (const std::string& sub : reg::listSubkeys(products.get()).names)
    if (matches(readName(products.get(), sub, "ProductName"))) return true;
  return false;
}

}  // namespace zam
