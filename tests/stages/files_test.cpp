// Stage 4 on real folders of the test prefix: the install folders with the
// entries that make deleting hard, links inside and in their place, the
// further paths in their order and in every profile, what is scheduled for
// the next restart, the preview, the probes and the PowerShell fallback.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/casefold.h"
#include "filesys_fixtures.h"
#include "installer_fixtures.h"
#include "stages/files.h"
#include "stages/user_hives.h"
#include "win/error.h"
#include "win/runner.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam {
namespace {

using test::exists;
using test::makeDirs;
using test::makeFile;

const std::string kDir = "C:\\Program Files\\ZAM Proxy Manager";
const std::string kDir86 = "C:\\Program Files (x86)\\ZAM Proxy Manager";
const std::string kFallbackLine = "  fallback: PowerShell Remove-Item -Force -Recurse";
const std::string kScheduled = "  scheduled for deletion at restart: ";
const std::string kStartMenu = "Microsoft\\Windows\\Start Menu\\Programs\\ZAM Proxy Manager.lnk";
const std::string kShortcut = "ZAM Proxy Manager.lnk";
const std::string kBackup = "ZAM_Proxy_Manager_app_config_backup.tmp";
const std::string kDataDir = "C:\\ProgramData\\ZAM Proxy Manager";
const std::string kAllUsersShortcut = "C:\\ProgramData\\" + kStartMenu;
const std::vector<std::string> kTools = {"takeown.exe", "icacls.exe", "attrib.exe"};

using Lines = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string sharingViolation() { return win::systemMessage(ERROR_SHARING_VIOLATION); }

// The system's own form of a delete at restart.
std::pair<std::string, std::string> pendingDelete(const std::string& path) { return {"\\??\\" + path, ""}; }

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

// The per-user places below a profile folder.
struct ProfilePlaces {
  std::string startMenu, desktop, backup;
};
ProfilePlaces placesOf(const std::string& folder) {
  return {folder + "\\AppData\\Roaming\\" + kStartMenu, folder + "\\Desktop\\" + kShortcut,
          folder + "\\AppData\\Local\\Temp\\" + kBackup};
}

using test::Act;
using test::acts;

std::set<std::string> folded(const std::vector<std::string>& paths) {
  std::set<std::string> out;
  for (const std::string& p : paths) out.insert(foldCase(p));
  return out;
}

class DeleteFilesTest : public ::testing::Test {
 protected:
  test::ProductTraces traces;  // first: cleans up after everything else has gone
  test::PendingDeletes pending;
  test::PowerShellDouble powershell;
  RedirectedProfile profile;
  test::LogFile log;
  UserHives hives{{UserProfile{"", profile.userProfile, true}}, {}};

