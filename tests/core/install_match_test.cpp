/*
 * Tests the check that decides whether a path belongs to the product. A path counts when, once
 * cleaned, it lies under one of the two install folders or contains the product's name anywhere.
 * The comparison ignores letter case and slash direction.
 */
#include "core/install_match.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

TEST(IsUnderInstallDir, Table) {
  struct Case {
    const char* path;
    bool under;
    const char* why;
  };
  // Cleaning comes first, so doubled separators and single dots vanish and .. climbs out of the
  // folder. A path that climbs out still matches if what remains holds the product name. The name
  // must appear exactly, with single spaces and no separator or underscore inside it.
  const Case cases[] = {
      {"C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe", true, "first install folder"},
      {"C:\\Program Files (x86)\\ZAM Proxy Manager\\proxy.exe", true, "second install folder"},
      {"C:/PROGRAM FILES/zam proxy manager/proxy.exe", true, "letter case and slash direction do not count"},
      {"c:\\program files\\\\zam proxy manager\\.\\bin\\proxy.exe", true, "cleaned before the test"},
      {"C:\\Program Files\\ZAM Proxy Manager", true, "the folder itself"},
      {"C:\\Program Files\\ZAM Proxy Manager2\\tool.exe", true, "sibling whose name begins with the folder's"},
      {"D:\\Backup\\zam PROXY manager\\proxy.exe", true, "product name anywhere, any case"},
      {"\\\\fileserver\\apps\\ZAM Proxy Manager\\proxy.exe", true, "product name on a share"},
      {"C:\\Temp\\ZAM Proxy Manager Setup.exe", true, "product name inside a file name"},
      {"C:\\Program Files\\ZAM Proxy Manager\\..\\Other\\proxy.exe", false, "left again through .."},
      {"C:\\Program Files\\ZAM Proxy Manager\\..\\ZAM Proxy Manager Old\\x.exe", true,
       "left through .. into a folder still named after the product"},
      {"C:\\Program Files\\Other\\proxy.exe", false, "same file name elsewhere"},
      {"C:\\Windows\\System32\\svchost.exe", false, "system program"},
      {"C:\\Program Files\\ZAM  Proxy Manager\\proxy.exe", false, "two spaces is another name"},
      {"C:\\Program Files\\ZAM_Proxy_Manager\\proxy.exe", false, "underscores are another name"},
      {"C:\\Program Files\\ZAM\\Proxy Manager\\proxy.exe", false, "split by a separator"},
      {"C:\\Program Files\\ZAM Proxy Manage\\proxy.exe", false, "one letter short"},
      {"", false, "no path: cleans to a single dot"},
      {".", false, "a single dot"},
  };
  for (const Case& c : cases) {
    // The reason is traced with the path, so a failing row explains what it was meant to show.
    SCOPED_TRACE(std::string(c.why) + ": " + c.path);
    EXPECT_EQ(isUnderInstallDir(c.path), c.under);
  }
}

}  // namespace
}  // namespace zam
