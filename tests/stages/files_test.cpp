// Stage 4 on real folders of the test prefix: the install folders with the
// entries that make deleting hard, the further paths in their order, and
// the PowerShell fallback.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filesys_fixtures.h"
#include "stages/files.h"
#include "win/runner.h"
#include "win/winapi.h"

namespace zam {
namespace {

using test::exists;
using test::makeDirs;
using test::makeFile;

const std::string kDir = "C:\\Program Files\\ZAM Proxy Manager";
const std::string kDir86 = "C:\\Program Files (x86)\\ZAM Proxy Manager";
const std::string kFallbackLine = "  fallback: PowerShell Remove-Item -Force -Recurse";
const std::string kStartMenu = "Microsoft\\Windows\\Start Menu\\Programs\\ZAM Proxy Manager.lnk";
const std::string kShortcut = "ZAM Proxy Manager.lnk";
const std::string kBackup = "ZAM_Proxy_Manager_app_config_backup.tmp";
const std::string kDataDir = "C:\\ProgramData\\ZAM Proxy Manager";
const std::string kAllUsersShortcut = "C:\\ProgramData\\" + kStartMenu;

using Lines = std::vector<std::string>;

// The profile variables, the temporary folder and the working folder all
// point into one scratch folder, so the test decides what each further
// path finds.
struct RedirectedProfile {
  test::ScratchDir root{"profile"};
  std::string appData = root / "appdata";
  std::string publicDir = root / "public";
  std::string userProfile = root / "user";
  std::string temp = root / "temp";
  std::string windir = root / "windir";
  std::string programData = root / "programdata";
  std::string cwd = root / "cwd";
  bool made = makeDirs(temp) && makeDirs(cwd);
  test::EnvOverride appDataEnv{"APPDATA", appData};
  test::EnvOverride publicEnv{"PUBLIC", publicDir};
  test::EnvOverride userEnv{"USERPROFILE", userProfile};
  test::EnvOverride tmpEnv{"TMP", temp};
  test::EnvOverride tempEnv{"TEMP", temp};
  test::EnvOverride windirEnv{"WINDIR", windir};
  test::EnvOverride programDataEnv{"ProgramData", programData};
  test::CwdOverride cwdOverride{cwd};
};

class DeleteFilesTest : public ::testing::Test {
 protected:
  test::ProductTraces traces;  // first: cleans up after everything else has gone
  test::PowerShellDouble powershell;
  RedirectedProfile profile;
  test::LogFile log;