  Lines run() {
    DeleteFiles(log.get(), hives);
    return log.lines();
  }
  void recordTools() {
    for (const std::string& tool : kTools) powershell.recordProgram(tool);
  }
  std::vector<std::string> programsCalled() const {
    std::vector<std::string> names;
    for (const test::PowerShellCall& call : powershell.calls()) names.push_back(call.argv.at(0));
    return names;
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
  EXPECT_TRUE(log.get()->Actions().empty());
  EXPECT_EQ(pending.added(), Pairs{});
}

TEST_F(DeleteFilesTest, HardEntriesGoWithoutTheFallbackEachOneRecorded) {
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

  // Every entry deleted is on record, inside the trees too, and nothing else.
  std::vector<std::string> expected = {kDir, kDir86, kDir86 + "\\proxy.exe"};
  for (const HardFile& f : files) {
    for (std::string rel = f.name;; rel.resize(rel.find_last_of('\\'))) {
      expected.push_back(kDir + "\\" + rel);
      if (rel.find('\\') == std::string::npos) break;
    }
  }
  if (fileLink) expected.push_back(kDir + "\\linked.txt");
  EXPECT_EQ(folded(log.get()->DeletedFiles()), folded(expected));
  EXPECT_EQ(acts(log.get()), (std::vector<Act>{{ActionKind::Folder, kDir, Outcome::Done},
                                                           {ActionKind::Folder, kDir86, Outcome::Done}}));
  EXPECT_EQ(pending.added(), Pairs{});
}

// Links inside an install folder go first, each by itself. Taking the tree
// over and PowerShell's recursive delete would go through a link to what
// it points to, so they run only once none is left. Wine cannot remove a
// Unix link apart from its target: there the link stays, and so must the
// takeover tools and the fallback.
TEST_F(DeleteFilesTest, LinksInsideGoFirstAndNothingGoesThroughThem) {
  recordTools();
  test::ScratchDir outside;
  ASSERT_TRUE(makeFile(outside / "keep.txt", "outside", FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(makeFile(outside / "sub\\keep2.txt", "outside too"));
  ASSERT_TRUE(makeFile(kDir + "\\ordinary.txt"));
  ASSERT_TRUE(makeFile(kDir + "\\logs\\today.log"));
  ASSERT_TRUE(makeDirs(kDir + "\\bin"));
  const std::vector<std::string> links = {kDir + "\\bin\\data", kDir + "\\profiles"};
  for (const std::string& link : links) ASSERT_TRUE(test::makeSymlink(link, outside.path())) << link;

  Lines lines = run();

  EXPECT_EQ(test::readFile(outside / "keep.txt").value_or(""), "outside");
  EXPECT_EQ(test::readFile(outside / "sub\\keep2.txt").value_or(""), "outside too");
  EXPECT_EQ(GetFileAttributesW(test::extendedPath(outside / "keep.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
            static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(exists(kDir + "\\ordinary.txt"));
  EXPECT_FALSE(exists(kDir + "\\logs"));
  EXPECT_EQ(pending.added(), Pairs{}) << "nothing scheduled through a link, nor a folder that holds one";
  if (!exists(kDir)) {
    // The links went first; then the tools could take the tree over.
    EXPECT_EQ(lines, (Lines{"Deleting " + kDir, "[OK] " + kDir + " removed"}));
    EXPECT_EQ(programsCalled(), kTools);
    return;
  }
  EXPECT_TRUE(programsCalled().empty()) << "neither takeover nor fallback on a tree that holds a link";
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Deleting " + kDir);
  // Which link comes first is the system's listing order.
  const std::string notSupported = win::systemMessage(ERROR_NOT_SUPPORTED);
  std::string stayed;
  for (const std::string& link : links) {
    if (lines[1] != "  takeover and fallback skipped: link not removed: " + link + ": " + notSupported) continue;
    stayed = link;
    EXPECT_EQ(lines[2], "  in the way: " + link + ": " + notSupported);
  }
  EXPECT_FALSE(stayed.empty()) << lines[1];
  EXPECT_EQ(lines[3], "[FAIL] " + kDir + " removed");
  EXPECT_TRUE(log.get()->Failed());
  EXPECT_FALSE(log.get()->FailedOnlyUntilRestart()) << "a link that stays is no matter for the restart";
  // No rerun removes such a link: it is named for the administrator.
  EXPECT_EQ(test::needsYouLines(log.get()),
            Lines{needsYouLine({"link " + stayed + " not removed (" + notSupported + ")",
                                std::string(kByHandAction) + stayed})});
  EXPECT_EQ(acts(log.get()), (std::vector<Act>{{ActionKind::Folder, kDir, Outcome::Failed}}));
}

// An install folder that is itself a link: only the link may go. Going
// through it would take over and empty the folder it points to.
TEST_F(DeleteFilesTest, InstallFolderThatIsALinkGoesAloneItsTargetStays) {
  test::ScratchDir outside;
  ASSERT_TRUE(makeFile(outside / "keep.txt", "outside"));
  ASSERT_TRUE(makeFile(outside / "profiles\\keep2.txt", "outside too"));
  ASSERT_TRUE(test::makeSymlink(kDir, outside.path()));
  recordTools();

  Lines lines = run();

  EXPECT_EQ(test::readFile(outside / "keep.txt").value_or(""), "outside");
  EXPECT_EQ(test::readFile(outside / "profiles\\keep2.txt").value_or(""), "outside too");
  EXPECT_TRUE(powershell.calls().empty()) << "neither takeover nor fallback through the link";
  EXPECT_EQ(pending.added(), Pairs{}) << "a link is never scheduled";
  // Wine 8 cannot remove a Unix link through Win32; elsewhere it goes.
  if (exists(kDir)) {
    const std::string why = kDir + ": " + win::systemMessage(ERROR_NOT_SUPPORTED);
    EXPECT_EQ(lines, (Lines{"Deleting " + kDir, "  in the way: " + why, "[FAIL] " + kDir + " removed"}));
    EXPECT_EQ(test::needsYouLines(log.get()),
              Lines{needsYouLine({"link in place of " + kDir + " not removed (" +
                                      win::systemMessage(ERROR_NOT_SUPPORTED) + ")",
                                  std::string(kByHandAction) + kDir})});
  } else {
    EXPECT_EQ(lines, (Lines{"Deleting " + kDir, "[OK] " + kDir + " removed"}));
    EXPECT_EQ(test::needsYouLines(log.get()), Lines{});
  }
  // While the target is still there: under Wine a link to nothing is out of sight.
  test::removeAll(kDir);
}

// A link to nothing where an install folder should be is there all the
// same: it is removed, never taken for the folder's absence.
TEST_F(DeleteFilesTest, DanglingLinkInTheFoldersPlaceIsRemoved) {
  test::BrokenLink link(kDir, test::BrokenLink::Kind::Dangling);
  ASSERT_TRUE(link.made());
  if (!test::detail::isLink(test::linkAttributes(kDir))) {
    GTEST_SKIP() << "this system (Wine) shows no link whose target is gone";
  }
  EXPECT_EQ(installFoldersProbe().state, Probe::State::Present);
  recordTools();

  EXPECT_EQ(run(), (Lines{"Deleting " + kDir, "[OK] " + kDir + " removed"}));
  EXPECT_TRUE(powershell.calls().empty());
  EXPECT_EQ(installFoldersProbe().state, Probe::State::Absent);
}

// Two Unix links in a loop: Wine shows the install folder's place as an
// entry it cannot resolve (elsewhere it is a link, seen as itself). That is
// no proof of absence: the stage tries, says what stood in the way, and
// the check fails; the probe has no answer.
TEST_F(DeleteFilesTest, UnresolvableEntryInTheFoldersPlaceIsNoAbsence) {
  test::BrokenLink loop(kDir, test::BrokenLink::Kind::Loop);
  ASSERT_TRUE(loop.made());
  recordTools();
  if (test::detail::isLink(test::linkAttributes(kDir))) {
    EXPECT_EQ(installFoldersProbe().state, Probe::State::Present);
    EXPECT_EQ(run(), (Lines{"Deleting " + kDir, "[OK] " + kDir + " removed"}));
    EXPECT_EQ(installFoldersProbe().state, Probe::State::Absent);
    return;
  }
  const std::string cause = kDir + ": " + win::systemMessage(ERROR_CANT_RESOLVE_FILENAME);
  Probe before = installFoldersProbe();
  EXPECT_EQ(before.state, Probe::State::Unknown);
  EXPECT_EQ(before.reason, cause);

  EXPECT_EQ(run(), (Lines{"Deleting " + kDir, "  takeover and fallback skipped: could not search for links: " + cause,
                          "  in the way: " + cause, "[FAIL] " + kDir + " removed"}));
  EXPECT_TRUE(log.get()->Failed());
  EXPECT_TRUE(powershell.calls().empty());
  EXPECT_EQ(pending.added(), Pairs{});
  ASSERT_EQ(log.get()->Actions().size(), 1u);
  EXPECT_EQ(log.get()->Actions()[0].outcome, Outcome::Failed);
  EXPECT_EQ(log.get()->Actions()[0].error, cause);
  EXPECT_EQ(installFoldersProbe().state, Probe::State::Unknown);
}

// Each run before the restart schedules what is still held, and the
// system's list holds each delete once however often that happens.
TEST_F(DeleteFilesTest, ASecondRunBeforeTheRestartAddsNoPendingDeleteAgain) {
  recordTools();
  const std::string held = kDir86 + "\\sub\\held.dat";
  ASSERT_TRUE(makeFile(held));
  test::FileHolder holder(held);
  ASSERT_TRUE(holder.holding());
  const std::vector<std::string> scheduled = {held, kDir86 + "\\sub", kDir86};
  Pairs pairs;
  for (const std::string& path : scheduled) pairs.push_back(pendingDelete(path));
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    test::LogFile again;
    DeleteFiles(again.get(), hives);
    EXPECT_EQ(pending.added(), pairs);
    // Still said and recorded: the delete is the run's as much as before.
    EXPECT_EQ(again.get()->ScheduledFiles(), scheduled);
    EXPECT_TRUE(exists(held));
  }
}

TEST_F(DeleteFilesTest, HeldFileIsNamedScheduledWithItsFoldersAndFailsTheCheck) {
  recordTools();  // each ends with the double's "unrecognised" status
  ASSERT_TRUE(makeFile(kDir86 + "\\loose.txt"));
  ASSERT_TRUE(makeFile(kDir86 + "\\sub\\deeper\\held.dat"));
  ASSERT_TRUE(makeFile(kDir86 + "\\sub\\deeper\\free.dat"));
  ASSERT_TRUE(makeFile(kDir86 + "\\sub\\other\\inner.txt"));
  ASSERT_TRUE(makeFile(kDir86 + "\\profiles\\default.ini"));
  ASSERT_TRUE(makeFile(kDataDir + "\\keep-out.txt"));  // another path of the stage, deleted in full
  test::ScratchDir outside;
  ASSERT_TRUE(makeFile(outside / "keep.txt"));
  // Where links can be made, one in a folder beside the held file: neither
  // it nor what it points to is scheduled.
  bool linked = test::makeSymlink(kDir86 + "\\sub\\linked", outside.path());
  const std::string held = kDir86 + "\\sub\\deeper\\held.dat";
  {
    test::FileHolder holder(held);
    ASSERT_TRUE(holder.holding());

    Lines lines = run();

    const bool linkStayed = linked && exists(kDir86 + "\\sub\\linked");
    const std::string exit = "exit status " + std::to_string(test::kUnrecognisedExit);
    Lines expected = {"Deleting " + kDir86};
    if (linkStayed) {
      expected.push_back("  takeover and fallback skipped: link not removed: " + kDir86 + "\\sub\\linked: " +
                         win::systemMessage(ERROR_NOT_SUPPORTED));
    } else {
      expected.insert(expected.end(), {kFallbackLine, "  takeown.exe: " + exit, "  icacls.exe: " + exit,
                                       "  attrib.exe: " + exit});
    }
    // What stood in the way first: the link, found before anything was
    // deleted; else the held file ("profiles" goes ahead of the rest and
    // holds nothing held).
    const std::string notSupported = win::systemMessage(ERROR_NOT_SUPPORTED);
    expected.push_back("  in the way: " + (linkStayed ? kDir86 + "\\sub\\linked: " + notSupported
                                                      : held + ": " + sharingViolation()));
    Pairs scheduled = {pendingDelete(held), pendingDelete(kDir86 + "\\sub\\deeper")};
    if (!linkStayed) {
      scheduled.push_back(pendingDelete(kDir86 + "\\sub"));
      scheduled.push_back(pendingDelete(kDir86));
    }
    for (const auto& [source, target] : scheduled) expected.push_back(kScheduled + source.substr(4));
    expected.push_back("[FAIL] " + kDir86 + " removed");
    expected.push_back("deleted " + kDataDir);
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(log.get()->Failed());
    // Only the whole folder scheduled makes the restart the end of it; the
    // link keeps its folders there for good.
    EXPECT_EQ(log.get()->FailedOnlyUntilRestart(), !linkStayed);
    EXPECT_EQ(installFoldersProbe(log.get()->ScheduledFiles()).state,
              linkStayed ? Probe::State::Present : Probe::State::UntilRestart);
    EXPECT_EQ(installFoldersProbe().state, Probe::State::Present) << "a check that scheduled nothing";
    // The held file goes at the restart; only a link that stayed needs the administrator.
    Lines needsYou;
    if (linkStayed) {
      needsYou.push_back(needsYouLine({"link " + kDir86 + "\\sub\\linked not removed (" + notSupported + ")",
                                       std::string(kByHandAction) + kDir86 + "\\sub\\linked"}));
    }
    EXPECT_EQ(test::needsYouLines(log.get()), needsYou);

    // The system's own list: the held file before the folders above it,
    // deepest first; nothing outside, no link, no folder that holds one.
    EXPECT_EQ(pending.added(), scheduled);
    std::vector<std::string> recorded;
    for (const auto& [source, target] : scheduled) recorded.push_back(source.substr(4));
    EXPECT_EQ(log.get()->ScheduledFiles(), recorded);

    EXPECT_TRUE(exists(held));
    for (const char* gone : {"\\loose.txt", "\\sub\\deeper\\free.dat", "\\sub\\other", "\\profiles"}) {
      EXPECT_FALSE(exists(kDir86 + gone)) << gone;
    }
    EXPECT_TRUE(exists(outside / "keep.txt"));
    ASSERT_GE(log.get()->Actions().size(), 1u);
    EXPECT_EQ(log.get()->Actions()[0].kind, ActionKind::Folder);
    EXPECT_EQ(log.get()->Actions()[0].outcome, Outcome::Failed);
  }
  if (linked) test::removeAll(kDir86 + "\\sub\\linked");
}

TEST_F(DeleteFilesTest, ToolsGetTheirExactArguments) {
  recordTools();
  ASSERT_TRUE(makeFile(kDir + "\\proxymgr.exe"));
  ASSERT_TRUE(makeFile(kDir86 + "\\proxy.exe"));

  // The tools failed (the double does not know them), but the folders went:
  // their failures are not worth a line.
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
  EXPECT_FALSE(log.get()->Failed());

  std::vector<Act> actions;
  actions.push_back({ActionKind::Folder, kDataDir, Outcome::Done});
  for (size_t i = 1; i < paths.size(); ++i) actions.push_back({ActionKind::File, paths[i], Outcome::Done});
  EXPECT_EQ(acts(log.get()), actions);
  std::vector<std::string> deleted = paths;
  deleted.insert(deleted.end(), {kDataDir + "\\config", kDataDir + "\\config\\proxies.json", kDataDir + "\\state.db"});
  EXPECT_EQ(folded(log.get()->DeletedFiles()), folded(deleted));
}

TEST_F(DeleteFilesTest, AllUsersShortcutIsReportedOnce) {
  test::EnvOverride standard("ProgramData", "C:\\ProgramData");
  ASSERT_TRUE(makeFile(kAllUsersShortcut));

  EXPECT_EQ(run(), Lines{"deleted " + kAllUsersShortcut});
  EXPECT_FALSE(exists(kAllUsersShortcut));
}

TEST_F(DeleteFilesTest, UndeletableShortcutFailsTheRunAndIsScheduledOnce) {
  // The same folder for both Start Menu entries: the path comes twice.
  test::EnvOverride appData("APPDATA", profile.programData);
  const std::string shortcut = profile.programData + "\\" + kStartMenu;
  ASSERT_TRUE(makeFile(shortcut));
  test::FileHolder holder(shortcut);
  ASSERT_TRUE(holder.holding());

  EXPECT_EQ(run(), (Lines{"could not delete " + shortcut + ": " + sharingViolation(), kScheduled + shortcut}));
  EXPECT_TRUE(exists(shortcut));
  EXPECT_TRUE(log.get()->Failed());
  EXPECT_TRUE(log.get()->FailedOnlyUntilRestart());
  EXPECT_EQ(startMenuProbe(hives, log.get()->ScheduledFiles()).state, Probe::State::UntilRestart);
  EXPECT_EQ(pending.added(), Pairs{pendingDelete(shortcut)});
  ASSERT_EQ(log.get()->Actions().size(), 1u);
  const ActionRecord& action = log.get()->Actions()[0];
  EXPECT_EQ(action.kind, ActionKind::File);
  EXPECT_EQ(action.outcome, Outcome::Failed);
  EXPECT_EQ(action.error, shortcut + ": " + sharingViolation());
}

TEST_F(DeleteFilesTest, HeldFileInTheDataFolderFailsTheRun) {
  const std::string held = kDataDir + "\\config\\proxies.json";
  ASSERT_TRUE(makeFile(held));
  ASSERT_TRUE(makeFile(kDataDir + "\\config\\other.json"));
  ASSERT_TRUE(makeFile(kDataDir + "\\state.db"));
  test::FileHolder holder(held);
  ASSERT_TRUE(holder.holding());

  EXPECT_EQ(run(), (Lines{"could not delete " + kDataDir + ": " + held + ": " + sharingViolation(),
                          kScheduled + held, kScheduled + kDataDir + "\\config", kScheduled + kDataDir}));
  EXPECT_TRUE(log.get()->Failed());
  EXPECT_TRUE(exists(held));
  EXPECT_FALSE(exists(kDataDir + "\\config\\other.json"));
  EXPECT_FALSE(exists(kDataDir + "\\state.db"));
  EXPECT_EQ(pending.added(),
            (Pairs{pendingDelete(held), pendingDelete(kDataDir + "\\config"), pendingDelete(kDataDir)}));
  EXPECT_EQ(acts(log.get()), (std::vector<Act>{{ActionKind::Folder, kDataDir, Outcome::Failed}}));
  EXPECT_TRUE(log.get()->FailedOnlyUntilRestart());

  // The check sees the folder wholly scheduled; a file that came after the
  // scheduling keeps the folder at the restart, so it is there for good.
  const std::vector<std::string>& scheduled = log.get()->ScheduledFiles();
  EXPECT_EQ(furtherPathsProbe(hives, scheduled).state, Probe::State::UntilRestart);
  ASSERT_TRUE(makeFile(kDataDir + "\\config\\late.json"));
  EXPECT_EQ(furtherPathsProbe(hives, scheduled).state, Probe::State::Present);
  test::removeAll(kDataDir + "\\config\\late.json");
}

// A variable that is unset or holds no full path gives no further path: a
// relative one would be resolved against the working folder, whose files
// are not the product's.
TEST_F(DeleteFilesTest, UnsetOrRelativeVariablesGiveNoPath) {
  struct Case {
    std::vector<const char*> names;
    std::string tail;  // what the stage would join below the variable's folder
  };
  const std::vector<Case> cases = {
      {{"PUBLIC"}, "Desktop\\" + kShortcut},
      {{"USERPROFILE"}, "Desktop\\" + kShortcut},
      {{"APPDATA"}, kStartMenu},
      {{"WINDIR"}, "Temp\\" + kBackup},
      {{"ProgramData"}, kStartMenu},
      // The system's temporary folder: TMP first, then TEMP.
      {{"TMP", "TEMP"}, kBackup},
  };
  // Unset, plain relative, relative to the current folder of drive C:.
  const std::vector<std::optional<std::string>> values = {std::nullopt, "rel", "C:rel"};
  for (const Case& c : cases) {
    for (const std::optional<std::string>& value : values) {
      SCOPED_TRACE(std::string(c.names[0]) + "=" + value.value_or("(unset)"));
      test::LogFile caseLog;  // in the temporary folder as it was
      std::vector<std::unique_ptr<test::EnvOverride>> overrides;
      for (const char* name : c.names) overrides.push_back(std::make_unique<test::EnvOverride>(name, value));
      // Where the path would land if it were resolved against the working folder.
      const std::string file = profile.cwd + (value ? "\\rel\\" : "\\") + c.tail;
      ASSERT_TRUE(makeFile(file));

      DeleteFiles(caseLog.get(), hives);

      EXPECT_EQ(caseLog.lines(), Lines{});
      EXPECT_TRUE(exists(file));
      EXPECT_EQ(furtherPathsProbe(hives).state, Probe::State::Absent);
      test::removeAll(file);
    }
  }
}

// Every profile's own places, after the running user's as the environment
// names them; a path reached both ways (spelt differently) comes once.
TEST_F(DeleteFilesTest, EveryProfileOnceEach) {
  test::ScratchDir other("other-user");
  const ProfilePlaces mine = placesOf(profile.userProfile);
  const ProfilePlaces theirs = placesOf(other.path());
  // The running user's environment names the same folders in its own way.
  test::EnvOverride appData("APPDATA", profile.userProfile + "\\APPDATA\\.\\roaming\\");
  test::EnvOverride tmp("TMP", profile.userProfile + "\\appdata\\local\\temp");
  test::EnvOverride temp("TEMP", profile.userProfile + "\\appdata\\local\\temp");
  for (const std::string& p : {mine.startMenu, mine.desktop, mine.backup, theirs.startMenu, theirs.desktop,
                               theirs.backup}) {
    ASSERT_TRUE(makeFile(p)) << p;
  }
  UserHives both({UserProfile{"", profile.userProfile, true}, UserProfile{"S-1-5-21-1-2-3-1001", other.path(), false}},
                 {});
  EXPECT_EQ(startMenuProbe(both).state, Probe::State::Present);

  DeleteFiles(log.get(), both);

  const std::string appDataSpelt = profile.userProfile + "\\APPDATA\\roaming\\" + kStartMenu;
  const std::string tempSpelt = profile.userProfile + "\\appdata\\local\\temp\\" + kBackup;
  EXPECT_EQ(log.lines(), (Lines{"deleted " + appDataSpelt, "deleted " + mine.desktop, "deleted " + tempSpelt,
                                "deleted " + theirs.startMenu, "deleted " + theirs.desktop,
                                "deleted " + theirs.backup}));
  EXPECT_EQ(log.get()->Actions().size(), 6u);
  for (const std::string& p : {mine.startMenu, mine.desktop, mine.backup, theirs.startMenu, theirs.desktop,
                               theirs.backup}) {
    EXPECT_FALSE(exists(p)) << p;
  }
  EXPECT_EQ(startMenuProbe(both).state, Probe::State::Absent);
  EXPECT_EQ(furtherPathsProbe(both).state, Probe::State::Absent);
}

// The machine's "Common Desktop", set for one test and put back after it.
class CommonDesktop {
 public:
  explicit CommonDesktop(const std::wstring& value) {
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    DWORD size = sizeof saved_;
    had_ = RegQueryValueExW(key_, L"Common Desktop", nullptr, &type_, reinterpret_cast<BYTE*>(saved_), &size) ==
           ERROR_SUCCESS;
    savedSize_ = size;
    set(REG_EXPAND_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ~CommonDesktop() {
    if (had_) {
      set(type_, saved_, savedSize_);
    } else {
      RegDeleteValueW(key_, L"Common Desktop");
    }
    RegCloseKey(key_);
  }
  CommonDesktop(const CommonDesktop&) = delete;
  CommonDesktop& operator=(const CommonDesktop&) = delete;

 private:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  void set(DWORD type, const void* data, DWORD size) {
    EXPECT_EQ(RegSetValueExW(key_, L"Common Desktop", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  HKEY key_ = nullptr;
  wchar_t saved_[1024] = {};
  DWORD savedSize_ = 0;
  DWORD type_ = REG_NONE;
  bool had_ = false;
};

// A user whose Desktop, Start Menu Programs and Temp are redirected (as
// OneDrive's known-folder move does), written in that user's own registry
// with references to that user's profile and environment, never the
// running account's; and the machine's Public Desktop moved as well. What
// is there goes and is checked, and the default places stay covered.
TEST_F(DeleteFilesTest, RedirectedFoldersOfEveryUserAndTheMachineAreCleanedAndChecked) {
  test::ScratchDir other("other-user");
  test::ScratchUserHive user("S-1-5-21-1-2-3-1001");
  const std::wstring shell = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  user.key().setString(shell, L"Desktop", L"%USERPROFILE%\\OneDrive\\Desktop", REG_EXPAND_SZ);
  user.key().setString(L"Environment", L"OneDrive", L"%USERPROFILE%\\OneDrive - Contoso", REG_EXPAND_SZ);
  user.key().setString(shell, L"Programs", L"%OneDrive%\\Start Menu\\Programs", REG_EXPAND_SZ);
  user.key().setString(L"Environment", L"TEMP", L"%USERPROFILE%\\Tmp", REG_EXPAND_SZ);
  CommonDesktop common(win::widen(profile.root / "shared\\Desktop"));

  const ProfilePlaces theirs = placesOf(other.path());
  const std::string desktop = other / ("OneDrive\\Desktop\\" + kShortcut);
  const std::string programs = other / ("OneDrive - Contoso\\Start Menu\\Programs\\" + kShortcut);
  const std::string backup = other / ("Tmp\\" + kBackup);
  const std::string publicDesktop = profile.root / ("shared\\Desktop\\" + kShortcut);
  for (const std::string& p : {theirs.desktop, desktop, programs, backup, publicDesktop}) {
    ASSERT_TRUE(makeFile(p)) << p;
  }
  UserHives both({UserProfile{"", profile.userProfile, true}, UserProfile{user.sid(), other.path(), false}},
                 {{UserProfile{user.sid(), other.path(), false}, user.root(), false}});
  EXPECT_EQ(startMenuProbe(both).state, Probe::State::Present);

  DeleteFiles(log.get(), both);

  EXPECT_EQ(log.lines(), (Lines{"deleted " + theirs.desktop, "deleted " + publicDesktop, "deleted " + desktop,
                                "deleted " + programs, "deleted " + backup}));
  for (const std::string& p : {theirs.desktop, desktop, programs, backup, publicDesktop}) {
    EXPECT_FALSE(exists(p)) << p;
  }
  EXPECT_EQ(startMenuProbe(both).state, Probe::State::Absent);
  EXPECT_EQ(furtherPathsProbe(both).state, Probe::State::Absent);

  // Put back, each is found by its own check.
  ASSERT_TRUE(makeFile(desktop));
  EXPECT_EQ(startMenuProbe(both).state, Probe::State::Absent);
  EXPECT_EQ(furtherPathsProbe(both).state, Probe::State::Present);
  ASSERT_TRUE(makeFile(programs));
  EXPECT_EQ(startMenuProbe(both).state, Probe::State::Present);
}

// A redirected folder that cannot be told for its user (a reference that
// user has no value for, a value that is no text) is named, and the check
// that covers it has no answer; the others are still cleaned.
TEST_F(DeleteFilesTest, ARedirectedFolderThatCannotBeToldIsNamedAndItsCheckHasNoAnswer) {
  test::ScratchDir other("other-user");
  test::ScratchUserHive user("S-1-5-21-1-2-3-1002");
  const std::wstring shell = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  user.key().setString(shell, L"Desktop", L"%HOMESHARE%\\Desktop", REG_EXPAND_SZ);
  user.key().setDword(shell, L"Programs", 1);
  test::EnvOverride share("HOMESHARE", profile.root / "running-account-share");  // the running account's, not theirs
  const ProfilePlaces theirs = placesOf(other.path());
  ASSERT_TRUE(makeFile(theirs.desktop));
  UserHives both({UserProfile{"", profile.userProfile, true}, UserProfile{user.sid(), other.path(), false}},
                 {{UserProfile{user.sid(), other.path(), false}, user.root(), false}});

  DeleteFiles(log.get(), both);

  const std::string desktopProblem =
      "could not tell the Desktop folder of " + user.sid() + ": %HOMESHARE% has no value for this user";
  const std::string programsProblem = "could not tell the Start Menu Programs folder of " + user.sid() + ": " +
                                      win::systemMessage(ERROR_UNSUPPORTED_TYPE);
  EXPECT_EQ(log.lines(), (Lines{desktopProblem, programsProblem, "deleted " + theirs.desktop}));
  Probe startMenu = startMenuProbe(both);
  EXPECT_EQ(startMenu.state, Probe::State::Unknown);
  EXPECT_EQ(startMenu.reason, programsProblem);
  Probe further = furtherPathsProbe(both);
  EXPECT_EQ(further.state, Probe::State::Unknown);
  EXPECT_EQ(further.reason, desktopProblem);
}

TEST_F(DeleteFilesTest, ProbesFindEachTraceInItsOwnCheck) {
  test::ScratchDir other("other-user");
  UserHives both({UserProfile{"", profile.userProfile, true}, UserProfile{"S-1-5-21-1-2-3-1001", other.path(), false}},
                 {});
  const ProfilePlaces theirs = placesOf(other.path());
  struct Case {
    std::string what;
    std::string file;
    std::string top;  // what the case made, removed after it
    bool installFolders, startMenu, further;
  };
  const std::vector<Case> cases = {
      {"install folder", kDir86 + "\\proxy.exe", kDir86, true, false, false},
      {"all-users shortcut", kAllUsersShortcut, kAllUsersShortcut, false, true, true},
      {"running user's Start Menu", profile.appData + "\\" + kStartMenu, profile.appData, false, true, true},
      {"other profile's Start Menu", theirs.startMenu, theirs.startMenu, false, true, true},
      {"other profile's desktop", theirs.desktop, theirs.desktop, false, false, true},
      {"other profile's backup", theirs.backup, theirs.backup, false, false, true},
      {"public desktop", profile.publicDir + "\\Desktop\\" + kShortcut, profile.publicDir, false, false, true},
      {"data folder", kDataDir + "\\state.db", kDataDir, false, false, true},
  };
  auto state = [](bool present) { return present ? Probe::State::Present : Probe::State::Absent; };
  EXPECT_EQ(installFoldersProbe().state, Probe::State::Absent);
  EXPECT_EQ(startMenuProbe(both).state, Probe::State::Absent);
  EXPECT_EQ(furtherPathsProbe(both).state, Probe::State::Absent);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(makeFile(c.file));
    EXPECT_EQ(installFoldersProbe().state, state(c.installFolders));
    EXPECT_EQ(startMenuProbe(both).state, state(c.startMenu));
    EXPECT_EQ(furtherPathsProbe(both).state, state(c.further));
    test::removeAll(c.top);
  }
}

// The preview lists exactly what the removal then acts on, and changes nothing.
TEST_F(DeleteFilesTest, PreviewListsWhatTheRemovalActsOnAndChangesNothing) {
  recordTools();
  test::ScratchDir other("other-user");
  UserHives both({UserProfile{"", profile.userProfile, true}, UserProfile{"S-1-5-21-1-2-3-1001", other.path(), false}},
                 {});
  const ProfilePlaces theirs = placesOf(other.path());
  const std::vector<std::string> files = {
      kDir + "\\proxymgr.exe", kDir86 + "\\logs\\a.log", kDataDir + "\\state.db", kAllUsersShortcut,
      profile.userProfile + "\\Desktop\\" + kShortcut, profile.temp + "\\" + kBackup, theirs.startMenu,
      theirs.backup,
  };
  for (const std::string& f : files) ASSERT_TRUE(makeFile(f)) << f;
  const std::vector<std::pair<ActionKind, std::string>> targets = {
      {ActionKind::Folder, kDir},
      {ActionKind::Folder, kDir86},
      {ActionKind::Folder, kDataDir},
      {ActionKind::File, kAllUsersShortcut},
      {ActionKind::File, profile.userProfile + "\\Desktop\\" + kShortcut},
      {ActionKind::File, profile.temp + "\\" + kBackup},
      {ActionKind::File, theirs.startMenu},
      {ActionKind::File, theirs.backup},
  };

  PreviewFiles(log.get(), both);

  Lines lines;
  std::vector<Act> would;
  for (const auto& [kind, target] : targets) {
    lines.push_back("would delete " + target);
    would.push_back({kind, target, Outcome::Would});
  }
  EXPECT_EQ(log.lines(), lines);
  EXPECT_EQ(acts(log.get()), would);
  for (const std::string& f : files) EXPECT_TRUE(exists(f)) << f;
  EXPECT_TRUE(powershell.calls().empty()) << "no tool, no fallback";
  EXPECT_TRUE(log.get()->DeletedFiles().empty());
  EXPECT_EQ(pending.added(), Pairs{});
  EXPECT_FALSE(log.get()->Failed());

  test::LogFile removal;
  DeleteFiles(removal.get(), both);

  std::vector<Act> done;
  for (const auto& [kind, target] : targets) done.push_back({kind, target, Outcome::Done});
  EXPECT_EQ(acts(removal.get()), done);
  for (const std::string& f : files) EXPECT_FALSE(exists(f)) << f;

  test::LogFile again;
  PreviewFiles(again.get(), both);
  EXPECT_EQ(again.lines(), Lines{"nothing to do"});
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
