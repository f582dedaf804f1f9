#pragma once
// Finding the product's Windows Installer and Uninstall registrations.

#include <string>
#include <vector>

namespace zam {

struct productInfo {
  std::string code;  // Uninstall subkey name, or "{" + unpacked code + "}"
  std::string key;   // "HKEY_LOCAL_MACHINE\<root>\<subkey>", empty for installer-only entries
  std::string name;  // the display name that matched
};

std::vector<productInfo> discoverProducts();
bool hasUninstallEntry();
bool hasInstallerProductEntry();

}  // namespace zam
