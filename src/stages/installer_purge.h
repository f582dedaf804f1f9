#pragma once
// Stage 3: the product's registration in the Windows Installer database.

#include <string_view>
#include <vector>

#include "win/winapi.h"

namespace zam {
class Logger;

void PurgeInstallerDatabase(Logger* l);

// The steps of the purge for one packed product code. Each does nothing for
// a code that is not 32 characters long: an empty code would name the keys
// that all products share, or the default value.

// HKCR Installer\Products\<packed>, the UserData product keys of every SID
// with the cached packages they name, and the UpgradeCodes references.
void deleteInstallerProduct(Logger* l, std::string_view packed);
// The product's value in each UpgradeCodes key of `hive`; a key left without
// values by that is deleted.
void removeProductFromUpgradeCodes(HKEY hive, std::string_view packed, Logger* l);
// The product's value in the keys of the known components (UserData of every
// SID and HKCR); writes nothing.
void removeComponentRefs(std::string_view packed);
// One component key: the product's value goes, and the key when it has no
// values left.
void removeComponentProductRef(HKEY hive, std::string_view path, std::string_view packed);

// The hives that keep UpgradeCodes keys: HKLM, then HKCR.
std::vector<HKEY> installerUpgradePaths();

}  // namespace zam
