#include "stages/registry_sweep.h"

#include <string>
#include <string_view>

#include "core/profile.h"
#include "core/text.h"
#include "sink/logger.h"
#include "stages/installer_keys.h"
#include "win/error.h"
#include "win/registry.h"

namespace zam {

namespace reg = win::reg;

namespace {

struct SweepRoot {
  HKEY hive;
  std::string_view name;
};

const SweepRoot kSweepRoots[] = {
    {HKEY_LOCAL_MACHINE, "SOFTWARE"},
    {HKEY_CURRENT_USER, "SOFTWARE"},
};

// The product's own keys carry the first two words of its name.
constexpr std::string_view kKeyWords = "ZAM Proxy";

std::string errorWords(const Error& err) {
  return err.kind() == Error::Kind::Win32 ? win::systemMessage(err.code()) : win::errorText(err);
}

void sweepRoot(Logger* l, const SweepRoot& root) {
  std::vector<std::string> names;
  {
    win::KeyHandle key;
    if (reg::openKey(root.hive, root.name, reg::kRead, key)) return;
    names = reg::listSubkeys(key.get()).names;
  }
  for (const std::string& name : names) {
    if (!contains(name, kKeyWords)) continue;
    // One key at a time, never a tree: a product key that holds keys of its
    // own is left in place.
    std::string path = std::string(root.name) + "\\" + name;
    l->Log("deleting " + path);
    reg::deleteKey(root.hive, path);
  }
}

void sweepInstallerProducts(Logger* l) {
  win::KeyHandle products;
  if (reg::openKey(HKEY_CLASSES_ROOT, installer::kClassesProducts, reg::kRead, products)) return;
  for (const std::string& name : reg::listSubkeys(products.get()).names) {
    std::string productName;
    {
      win::KeyHandle key;
      if (reg::openKey(products.get(), name, reg::kRead, key)) continue;
      productName = reg::readString(key.get(), "ProductName").value;
    }
    if (!contains(productName, profile::ProductName)) continue;
    l->Log("deleting HKCR Product " + name + " (" + productName + ")");
    if (Error err = reg::deleteRegistryTree(HKEY_CLASSES_ROOT, std::string(installer::kClassesProducts) + "\\" + name))
      l->Log("  WARN: could not delete HKCR Product " + name + ": " + errorWords(err));
  }
}

}  // namespace

void SweepRegistry(Logger* l) {
  for (const SweepRoot& root : kSweepRoots) sweepRoot(l, root);
  sweepInstallerProducts(l);
}

}  // namespace zam
