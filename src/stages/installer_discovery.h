#pragma once
// Finding the product's Windows Installer and Uninstall registrations, in
// every context the Installer knows: per machine, per user (every user hive
// given) and managed per user.

#include <string>
#include <vector>

#include "stages/probe.h"
#include "win/registry.h"

namespace zam {

class UserHives;

struct productInfo {
  std::string code;               // Uninstall subkey name, or "{" + unpacked code + "}"
  std::vector<std::string> keys;  // its Uninstall keys below HKLM (each root's of that exact name); none for installer-only records
  std::string name;               // the display name that matched
};

// One record per product code as written (Uninstall keys of one name under
// both roots share a record), records with Uninstall keys first.
std::vector<productInfo> discoverProducts(const UserHives& hives);

// A registration of the Installer's, laid out as Products, Features and
// UpgradeCodes below `base`: the machine's (HKCR\Installer), each user
// hive's (Software\Microsoft\Installer) and each managed SID's.
struct InstallerPlace {
  win::reg::Root root;
  std::string base;
};
// The machine's first, then the user hives in their order, then the managed SIDs.
std::vector<InstallerPlace> installerPlaces(const UserHives& hives);

// The name the Installer's own registration gives the packed product code
// when it is not the product's (ProductName of every place's Products key,
// DisplayName of every UserData SID's InstallProperties); "" when every name
// found is the product's, or none is there.
std::string foreignProductName(std::string_view packed, const UserHives& hives);

// "No ZAM Proxy Manager in Programs and Features": the Uninstall entries of
// both roots by their DisplayName.
Probe uninstallProbe();
// "No ZAM Proxy Manager in Windows Installer database": the Products keys of
// every place by their ProductName, and the UserData products by their
// DisplayName; no answer while a user's registry could not be reached.
Probe installerProbe(const UserHives& hives);


}  // namespace zam
