#pragma once
// The product this tool removes. Fixed at build time; every stage walks these
// tables first to last, and the order is the order of action.

#include <array>
#include <string_view>

namespace zam::profile {

inline constexpr std::string_view ProductName = "ZAM Proxy Manager";

inline constexpr std::array<std::string_view, 2> InstallDirs = {
    "C:\\Program Files\\ZAM Proxy Manager",
    "C:\\Program Files (x86)\\ZAM Proxy Manager",
};

inline constexpr std::array<std::string_view, 2> Executables = {"proxymgr.exe", "proxy.exe"};

inline constexpr std::array<std::string_view, 2> KnownUpgradeCodes = {
    "5D0B8E41-7A3C-4F92-B6E8-2C1F9A7D3B60",
    "A84F1C27-E953-4B06-8D1A-73E5C09B2F14",
};

inline constexpr std::array<std::string_view, 2> KnownComponents = {
    "2F6A9D53-B18E-47C0-9A35-E4D7210C86FB",
    "91C3E7A8-5B24-4D6F-A0E9-6F38B1D5C27A",
};

// The manager's own service; tunnel services are found by prefix.
inline constexpr std::array<std::string_view, 1> KnownServiceNames = {"ZAMProxyManagerSvc"};

inline constexpr std::string_view DummyServicePrefix = "DummyService.7C41A9F2";
inline constexpr std::string_view ZAMTunnelPrefix = "ZAM$";

// Below HKLM; the second is the 32-bit view of the first.
inline constexpr std::array<std::string_view, 2> UninstallRegPaths = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

inline constexpr std::array<std::string_view, 1> ExtraPaths = {"C:\\ProgramData\\ZAM Proxy Manager"};

inline constexpr std::array<std::string_view, 1> ConfigBackupNames = {
    "ZAM_Proxy_Manager_app_config_backup.tmp"};

inline constexpr std::array<std::string_view, 1> ShortcutPaths = {
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\ZAM Proxy Manager.lnk"};

}  // namespace zam::profile
