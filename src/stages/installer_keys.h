#pragma once
// Where the Windows Installer keeps its database in the registry, shared by
// discovery, the purge and the sweep.

#include <string_view>

namespace zam::installer {

// Below HKCR: the per-machine registration, one subkey per product named by
// its packed code, in Products and Features; UpgradeCodes and Components
// hold one value per product, named by its packed code.
inline constexpr std::string_view kClassesInstaller = "Installer";
inline constexpr std::string_view kClassesProducts = "Installer\\Products";
inline constexpr std::string_view kClassesComponents = "Installer\\Components";

// Below HKLM: one subkey per user SID, each with Products and Components.
inline constexpr std::string_view kUserData = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
// Below HKLM: the machine's own UpgradeCodes.
inline constexpr std::string_view kMachineUpgradeCodes =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes";
// Below HKLM: one subkey per user SID whose installations an administrator
// manages, each with a registration like the machine's below "Installer".
inline constexpr std::string_view kManaged = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\Managed";
inline constexpr std::string_view kManagedInstaller = "Installer";
// Below a user's hive: that user's own registration, laid out like HKCR's.
inline constexpr std::string_view kUserInstaller = "Software\\Microsoft\\Installer";

// Below each registration: Products, Features, UpgradeCodes.
inline constexpr std::string_view kProducts = "Products";
inline constexpr std::string_view kFeatures = "Features";
inline constexpr std::string_view kUpgradeCodes = "UpgradeCodes";

// Held by the Installer while an installation is under way.
inline constexpr std::string_view kExecuteMutex = "Global\\_MSIExecute";

// Every key or value name the Installer derives from a code is its packed
// form: exactly 32 characters.
inline constexpr size_t kPackedLength = 32;

}  // namespace zam::installer
