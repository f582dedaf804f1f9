#pragma once
// Where the Windows Installer keeps its database in the registry, shared by
// discovery, the purge and the sweep.

#include <string_view>

namespace zam::installer {

// Below HKCR: one subkey per registered product, named by its packed code.
inline constexpr std::string_view kClassesProducts = "Installer\\Products";

// Below HKLM: one subkey per user SID, each with Products and Components.
inline constexpr std::string_view kUserData = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";

// Every key or value name the Installer derives from a code is its packed
// form: exactly 32 characters.
inline constexpr size_t kPackedLength = 32;

}  // namespace zam::installer
