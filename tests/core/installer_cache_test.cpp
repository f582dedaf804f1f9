/*
 * Tests how packagePlace classifies a package path against the installer cache folder: inside it,
 * outside it, a network or device path, or relative. Only a file ending in .msi with a name before
 * it, lying directly inside the cache folder, counts as InCache. The comparison ignores letter
 * case and slash direction. Paths with dot elements, doubled separators, colons or trailing dots
 * and spaces count as outside.
 */
#include "core/installer_cache.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

struct PlaceCase {
  const char* path;
  PackagePlace place;
};

// The cache folder most rows are measured against; the second test varies it.
constexpr const char* kCache = "C:\\Windows\\Installer";

constexpr PlaceCase kPlaces[] = {
    {"C:\\Windows\\Installer\\1a2b3c.msi", PackagePlace::InCache},
    {"c:\\WINDOWS\\installer\\1A2B3C.MSI", PackagePlace::InCache},
    {"C:/Windows/Installer/1a2b3c.msi", PackagePlace::InCache},
    // Not directly inside the cache.
    {"C:\\Windows\\Installer\\{3C1A7E52}\\x.msi", PackagePlace::Outside},
    {"C:\\Windows\\x.msi", PackagePlace::Outside},
    {"C:\\Windows\\Installer", PackagePlace::Outside},
    {"C:\\Windows\\Installer\\", PackagePlace::Outside},
    {"C:\\Windows\\InstallerX\\x.msi", PackagePlace::Outside},
    {"D:\\Windows\\Installer\\x.msi", PackagePlace::Outside},
    {"C:\\Windows\\\\Installer\\x.msi", PackagePlace::Outside},
    {"C:\\Users\\me\\Downloads\\zam.msi", PackagePlace::Outside},
    // Climbing out, or standing still, with dot elements.
    {"C:\\Windows\\Installer\\..\\..\\x.msi", PackagePlace::Outside},
    {"C:\\Windows\\Installer\\..\\Installer\\x.msi", PackagePlace::Outside},
    {"C:\\Windows\\Installer\\.\\x.msi", PackagePlace::Outside},
    {"C:\\Windows\\Installer\\x.msi\\..", PackagePlace::Outside},
    // Not an .msi, or only at first sight.
    {"C:\\Windows\\Installer\\x.msp", PackagePlace::Outside},
    {"C:\\Windows\\Installer\\x.msi.txt", PackagePlace::Outside},
    {"C:\\Windows\\Installer\\.msi", PackagePlace::Outside},
    {"C:\\Windows\\Installer\\x.msi.", PackagePlace::Outside},
    {"C:\\Windows\\Installer\\x.msi ", PackagePlace::Outside},
    {"C:\\Windows\\Installer\\x:y.msi", PackagePlace::Outside},
    {"C:\\Windows\\Installer\\x.msi::$DATA", PackagePlace::Outside},
    // Network and device paths are never opened.
    {"\\\\server\\share\\x.msi", PackagePlace::Network},
    {"\\\\server\\C$\\Windows\\Installer\\x.msi", PackagePlace::Network},
    {"//server/share/x.msi", PackagePlace::Network},
    {"\\\\?\\C:\\Windows\\Installer\\x.msi", PackagePlace::Network},
    {"\\\\?\\UNC\\server\\share\\x.msi", PackagePlace::Network},
    {"\\\\.\\C:\\Windows\\Installer\\x.msi", PackagePlace::Network},
    // Resolved against the working folder or drive: never.
    {"x.msi", PackagePlace::Relative},
    {"..\\..\\x.msi", PackagePlace::Relative},
    {"Installer\\x.msi", PackagePlace::Relative},
    {"\\Windows\\Installer\\x.msi", PackagePlace::Relative},
    {"C:Windows\\Installer\\x.msi", PackagePlace::Relative},
    {"C:", PackagePlace::Relative},
    {"", PackagePlace::Relative},
};

TEST(InstallerCache, WhereALocalPackageValuePoints) {
  for (const PlaceCase& c : kPlaces) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(packagePlace(c.path, kCache), c.place);
  }
}

// The cache folder is matched after dropping a trailing separator and ignoring letter case. A
// different drive keeps the file outside. An empty folder, a bare drive root or a relative name
// leaves nothing inside.
TEST(InstallerCache, TheCacheFolderAsTheSystemGivesIt) {
  // A trailing separator, another drive, another letter case.
  EXPECT_EQ(packagePlace("C:\\Windows\\Installer\\x.msi", "C:\\Windows\\Installer\\"), PackagePlace::InCache);
  EXPECT_EQ(packagePlace("D:\\WinNT\\Installer\\x.msi", "d:\\winnt\\installer"), PackagePlace::InCache);
  EXPECT_EQ(packagePlace("C:\\Windows\\Installer\\x.msi", "D:\\Windows\\Installer"), PackagePlace::Outside);
  // No usable cache folder: nothing is inside it.
  EXPECT_EQ(packagePlace("C:\\Windows\\Installer\\x.msi", ""), PackagePlace::Outside);
  EXPECT_EQ(packagePlace("C:\\x.msi", "C:\\"), PackagePlace::Outside);
  EXPECT_EQ(packagePlace("C:\\x.msi", "Installer"), PackagePlace::Outside);
}

}  // namespace
}  // namespace zam
