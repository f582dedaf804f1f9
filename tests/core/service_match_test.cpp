#include "core/service_match.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

TEST(ImageProgramPath, TheProgramWithoutItsArguments) {
  struct Case {
    const char* image;
    const char* program;
  };
  const Case cases[] = {
      // Quoted: what the quotes hold, blanks and all.
      {"\"C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe\" --tunnel home",
       "C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe"},
      {"\"C:\\tools\\svc.exe\"", "C:\\tools\\svc.exe"},
      {"\"C:\\Program Files\\Vendor\\agent.exe\" --dir \"C:\\Program Files\\ZAM Proxy Manager\"",
       "C:\\Program Files\\Vendor\\agent.exe"},
      {"\"C:\\no closing quote\\x.exe -k", "C:\\no closing quote\\x.exe -k"},
      {"\"\" x.exe", ""},
      // Unquoted with blanks before ".exe": up to the first word ending in it.
      {"C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe --tunnel office",
       "C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe"},
      {"C:\\Program Files\\ZAM Proxy Manager\\proxymgr.EXE", "C:\\Program Files\\ZAM Proxy Manager\\proxymgr.EXE"},
      {"C:\\tools\\svc.exe --config C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe", "C:\\tools\\svc.exe"},
      {"C:\\my.exes\\svc.exe -k", "C:\\my.exes\\svc.exe"},  // ".exe" inside a word is no end
      {"C:\\a.exe\\b.exe x", "C:\\a.exe\\b.exe"},
      {"C:\\tools\\svc.exe\t-k", "C:\\tools\\svc.exe"},
      // Without ".exe": the first word.
      {"C:\\tools\\svc -k zam", "C:\\tools\\svc"},
      {"system32\\DRIVERS\\zam.sys", "system32\\DRIVERS\\zam.sys"},
      {"\\SystemRoot\\System32\\drivers\\zam filter.sys", "\\SystemRoot\\System32\\drivers\\zam"},
      // Environment forms and NT forms as written.
      {"%SystemRoot%\\System32\\svchost.exe -k netsvcs -p", "%SystemRoot%\\System32\\svchost.exe"},
      {"%ProgramFiles%\\ZAM Proxy Manager\\proxy.exe -x", "%ProgramFiles%\\ZAM Proxy Manager\\proxy.exe"},
      {"\\??\\C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe --tunnel a",
       "\\??\\C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe"},
      {"\\??\\C:\\zam\\zamflt.sys", "\\??\\C:\\zam\\zamflt.sys"},
      // Blanks around.
      {"   C:\\tools\\svc.exe  -k", "C:\\tools\\svc.exe"},
      {"\t \"C:\\x y\\z.exe\"", "C:\\x y\\z.exe"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(imageProgramPath(c.image), c.program) << "[" << c.image << "]";
}

TEST(PathFileName, AfterTheLastSeparator) {
  EXPECT_EQ(pathFileName("C:\\tunnels\\proxymgr.exe"), "proxymgr.exe");
  EXPECT_EQ(pathFileName("C:/tunnels/proxymgr.exe"), "proxymgr.exe");
  EXPECT_EQ(pathFileName("proxymgr.exe"), "proxymgr.exe");
  EXPECT_EQ(pathFileName("C:\\tunnels\\"), "");
  EXPECT_EQ(pathFileName(""), "");
}

TEST(ServiceMatches, TheFourRulesWithTheirLetterCase) {
  struct Case {
    const char* name;
    const char* image;
    bool match;
  };
  const Case cases[] = {
      // 1: the program's path names the product's folder, in any letter case.
      {"Anything", "C:\\Program Files\\ZAM Proxy Manager\\helper.exe", true},
      {"Anything", "\"D:\\apps\\zam proxy MANAGER\\x.exe\" -k", true},
      {"Anything", "C:\\Program Files\\ZAM Proxy Manager\\helper.exe -k x", true},
      {"Anything", "%ProgramFiles%\\ZAM Proxy Manager\\proxymgr.exe", true},
      {"Anything", "\\??\\C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe", true},
      {"Anything", "D:\\ZAM-Proxy-Manager\\proxymgr.exe", false},
      {"Anything", "%ZAMDIR%\\proxy.exe", false},  // tested as stored, not expanded
      // ... not its arguments: another vendor's service that names the folder.
      {"VendorWatch", "\"C:\\Program Files\\Vendor\\watch.exe\" --dir \"C:\\Program Files\\ZAM Proxy Manager\"",
       false},
      {"VendorWatch", "C:\\Vendor\\watch.exe --dir C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe", false},
      {"VendorWatch", "C:\\Vendor\\watch.exe -k \"ZAM Proxy Manager\"", false},
      // 2: a known service name, without regard to case (Unicode folding).
      {"ZAMProxyManagerSvc", "", true},
      {"zamproxymanagersvc", "C:\\other\\svc.exe", true},
      {"ZAMProxyManager\u017Fvc", "", true},  // long s folds to s
      {"ZAMProxyManagerSvc2", "", false},
      // 3: the dummy prefix, letter case counting.
      {"DummyService.7C41A9F2", "", true},
      {"DummyService.7C41A9F2_abc", "C:\\x.exe", true},
      {"dummyservice.7c41a9f2_abc", "C:\\x.exe", false},
      {"DummyService.7c41a9f2_abc", "C:\\x.exe", false},
      {"xDummyService.7C41A9F2", "", false},
      // 4: the tunnel prefix, letter case counting, and proxymgr.exe as the program's file name in any case.
      {"ZAM$tunnel1", "C:\\tunnels\\proxymgr.exe --tunnel 1", true},
      {"ZAM$tunnel1", "C:\\tunnels\\PROXYMGR.EXE", true},
      {"ZAM$tunnel1", "\"C:\\Program Files\\Tunnels\\ProxyMgr.exe\" --tunnel 2", true},
      {"ZAM$tunnel1", "proxymgr.exe", true},
      {"ZAM$tunnel1", "C:\\tunnels\\proxy.exe", false},
      {"ZAM$tunnel1", "C:\\tunnels\\proxy.exe --helper C:\\tunnels\\proxymgr.exe", false},
      {"ZAM$tunnel1", "C:\\tunnels\\xproxymgr.exe", false},
      {"ZAM$tunnel1", "C:\\proxymgr.exe\\svc.exe", false},
      {"ZAM$tunnel1", "", false},
      {"zam$tunnel1", "C:\\tunnels\\proxymgr.exe", false},
      {"Zam$tunnel1", "C:\\tunnels\\proxymgr.exe", false},
      {"ZAMtunnel1", "C:\\tunnels\\proxymgr.exe", false},
      {"xZAM$tunnel1", "C:\\tunnels\\proxymgr.exe", false},
      // None of them.
      {"Spooler", "C:\\windows\\system32\\spoolsv.exe", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serviceMatches(c.name, c.image), c.match) << c.name << " [" << c.image << "]";
  }
}

}  // namespace
}  // namespace zam