  Lines run() {
    DeleteFiles(log.get());
    return log.lines();
  }
};

// Relative; below an install folder it is longer than 300 characters.
std::string deepPath() {
  std::string path = "deep";
  while (path.size() < 300) path += "\\segment-0123456789abcdef";
  return path;
}

TEST_F(DeleteFilesTest, NothingPresentWritesNothing) {
  EXPECT_EQ(run(), Lines{});
  EXPECT_FALSE(log.get()->Failed());
  EXPECT_TRUE(powershell.calls().empty());
}

TEST_F(DeleteFilesTest, HardEntriesGoWithoutTheFallback) {
  test::ScratchDir outside;
  ASSERT_TRUE(makeFile(outside / "keep.txt", "outside"));
  struct HardFile {
    std::string name;
    uint32_t attributes;
  };
  const std::vector<HardFile> files = {
      {"readonly.txt", FILE_ATTRIBUTE_READONLY},
      {"hidden.txt", FILE_ATTRIBUTE_HIDDEN},
      {"system.dll", FILE_ATTRIBUTE_SYSTEM},
      {"all.bin", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
      {"profiles", FILE_ATTRIBUTE_READONLY},  // a file where a folder is expected
      {"logs\\2024\\proxy.log", FILE_ATTRIBUTE_READONLY},
      {"locked\\inner.txt", FILE_ATTRIBUTE_READONLY},
      {"Grüße\\日本語.txt", 0},
      {"😀 emoji.dat", FILE_ATTRIBUTE_HIDDEN},
      {"Ελληνικά\\файл.txt", 0},
      {deepPath() + "\\bottom.txt", FILE_ATTRIBUTE_READONLY},
  };
  for (const HardFile& f : files) ASSERT_TRUE(makeFile(kDir + "\\" + f.name, "data", f.attributes)) << f.name;
  ASSERT_TRUE(SetFileAttributesW(L"C:\\Program Files\\ZAM Proxy Manager\\locked",
                                 FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  // A link to a file outside: the link goes, the file stays. (Wine 8 has
  // no file links Win32 could tell from the file.)
  bool fileLink = test::makeSymlink(kDir + "\\linked.txt", outside / "keep.txt");
  ASSERT_TRUE(makeFile(kDir86 + "\\proxy.exe"));

  EXPECT_EQ(run(), (Lines{"Deleting " + kDir, "[OK] " + kDir + " removed", "Deleting " + kDir86,
                          "[OK] " + kDir86 + " removed"}));
  EXPECT_FALSE(log.get()->Failed());
  EXPECT_TRUE(powershell.calls().empty()) << "no fallback needed";
  EXPECT_FALSE(exists(kDir));
  EXPECT_FALSE(exists(kDir86));
  EXPECT_EQ(test::readFile(outside / "keep.txt").value_or(""), "outside");
  if (!fileLink) std::printf("note: no link to a file on this system; that case was left out\n");
}

TEST_F(DeleteFilesTest, LinkedFolderOutsideKeepsItsContents) {
  test::ScratchDir outside;
  ASSERT_TRUE(makeFile(outside / "keep.txt", "outside"));
  ASSERT_TRUE(makeFile(outside / "sub\\keep2.txt", "outside too"));
  ASSERT_TRUE(makeFile(kDir + "\\ordinary.txt"));
  ASSERT_TRUE(makeFile(kDir + "\\logs\\today.log"));
  ASSERT_TRUE(test::makeSymlink(kDir + "\\data", outside.path()));
  ASSERT_TRUE(test::makeSymlink(kDir + "\\profiles", outside.path()));

  Lines lines = run();

  EXPECT_EQ(test::readFile(outside / "keep.txt").value_or(""), "outside");
  EXPECT_EQ(test::readFile(outside / "sub\\keep2.txt").value_or(""), "outside too");
  EXPECT_FALSE(exists(kDir + "\\ordinary.txt"));
  EXPECT_FALSE(exists(kDir + "\\logs"));
  // Wine 8 cannot remove a Unix link through Win32: there the links stay,
  // so does the folder, and the stage says so. Elsewhere the links go.
  if (exists(kDir)) {
    EXPECT_EQ(lines, (Lines{"Deleting " + kDir, kFallbackLine, "[FAIL] " + kDir + " removed"}));
    EXPECT_TRUE(log.get()->Failed());
  } else {
    EXPECT_EQ(lines, (Lines{"Deleting " + kDir, "[OK] " + kDir + " removed"}));
  }
}

// An install folder that is itself a link: only the link may go. Going
// through it would take over and empty the folder it points to.
TEST_F(DeleteFilesTest, InstallFolderThatIsALinkGoesAloneItsTargetStays) {
  test::ScratchDir outside;
  ASSERT_TRUE(makeFile(outside / "keep.txt", "outside"));
  ASSERT_TRUE(makeFile(outside / "profiles\\keep2.txt", "outside too"));
  ASSERT_TRUE(test::makeSymlink(kDir, outside.path()));
  powershell.recordProgram("takeown.exe");

  Lines lines = run();

  EXPECT_EQ(test::readFile(outside / "keep.txt").value_or(""), "outside");
  EXPECT_EQ(test::readFile(outside / "profiles\\keep2.txt").value_or(""), "outside too");
  EXPECT_TRUE(powershell.calls().empty()) << "neither takeover nor fallback through the link";
  // Wine 8 cannot remove a Unix link through Win32; elsewhere it goes.
  bool gone = !exists(kDir);
  EXPECT_EQ(lines, (Lines{"Deleting " + kDir, (gone ? "[OK] " : "[FAIL] ") + kDir + " removed"}));
  // While the target is still there: under Wine a link to nothing is out of sight.
  test::removeAll(kDir);
}

TEST_F(DeleteFilesTest, HeldFileLeavesFolderFallbackRunsAndCheckFails) {
  ASSERT_TRUE(makeFile(kDir86 + "\\held.dat"));
  ASSERT_TRUE(makeFile(kDir86 + "\\loose.txt"));
  ASSERT_TRUE(makeFile(kDir86 + "\\sub\\inner.txt"));
  ASSERT_TRUE(makeFile(kDir86 + "\\profiles\\default.ini"));
  {
    test::FileHolder holder(kDir86 + "\\held.dat");
    ASSERT_TRUE(holder.holding());

    EXPECT_EQ(run(), (Lines{"Deleting " + kDir86, kFallbackLine, "[FAIL] " + kDir86 + " removed"}));
    EXPECT_TRUE(log.get()->Failed());

    const std::string script =
        "Remove-Item -LiteralPath 'C:\\Program Files (x86)\\ZAM Proxy Manager' -Recurse -Force -ErrorAction "
        "SilentlyContinue";
    std::vector<test::PowerShellCall> calls = powershell.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, test::powerShellArgv(script));
    // Everything but the held file went on the way.
    EXPECT_TRUE(exists(kDir86 + "\\held.dat"));
    EXPECT_FALSE(exists(kDir86 + "\\loose.txt"));
    EXPECT_FALSE(exists(kDir86 + "\\sub"));
    EXPECT_FALSE(exists(kDir86 + "\\profiles"));
  }
}

TEST_F(DeleteFilesTest, ToolsGetTheirExactArguments) {
  for (const char* tool : {"takeown.exe", "icacls.exe", "attrib.exe"}) powershell.recordProgram(tool);
  ASSERT_TRUE(makeFile(kDir + "\\proxymgr.exe"));
  ASSERT_TRUE(makeFile(kDir86 + "\\proxy.exe"));

  EXPECT_EQ(run(), (Lines{"Deleting " + kDir, "[OK] " + kDir + " removed", "Deleting " + kDir86,
                          "[OK] " + kDir86 + " removed"}));

  std::vector<std::vector<std::string>> argvs;
  for (const test::PowerShellCall& call : powershell.calls()) argvs.push_back(call.argv);
  std::vector<std::vector<std::string>> expected;
  for (const std::string& dir : {kDir, kDir86}) {
    expected.push_back({"takeown.exe", "/F", dir, "/R", "/D", "Y"});
    expected.push_back({"icacls.exe", dir, "/grant", "Administrators:F", "/T", "/C", "/Q"});
    expected.push_back({"attrib.exe", "-R", "-S", "-H", dir + "\\*", "/S", "/D"});
  }
  EXPECT_EQ(argvs, expected);
}

TEST_F(DeleteFilesTest, FurtherPathsGoInTheirOrder) {
  const std::vector<std::string> paths = {
      kDataDir,
      kAllUsersShortcut,
      profile.appData + "\\" + kStartMenu,
      profile.publicDir + "\\Desktop\\" + kShortcut,
      profile.userProfile + "\\Desktop\\" + kShortcut,
      profile.temp + "\\" + kBackup,
      profile.windir + "\\Temp\\" + kBackup,
      profile.programData + "\\" + kStartMenu,
  };
  ASSERT_TRUE(makeFile(kDataDir + "\\config\\proxies.json", "{}", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(makeFile(kDataDir + "\\state.db"));
  for (size_t i = 1; i < paths.size(); ++i) ASSERT_TRUE(makeFile(paths[i])) << paths[i];
  const std::string neighbour = profile.userProfile + "\\Desktop\\Other.lnk";
  ASSERT_TRUE(makeFile(neighbour));

  Lines expected;
  for (const std::string& p : paths) expected.push_back("deleted " + p);
  EXPECT_EQ(run(), expected);
  for (const std::string& p : paths) EXPECT_FALSE(exists(p)) << p;
  EXPECT_TRUE(exists(neighbour));
  EXPECT_TRUE(exists("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"));
  EXPECT_FALSE(log.get()->Failed()) << "the further paths make no check";
}

TEST_F(DeleteFilesTest, AllUsersShortcutIsReportedOnce) {
  test::EnvOverride standard("ProgramData", "C:\\ProgramData");
  ASSERT_TRUE(makeFile(kAllUsersShortcut));

  EXPECT_EQ(run(), Lines{"deleted " + kAllUsersShortcut});
  EXPECT_FALSE(exists(kAllUsersShortcut));
}

TEST_F(DeleteFilesTest, UndeletablePathIsReportedEachTimeItComes) {
  // The same folder for both Start Menu entries: the path comes twice.
  test::EnvOverride appData("APPDATA", profile.programData);
  const std::string shortcut = profile.programData + "\\" + kStartMenu;
  ASSERT_TRUE(makeFile(shortcut));
  test::FileHolder holder(shortcut);
  ASSERT_TRUE(holder.holding());

  EXPECT_EQ(run(), (Lines{"deleted " + shortcut, "deleted " + shortcut}));
  EXPECT_TRUE(exists(shortcut));
  EXPECT_FALSE(log.get()->Failed());
}

TEST_F(DeleteFilesTest, UnsetVariablesGivePathsRelativeToTheWorkingFolder) {
  struct Case {
    std::vector<const char*> unset;
    std::string file;  // below the working folder
    Lines lines;
  };
  const std::string desktop = "Desktop\\" + kShortcut;
  const std::string backup = "Temp\\" + kBackup;
  const std::vector<Case> cases = {
      {{"PUBLIC"}, desktop, {"deleted " + desktop}},
      {{"USERPROFILE"}, desktop, {"deleted " + desktop}},
      // Both entries name the same file: the second finds it gone.
      {{"PUBLIC", "USERPROFILE"}, desktop, {"deleted " + desktop}},
      {{"APPDATA"}, kStartMenu, {"deleted " + kStartMenu}},
      {{"WINDIR"}, backup, {"deleted " + backup}},
      // Without ProgramData the all-users entry is left out altogether.
      {{"ProgramData"}, kStartMenu, {}},
  };
  for (const Case& c : cases) {
    std::string what = c.unset[0] + std::string(c.unset.size() > 1 ? " and more" : "");
    SCOPED_TRACE(what);
    std::vector<std::unique_ptr<test::EnvOverride>> unset;
    for (const char* name : c.unset) unset.push_back(std::make_unique<test::EnvOverride>(name, std::nullopt));
    const std::string file = profile.cwd + "\\" + c.file;
    ASSERT_TRUE(makeFile(file));
    test::LogFile caseLog;

    DeleteFiles(caseLog.get());

    EXPECT_EQ(caseLog.lines(), c.lines);
    EXPECT_EQ(exists(file), c.lines.empty());
    test::removeAll(file);
  }
}

TEST(FallbackScript, PathIsOneLiteralWhateverQuotesItHolds) {
  const std::string head = "Remove-Item -LiteralPath '";
  const std::string tail = "' -Recurse -Force -ErrorAction SilentlyContinue";
  const struct {
    std::string dir;
    std::string literal;
  } cases[] = {
      {"C:\\Program Files\\ZAM Proxy Manager", "C:\\Program Files\\ZAM Proxy Manager"},
      {"C:\\it's", "C:\\it''s"},
      {"C:\\''", "C:\\''''"},
      {"C:\\end'", "C:\\end''"},
      // PowerShell ends a literal at typographic single quotes as well.
      {"C:\\a‘b’c‚d‛e", "C:\\a‘‘b’’c‚‚d‛‛e"},
      {"C:\\“double” \"quotes\" $(x) `n", "C:\\“double” \"quotes\" $(x) `n"},
  };
  for (const auto& c : cases) EXPECT_EQ(fallbackScript(c.dir), head + c.literal + tail) << c.dir;
}

TEST(FallbackScript, RemovesExactlyTheNamedFolder) {
  test::PowerShellDouble powershell;
  test::ScratchDir dir;
  test::CwdOverride cwd(dir.path());
  const std::string names[] = {
      "it's",
      "‘curly’ ’quotes‚ ‛",
      // Unquoted, this would end the literal and delete "x" and "decoy".
      "x' -Recurse -Force -ErrorAction SilentlyContinue; Remove-Item -LiteralPath 'decoy",
  };
  ASSERT_TRUE(makeFile(dir / "x\\keep.txt"));
  ASSERT_TRUE(makeFile(dir / "decoy\\keep.txt"));
  ASSERT_TRUE(makeFile(dir / "it\\keep.txt"));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(makeFile(dir / (name + "\\inner\\file.txt")));

    Error err = win::runPowerShell(fallbackScript(dir / name), 60);

    EXPECT_FALSE(err) << "the double did not recognise the script";
    EXPECT_FALSE(exists(dir / name));
  }
  for (const char* kept : {"x", "decoy", "it"}) EXPECT_TRUE(exists(dir / kept + "\\keep.txt")) << kept;
}

}  // namespace
}  // namespace zam
