// Every user profile's registry: the machine's real profile list and real
// registry files mounted below the test prefix's HKEY_USERS.

#include "stages/installer_discovery.h"
#include "stages/user_hives.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/needs_you.h"
#include "log_file.h"
#include "stages/erase.h"
#include "user_hive_fixture.h"
#include "win/error.h"
#include "win/registry.h"

namespace zam {
namespace {

using namespace test;
using Lines = std::vector<std::string>;

// Each test appends its own relative ID to this prefix ("1101", "1201" and so on), so profiles
// made by different tests never share a SID.
const std::string kSidBase = "S-1-5-21-1111111111-2222222222-3333333333-";
// Written into a test profile's registry file by writeHiveFile and read back through a hive's
// root; a match shows the root reached that profile's own registry.
const std::wstring kInstallDir = L"C:\\Program Files\\ZAM Proxy Manager";
const std::string kProductKey = "SOFTWARE\\ZAM Proxy Manager";

// The name under HKEY_USERS where the code under test is expected to load a profile's registry,
// e.g. SID kSidBase + "1201" gives "ZAMProxyManagerRemover." followed by that whole SID.
std::string mountOf(const std::string& sid) { return "ZAMProxyManagerRemover." + sid; }

// One line per profile, with "*" marking the running account, so a whole list, order included, is
// checked in one comparison.
std::vector<std::string> describe(const std::vector<UserProfile>& profiles) {
  std::vector<std::string> out;
  for (const UserProfile& p : profiles) out.push_back((p.current ? "*" : "") + p.sid + " " + p.folder);
  return out;
}

// Takes the set by value so the caller's "before" set stays as it was for later comparisons.
std::set<std::string> plus(std::set<std::string> names, const std::string& name) {
  names.insert(name);
  return names;
}

// The product's key as a stage reaches it through the hive's root.
std::string installDirThrough(const win::reg::Root& root) {
  // root.path maps the relative key onto the hive's prefix, which is the mount name and not the
  // SID for a registry this run loaded.
  return win::reg::readRegString(root.hive, root.path(kProductKey), "InstallDir").value;
}

// A user profile of the test's own: its folder, its entry in the profile
// list, and (when asked) a registry file holding the product's key.
struct TestProfile {
  // With withRegistry false no NTUSER.DAT is written, so a test can put its own content there or
  // leave the profile without a registry.
  TestProfile(std::string rid, bool withRegistry)
      : sid(kSidBase + rid), file(folder / "NTUSER.DAT"), entry(sid, folder.path()) {
    if (withRegistry) writeHiveFile(file, kInstallDir);
  }
  // Declared first on purpose: members are initialised in declaration order, and file and entry
  // are built from folder, so moving it below them would use an unbuilt folder.
  ScratchDir folder{"profile"};
  std::string sid;
  std::string file;
  ProfileListEntry entry;
};

TEST(UserHives, ListsUserProfilesWithTheirFoldersTheRunningAccountFirst) {
  ScratchDir alice("profile");
  ScratchDir service("profile");
  const std::string aliceSid = kSidBase + "1101";
  const std::string systemDrive = environment("SystemDrive").value_or("");
  // The %SystemDrive% form below only names alice's folder if the scratch folder is on the system
  // drive.
  ASSERT_EQ(alice.path().substr(0, 2), systemDrive);
  // As Windows writes it: a reference to expand.
  ProfileListEntry aliceEntry(aliceSid, "%SystemDrive%" + alice.path().substr(2));
  // This entry (missing folder), the ".bak" entry and the S-1-5-19 service entry must all be left
  // out of the expected list below.
  ProfileListEntry goneEntry(kSidBase + "1102", alice / "gone");
  ProfileListEntry backupEntry(aliceSid + ".bak", service.path());
  ProfileListEntry serviceEntry("S-1-5-19", service.path());
  // The running account's registry is already below HKEY_USERS; the code must reach it as HKCU,
  // not load or list it twice.
  const std::string own = runningSid();
  const std::set<std::string> before = usersHiveNames();
  ASSERT_TRUE(before.count(own)) << "the running account's registry is not below HKEY_USERS; nothing to tell apart";

  LogFile log;
  UserHives hives(log.get());
  EXPECT_EQ(describe(hives.profiles()),
            (Lines{"*" + own + " " + environment("USERPROFILE").value_or("?"), aliceSid + " " + alice.path()}));
  // Only the running account's, as HKCU: not again as HKU\<its SID>, and
  // none for a profile without a registry file.
  ASSERT_EQ(hives.hives().size(), 1u);
  // Alice has no registry file, so only the running account's hive is offered, at index 0.
  const UserHives::Hive& first = hives.hives()[0];
  EXPECT_TRUE(first.profile.current);
  EXPECT_EQ(first.root.hive, HKEY_CURRENT_USER);
  EXPECT_EQ(first.root.shortName, "HKCU");
  EXPECT_FALSE(first.loadedByUs);
  EXPECT_EQ(log.lines(), Lines{});
  EXPECT_EQ(hives.problem(), "");
  // Listing profiles loads nothing: the set of hives below HKEY_USERS is unchanged.
  EXPECT_EQ(usersHiveNames(), before);
  EXPECT_FALSE(exists(alice / "NTUSER.DAT")) << "an empty registry file was made";
}

TEST(UserHives, AnEntryWhoseFolderCannotBeReadIsReportedOneWithoutIsNot) {
  ScratchDir folder("profile");
  const std::string unreadable = kSidBase + "1111";
  ProfileListEntry withoutPath(kSidBase + "1110", std::nullopt);
  // A ProfileImagePath stored as REG_DWORD cannot be read as text, which the code reports as
  // ERROR_UNSUPPORTED_TYPE.
  ProfileListEntry notText(unreadable, folder.path(), REG_DWORD);

  LogFile log;
  UserHives hives(log.get());
  const std::string why = unreadable + ": " + win::systemMessage(ERROR_UNSUPPORTED_TYPE);
  // The log line and problem() carry the same "SID: message" text; the entry without a path adds
  // no line.
  EXPECT_EQ(log.lines(), Lines{"could not read the list of user profiles: " + why});
  EXPECT_EQ(hives.problem(), why);
  // Neither test entry is listed; only the running account's profile is.
  EXPECT_EQ(hives.profiles().size(), 1u);
  // No run can read that entry until it is mended; one without a path names no registry at all.
  EXPECT_EQ(needsYouLines(log.get()),
            Lines{needsYouLine({"the profile entry of " + unreadable + " is broken (" +
                                    win::systemMessage(ERROR_UNSUPPORTED_TYPE) + ")",
                                std::string(kStaleProfileAction)})});
}

TEST(UserHives, LoadsAProfilesRegistryFileUnderOurNameAndUnloadsItWhenItGoes) {
  TestProfile bob("1201", true);
  const std::string mount = mountOf(bob.sid);
  MountGuard guard(mount);
  const std::set<std::string> before = usersHiveNames();
  // The privileges must be off at the start, or the later check could not show that the code
  // turned them off again after loading.
  ASSERT_FALSE(privilegeEnabled(SE_BACKUP_NAME) || privilegeEnabled(SE_RESTORE_NAME))
      << "the privileges are on already; the test could not tell who enabled them";

  LogFile log;
  const Lines loaded{"loaded the registry of " + bob.sid + " from " + bob.file};
  {
    UserHives hives(log.get());
    EXPECT_EQ(log.lines(), loaded);
    EXPECT_EQ(usersHiveNames(), plus(before, mount));
    EXPECT_FALSE(privilegeEnabled(SE_BACKUP_NAME) || privilegeEnabled(SE_RESTORE_NAME))
        << "the privileges stay on after the load";

    ASSERT_EQ(hives.hives().size(), 2u);
    // Index 0 is the running account's HKCU, so the loaded profile follows it.
    const UserHives::Hive& hive = hives.hives()[1];
    EXPECT_EQ(hive.profile.sid, bob.sid);
    EXPECT_EQ(hive.profile.folder, bob.folder.path());
    EXPECT_TRUE(hive.loadedByUs);
    EXPECT_EQ(hive.root.hive, HKEY_USERS);
    // The prefix, which is how keys are reached, is our mount name, while both shown names use the
    // SID.
    EXPECT_EQ(hive.root.prefix, mount);
    EXPECT_EQ(hive.root.shortName, "HKU\\" + bob.sid);
    EXPECT_EQ(hive.root.longName, "HKEY_USERS\\" + bob.sid);
    EXPECT_EQ(installDirThrough(hive.root), win::narrow(kInstallDir));

    // What a stage records names the user, not our mount.
    EXPECT_FALSE(eraseTree(log.get(), hive.root, kProductKey));
    ASSERT_EQ(log.get()->Actions().size(), 1u);
    EXPECT_EQ(log.get()->Actions()[0].target, "HKU\\" + bob.sid + "\\" + kProductKey);
    EXPECT_EQ(log.get()->Actions()[0].outcome, Outcome::Done);
  }
  // Leaving the scope unloaded the mount, and a successful unload adds no log line.
  EXPECT_EQ(usersHiveNames(), before);
  EXPECT_EQ(log.lines(), loaded);
}

TEST(UserHives, UsesARegistryWindowsHasLoadedWhereItIsAndLeavesItLoaded) {
  TestProfile carol("1301", true);
  // Mounted under the bare SID, as Windows mounts a signed-in user's registry; the code must reuse
  // that mount, not load the file again.
  TestMount windows(carol.sid, carol.file);
  const std::set<std::string> before = usersHiveNames();
  ASSERT_TRUE(before.count(carol.sid));

  {
    LogFile log;
    UserHives hives(log.get());
    EXPECT_EQ(log.lines(), Lines{});
    EXPECT_EQ(usersHiveNames(), before) << "loaded a second time";
    ASSERT_EQ(hives.hives().size(), 2u);
    const UserHives::Hive& hive = hives.hives()[1];
    EXPECT_FALSE(hive.loadedByUs);
    EXPECT_EQ(hive.root.hive, HKEY_USERS);
    EXPECT_EQ(hive.root.prefix, carol.sid);
    EXPECT_EQ(hive.root.shortName, "HKU\\" + carol.sid);
    EXPECT_EQ(hive.root.longName, "HKEY_USERS\\" + carol.sid);
    EXPECT_EQ(installDirThrough(hive.root), win::narrow(kInstallDir));
  }
  // loadedByUs was false, so destroying UserHives left this mount in place.
  EXPECT_EQ(usersHiveNames(), before) << "Windows' own was unloaded";
}

TEST(UserHives, AFileThatIsNoRegistryIsReportedAndNothingStaysMounted) {
  TestProfile dave("1401", false);
  // Text that is no hive makes the load fail with ERROR_NOT_REGISTRY_FILE.
  ASSERT_TRUE(writeFile(dave.file, "this is no registry file"));
  MountGuard guard(mountOf(dave.sid));
  const std::set<std::string> before = usersHiveNames();

  LogFile log;
  UserHives hives(log.get());
  EXPECT_EQ(log.lines(), Lines{"could not load the registry of " + dave.sid + " from " + dave.file + ": " +
                               win::systemMessage(ERROR_NOT_REGISTRY_FILE)});
  EXPECT_EQ(usersHiveNames(), before);
  // The profile is still listed (last) even though its registry gave no hive.
  EXPECT_EQ(describe(hives.profiles()).back(), dave.sid + " " + dave.folder.path());
  EXPECT_EQ(hives.hives().size(), 1u);
  // Nothing in that registry is proven absent: the Installer check cannot pass.
  EXPECT_EQ(hives.unreached(), Lines{"the registry of " + dave.sid + " could not be loaded: " +
                                     win::systemMessage(ERROR_NOT_REGISTRY_FILE)});
  // A registry that could not be read may still hold the product, so the probe cannot say it is
  // absent and takes the first unreached reason.
  Probe probe = installerProbe(hives);
  EXPECT_EQ(probe.state, Probe::State::Unknown);
  EXPECT_EQ(probe.reason, hives.unreached().front());
  EXPECT_EQ(needsYouLines(log.get()),
            Lines{needsYouLine({"the registry of " + dave.sid + " in " + dave.folder.path() + " could not be loaded (" +
                                    win::systemMessage(ERROR_NOT_REGISTRY_FILE) + ")",
                                std::string(kStaleProfileAction)})});
}

TEST(UserHives, ARegistryFileInUseNeedsTheUserSignedOut) {
  TestProfile fay("1402", true);
  MountGuard guard(mountOf(fay.sid));
  // As a signed-in user's session holds it: open, shared with no one.
  HANDLE held = CreateFileW(win::widen(fay.file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  LogFile log;
  {
    UserHives hives(log.get());
    EXPECT_EQ(hives.unreached(), Lines{"the registry of " + fay.sid + " could not be loaded: " +
                                       win::systemMessage(ERROR_SHARING_VIOLATION)});
  }
  // Closed only after UserHives is gone, so the handle was held through the whole load attempt.
  CloseHandle(held);
  EXPECT_EQ(needsYouLines(log.get()),
            Lines{needsYouLine({"the registry of " + fay.sid + " in " + fay.folder.path() + " could not be loaded (" +
                                    win::systemMessage(ERROR_SHARING_VIOLATION) + ")",
                                std::string(kSignOutAction)})});
}

TEST(UserHives, ARegistryThatCannotBeUnloadedIsReportedNotLeftSilently) {
  TestProfile erin("1501", true);
  const std::string mount = mountOf(erin.sid);
  MountGuard guard(mount);
  const std::set<std::string> before = usersHiveNames();

  LogFile log;
  const std::string loaded = "loaded the registry of " + erin.sid + " from " + erin.file;
  const std::string stuck = "could not unload the registry of " + erin.sid + " (HKEY_USERS\\" + mount +
                            "): " + win::systemMessage(ERROR_ACCESS_DENIED);
  {
    UserHives hives(log.get());
    ASSERT_EQ(hives.hives().size(), 2u);
    // Windows refuses while any key below the hive is open; Wine only while
    // its top key is.
    win::KeyHandle open;
    // openKey returns no error on success; `open` stays alive across unload(), so the hive's top
    // key is open while the unload runs.
    ASSERT_FALSE(win::reg::openKey(HKEY_USERS, hives.hives()[1].root.path(""), win::reg::kRead, open));
    hives.unload();
    EXPECT_EQ(log.lines(), (Lines{loaded, stuck}));
    EXPECT_EQ(usersHiveNames(), plus(before, mount));
    // The hive stays mounted but is no longer offered to stages.
    EXPECT_EQ(hives.hives().size(), 1u) << "a hive given up on is still offered";
  }
  // `open` is destroyed before `hives`, so the key is closed by the time the destructor runs; it
  // still neither retries the unload nor logs again.
  EXPECT_EQ(log.lines(), (Lines{loaded, stuck})) << "tried again, or said again, when it went";
}

TEST(UserHives, ARegistryAnEarlierRunLeftMountedIsUnloadedFirst) {
  struct Case {
    const char* what;
    bool keyOpen;  // something holds a key of the earlier mount
  };
  const Case cases[] = {{"unloaded, then loaded afresh", false}, {"cannot be unloaded: reported, not loaded", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made afresh in each pass, so each case has its own folder and registry file.
    TestProfile frank("1601", true);
    const std::string mount = mountOf(frank.sid);
    const std::set<std::string> before = usersHiveNames();
    // Stands for a mount an earlier run left under our own name for this SID.
    TestMount earlier(mount, frank.file);
    // Declared outside the if so the key stays open through UserHives' construction and to the end
    // of the pass.
    win::KeyHandle open;
    if (c.keyOpen) {
      ASSERT_FALSE(win::reg::openKey(HKEY_USERS, mount, win::reg::kRead, open));
    }

    LogFile log;
    {
      UserHives hives(log.get());
      const std::string leftBy = "the registry of " + frank.sid + " left loaded by an earlier run (HKEY_USERS\\" +
                                 mount + ")";
      if (c.keyOpen) {
        EXPECT_EQ(log.lines(), Lines{"could not unload " + leftBy + ": " + win::systemMessage(ERROR_ACCESS_DENIED)});
        // When the earlier mount cannot be unloaded, the profile is not loaded again, so only HKCU
        // is offered.
        EXPECT_EQ(hives.hives().size(), 1u);
      } else {
        EXPECT_EQ(log.lines(), (Lines{"unloaded " + leftBy, "loaded the registry of " + frank.sid + " from " +
                                                               frank.file}));
        ASSERT_EQ(hives.hives().size(), 2u);
        EXPECT_EQ(installDirThrough(hives.hives()[1].root), win::narrow(kInstallDir));
      }
    }
    // With the key still held, the earlier mount is still below HKEY_USERS after UserHives is
    // gone.
    EXPECT_EQ(usersHiveNames(), c.keyOpen ? plus(before, mount) : before);
  }
}

}  // namespace
}  // namespace zam
