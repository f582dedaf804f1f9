// Stage 8 against keys below the real SOFTWARE keys and HKCR
// Installer\Products of the test prefix, and below the SOFTWARE key of
// another user's hive stood in for by a scratch key.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "files_fixture.h"
#include "hidden_subkey.h"
#include "installer_fixtures.h"
#include "log_file.h"
#include "registry_fixture.h"
#include "registry_snapshot.h"
#include "sink/undo.h"
#include "stages/registry_sweep.h"
#include "stages/user_hives.h"
#include "win/error.h"
#include "win/system.h"
#include "win/text.h"

namespace zam {
namespace {

using namespace std::string_literals;
using namespace test;
using Lines = std::vector<std::string>;

// Each case runs in each of the three places below, 30 runs in all. A name is swept when "ZAM
// Proxy" appears in it, case and space exact, at the start or after a space or dash. So "ZAM Proxy
// Tunnels" and "Old-ZAM Proxy" go, while "NewZAM Proxy", "ZAMProxy Manager" and "ZAM Proxyfier"
// stay.
TEST(Sweep, DirectSubkeysOfSoftwareNamedWithTheFirstTwoWords) {
  struct Case {
    const char* label;
    std::string name;
    // When set, Profiles\Default and Settings are made below the key, so a swept key has to go as
    // a whole tree and a spared one must keep its deeper keys.
    bool withSubkeys;
    bool swept;  // a "deleting" line is written, and the key goes with everything below it
  };
  const Case cases[] = {
      {"the product's key", "ZAM Proxy Manager", false, true},
      {"a key with keys of its own goes whole", "ZAM Proxy Manager", true, true},
      {"other words after the first two", "ZAM Proxy Tunnels", false, true},
      {"the words inside the name", "Old ZAM Proxy", false, true},
      {"the words at the end after a dash", "Old-ZAM Proxy", false, true},
      {"lower case", "zam proxy manager", false, false},
      {"without the space", "ZAMProxy Manager", false, false},
      {"another vendor's name that begins alike", "ZAM Proxyfier", true, false},
      {"the words inside a longer word", "NewZAM Proxy", false, false},
      {"an unpaired surrogate in the name", "ZAM Proxy Manager x\xED\xBF\xBFy", false, true},
  };
  // The hive and the key below which each case's key is made. The label only names the place in
  // the trace.
  struct Place {
    HKEY hive;
    std::string base;
    const char* label;
  };
  // The machine's 32-bit view is swept by the same rules and named by its full path.
  const Place places[] = {{HKEY_LOCAL_MACHINE, "SOFTWARE", "HKLM"},
                          {HKEY_CURRENT_USER, "SOFTWARE", "HKCU"},
                          {HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node", "HKLM 32-bit view"}};
  for (const Place& place : places) {
    for (const Case& c : cases) {
      // Names both the case and the place, so a failure says which of the 30 runs it was.
      SCOPED_TRACE(std::string(c.label) + " (" + place.label + ")");
      TestKeys keys;
      // For example, "SOFTWARE\WOW6432Node\Old ZAM Proxy" for the last place and the fifth case.
      const std::string path = place.base + "\\" + c.name;
      keys.own(place.hive, path);
      // Every case gets a value naming the product's folder, even the spared ones. Their survival
      // shows the key's name decides, not what it holds.
      keys.setString(place.hive, path, "InstallDir", L"C:\\Program Files\\ZAM Proxy Manager");
      if (c.withSubkeys) {
        keys.setString(place.hive, path + "\\Profiles\\Default", "Server", L"proxy.example:8080");
        createKey(place.hive, path + "\\Settings");
      }

      // The product's key is a trace until it is gone; another vendor's
      // never was one.
      EXPECT_EQ(softwareKeysProbe(currentUserHives()).state, c.swept ? Probe::State::Present : Probe::State::Absent);
      // A new LogFile for each run, so log.lines() holds only this sweep's lines.
      LogFile log;
      SweepRegistry(log.get(), currentUserHives());
      // A name is shown as shownText makes it, and deleted as it is.
      EXPECT_EQ(log.lines(), c.swept ? Lines{"deleting " + shownText(path)} : Lines{});
      // A swept key must be gone with everything under it, and a spared one must still be there.
      EXPECT_EQ(keyExists(place.hive, path), !c.swept);
      // A spared key with subkeys must keep its deepest key, which shows the sweep did not reach
      // into it.
      if (!c.swept && c.withSubkeys) {
        EXPECT_TRUE(keyExists(place.hive, path + "\\Profiles\\Default"));
      }
      EXPECT_FALSE(log.get()->Failed());
      // Whatever the case, no trace is left afterwards: a swept key is gone, and a spared key
      // never counted.
      EXPECT_EQ(softwareKeysProbe(currentUserHives()).state, Probe::State::Absent);
    }
  }
}

// Only keys directly below SOFTWARE are judged by name. A product-named key one level deeper,
// under a publisher, is left alone, and no line is written.
TEST(Sweep, KeysDeeperThanSoftwareAreNotExamined) {
  TestKeys keys;
  const std::string publisher = "SOFTWARE\\ZAM Test Publisher";
  keys.own(HKEY_LOCAL_MACHINE, publisher);
  createKey(HKEY_LOCAL_MACHINE, publisher + "\\ZAM Proxy Manager");
  LogFile log;
  SweepRegistry(log.get(), currentUserHives());
  EXPECT_EQ(log.lines(), Lines{});
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, publisher + "\\ZAM Proxy Manager"));
}

// Installer Products entries are judged by their ProductName value, not their key name. The key
// named "ZAM Proxy Manager" with ProductName "ZAM Proxy" stays, and so do the lower-case name and
// the DWORD value.
TEST(Sweep, InstallerProductsEntriesByTheirProductName) {
  TestKeys keys;
  // Found by its ProductName though its name is no packed code; deleted with
  // everything below it.
  const std::string legacy = kProductsHkcr + "\\ZAMProxyLegacy";
  keys.own(HKEY_CLASSES_ROOT, legacy);
  keys.setString(HKEY_CLASSES_ROOT, legacy, "ProductName", L"ZAM Proxy Manager 1.0");
  keys.setString(HKEY_CLASSES_ROOT, legacy + "\\SourceList\\Media", "1", L";");
  const std::string packed = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, packed);
  // The s suffix makes a std::wstring that keeps the embedded NUL. The expected line shows only
  // "ZAM Proxy Manager", so the name is read up to the first NUL.
  keys.setString(HKEY_CLASSES_ROOT, packed, "ProductName", L"ZAM Proxy Manager\0junk"s);
  // Not ours.
  const std::vector<std::pair<std::string, std::wstring>> others = {
      {kProductsHkcr + "\\" + kOtherPacked, L"Other Product"},
      {kProductsHkcr + "\\D00FDAB05555AAA4B9BBCCCCDDDDEEEE", L"zam proxy manager"},
      {kProductsHkcr + "\\ZAM Proxy Manager", L"ZAM Proxy"},
  };
  for (const auto& [path, name] : others) {
    keys.own(HKEY_CLASSES_ROOT, path);
    keys.setString(HKEY_CLASSES_ROOT, path, "ProductName", name);
  }
  const std::string dword = kProductsHkcr + "\\EFACD00F43211234BADC103254769800";
  keys.own(HKEY_CLASSES_ROOT, dword);
  keys.setDword(HKEY_CLASSES_ROOT, dword, "ProductName", 1);

  LogFile log;
  SweepRegistry(log.get(), currentUserHives());
  // An entry's line names it by its key name, then its ProductName in brackets.
  EXPECT_EQ(log.lines(), (Lines{"deleting HKCR Product " + kPacked + " (ZAM Proxy Manager)",
                                "deleting HKCR Product ZAMProxyLegacy (ZAM Proxy Manager 1.0)"}));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, legacy));
  EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, packed));
  // The path is streamed so that a failure names the entry that went missing.
  for (const auto& [path, name] : others) EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, path)) << path;
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, dword));
}

TEST(Sweep, AnEntryThatCannotBeDeletedIsReported) {
  TestKeys keys;
  const std::string product = kProductsHkcr + "\\" + kPacked;
  keys.own(HKEY_CLASSES_ROOT, product);
  keys.setString(HKEY_CLASSES_ROOT, product, "ProductName", L"ZAM Proxy Manager");
  createKey(HKEY_CLASSES_ROOT, product + "\\SourceList");
  // A subkey the sweep may not delete, so the product's entry cannot go. The ASSERT keeps the test
  // from passing when the block could not be set up.
  HiddenSubkey hidden(HKEY_CLASSES_ROOT, win::widen(product + "\\SourceList"));
  ASSERT_TRUE(hidden.created());

  LogFile log;
  SweepRegistry(log.get(), currentUserHives());
  // The failure is written as an indented "WARN:" line under the "deleting" line, with the
  // system's text for access denied.
  EXPECT_EQ(log.lines(), (Lines{"deleting HKCR Product " + kPacked + " (ZAM Proxy Manager)",
                                "  WARN: could not delete HKCR Product " + kPacked + ": " +
                                    systemText(ERROR_ACCESS_DENIED)}));
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, product));
  // An Installer entry left behind warns but does not mark the run as failed.
  EXPECT_FALSE(log.get()->Failed());
}

TEST(Sweep, NothingToSweepWritesNothing) {
  LogFile log;
  SweepRegistry(log.get(), currentUserHives());
  // A sweep that finds nothing writes no lines at all, unlike the preview, which says "nothing to
  // do".
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(Sweep, OtherUsersHivesAfterTheMachineAndTheRunningUser) {
  // The SID only shapes the "HKU\<sid>" prefix of the shown paths.
  const std::string sid = "S-1-5-21-1000-2000-3000-1001";
  ScratchUserHive user(sid);
  TestKeys keys;
  const std::string machine = "SOFTWARE\\ZAM Proxy Manager";
  const std::string own = "SOFTWARE\\ZAM Proxy Manager";
  keys.own(HKEY_LOCAL_MACHINE, machine);
  keys.own(HKEY_CURRENT_USER, own);
  user.key().create(L"SOFTWARE\\ZAM Proxy Manager");
  user.key().setString(L"SOFTWARE\\ZAM Proxy Manager", L"LastProfile", L"default");
  user.key().create(L"SOFTWARE\\ZAM Proxyfier");
  // setString makes the missing keys on the way, so "Old ZAM Proxy" has keys of its own.
  user.key().setString(L"SOFTWARE\\Old ZAM Proxy\\Profiles\\Home", L"Server", L"proxy.example");  // keys of its own

  std::vector<std::string> userKeys;  // in the hive's own order
  // The scratch hive lives below HKCU. Its names are listed in the order the hive gives, so the
  // expected lines follow that order, not a guessed one.
  for (const std::string& name : subkeyNames(HKEY_CURRENT_USER, user.path("SOFTWARE")))
    if (name != "ZAM Proxyfier") userKeys.push_back(name);
  // The two matched keys are "ZAM Proxy Manager" and "Old ZAM Proxy".
  ASSERT_EQ(userKeys.size(), 2u);

  UserHives hives = hivesWith({user.root()});
  LogFile log;
  SweepRegistry(log.get(), hives);

  const std::string shown = "HKU\\" + sid + "\\SOFTWARE\\";
  // The machine comes first, then the running user, then the other users' hives.
  Lines expected = {"deleting " + machine, "deleting " + own};
  for (const std::string& name : userKeys) expected.push_back("deleting " + shown + name);
  EXPECT_EQ(log.lines(), expected);
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, machine));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, own));
  EXPECT_FALSE(user.key().exists(L"SOFTWARE\\ZAM Proxy Manager"));
  EXPECT_TRUE(user.key().exists(L"SOFTWARE\\ZAM Proxyfier"));
  EXPECT_FALSE(user.key().exists(L"SOFTWARE\\Old ZAM Proxy"));
  Acted done = {{"registry_key", "HKLM\\" + machine}, {"registry_key", "HKCU\\" + own}};
  for (const std::string& name : userKeys) done.push_back({"registry_key", shown + name});
  EXPECT_EQ(actedOn(log.get(), {Outcome::Done}), done);
  EXPECT_EQ(actedOn(log.get(), {Outcome::Failed}), Acted{});
}

// A hidden key deep in the tree keeps it from going whole. Settings still goes, and the only
// failure named is the key that refused.
TEST(Sweep, AKeyBelowThatCannotGoIsNamedWithItsError) {
  TestKeys keys;
  const std::string product = "SOFTWARE\\ZAM Proxy Manager";
  keys.own(HKEY_CURRENT_USER, product);
  keys.setString(HKEY_CURRENT_USER, product + "\\Profiles\\Home", "Server", L"proxy.example");
  keys.setString(HKEY_CURRENT_USER, product + "\\Settings", "Level", L"3");
  HiddenSubkey hidden(HKEY_CURRENT_USER, win::widen(product + "\\Profiles\\Home"));
  ASSERT_TRUE(hidden.created());

  LogFile log;
  SweepRegistry(log.get(), currentUserHives());
  // Only the key that stayed for a reason of its own is named, not every key above it.
  EXPECT_EQ(log.lines(), (Lines{"deleting " + product, "  could not delete HKCU\\" + product + "\\Profiles\\Home: " +
                                                           systemText(ERROR_ACCESS_DENIED)}));
  EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, product + "\\Settings"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, product + "\\Profiles\\Home"));
  // The acted record marks the product key as failed, though the log names only the blocked key
  // below it.
  EXPECT_EQ(actedOn(log.get(), {Outcome::Failed}), (Acted{{"registry_key", "HKCU\\" + product}}));
  // The product key still exists, so the probe still counts it as a trace.
  EXPECT_EQ(softwareKeysProbe(currentUserHives()).state, Probe::State::Present);
  // Refused to an administrator, it is refused to every run: it needs a hand.
  const std::string homeKey = "HKCU\\" + product + "\\Profiles\\Home";
  // The blocked key is passed on for a person to handle: its reason, then kByHandAction followed
  // by its path.
  EXPECT_EQ(needsYouLines(log.get()),
            Lines{needsYouLine({"key " + homeKey + " not deleted (" + systemText(ERROR_ACCESS_DENIED) + ")",
                                std::string(kByHandAction) + homeKey})});
}

// A registry link below a product key leads to a key that is not the
// product's: the link goes as itself, what it points to stays, and the undo
// data brings the product's keys back.
TEST(Sweep, ALinkBelowAProductKeyGoesAsALinkAndItsTargetStays) {
  // A key outside any product key that the link will point to. Its value must survive the sweep
  // and the undo.
  ScratchKey target(HKEY_LOCAL_MACHINE);
  target.setString(L"Settings", L"keep", L"not the product's");
  test::ScratchDir dir("sweep-undo");
  Result<std::unique_ptr<UndoJournal>> journal = UndoJournal::Create(dir / "undo", win::utcNow());
  // Without the journal the rest would dereference a null value.
  ASSERT_FALSE(journal.error) << win::errorText(journal.error);

  TestKeys keys;
  // Both views get the same tree, but only the 64-bit one gets the link below.
  for (const std::string product : {"SOFTWARE\\ZAM Proxy Tools", "SOFTWARE\\WOW6432Node\\ZAM Proxy Tools"}) {
    keys.own(HKEY_LOCAL_MACHINE, product);
    keys.setString(HKEY_LOCAL_MACHINE, product, "Version", L"4.2");
    keys.setString(HKEY_LOCAL_MACHINE, product + "\\Nested\\Deeper", "Mode", L"tunnel");
    keys.setDword(HKEY_LOCAL_MACHINE, product + "\\Nested", "Port", 8080);
  }
  ScratchKey links(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ZAM Proxy Tools\\Nested");
  // The target is given by its native path, "\Registry\Machine\" followed by the key's path.
  links.createLink(L"Shared", L"\\Registry\\Machine\\" + target.wide());
  // Confirms the link resolves, so a surviving target proves something.
  ASSERT_TRUE(keyExists(HKEY_LOCAL_MACHINE, links.path(L"Shared\\Settings")))
      << "the link does not lead to its target";
  const test::RegSnapshot before =
      test::snapshot(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\ZAM Proxy Tools");

  LogFile log;
  // Set before the sweep so that every deletion is written to the journal.
  log.get()->SetUndo(journal.value.get());
  SweepRegistry(log.get(), currentUserHives());
  // The link gets no line of its own; it goes as part of its product key.
  EXPECT_EQ(log.lines(),
            (Lines{"deleting SOFTWARE\\ZAM Proxy Tools", "deleting SOFTWARE\\WOW6432Node\\ZAM Proxy Tools"}));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZAM Proxy Tools"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\ZAM Proxy Tools"));
  EXPECT_TRUE(target.hasValue(L"Settings", L"keep"));
  EXPECT_EQ(softwareKeysProbe(currentUserHives()).state, Probe::State::Absent);

  // The journal's undo.reg, imported with the system's reg tool, must put the keys back.
  test::ProgramRun run = test::regImport(journal.value->Folder() + "\\undo.reg");
  ASSERT_TRUE(run.started);
  ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
  // An empty difference means the 32-bit tree came back exactly as it was.
  EXPECT_EQ(test::differences(before, test::snapshot(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\ZAM Proxy Tools")),
            "");
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZAM Proxy Tools\\Nested\\Deeper"));
  EXPECT_TRUE(valueExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZAM Proxy Tools\\Nested", "Port"));
  // The import leaves the link's target as it was.
  EXPECT_TRUE(target.hasValue(L"Settings", L"keep"));
}

TEST(Sweep, ThePreviewListsExactlyWhatTheSweepThenActsOn) {
  const std::string sid = "S-1-5-21-1000-2000-3000-1002";
  ScratchUserHive user(sid);
  TestKeys keys;
  keys.own(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZAM Proxy Manager");
  keys.own(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxy Tunnels");
  keys.own(HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\ZAM Proxy Manager");
  // A key below it that cannot go: it stays, and so the key is reported as failed.
  std::optional<HiddenSubkey> hidden;
  createKey(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxy Tunnels\\Home");
  hidden.emplace(HKEY_CURRENT_USER, L"SOFTWARE\\ZAM Proxy Tunnels\\Home");
  ASSERT_TRUE(hidden->created());
  // The one key that must be spared.
  keys.own(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxyfier");
  user.key().create(L"SOFTWARE\\ZAM Proxy");
  const std::string legacy = kProductsHkcr + "\\ZAMProxyLegacy";
  keys.own(HKEY_CLASSES_ROOT, legacy);
  keys.setString(HKEY_CLASSES_ROOT, legacy, "ProductName", L"ZAM Proxy Manager 1.0");
  keys.setString(HKEY_CLASSES_ROOT, legacy + "\\SourceList", "PackageName", L"zam-1.0.msi");

  UserHives hives = hivesWith({user.root()});
  LogFile preview;
  PreviewSweep(preview.get(), hives);
  // The order is the machine's view, its 32-bit view, the running user, other users, then
  // Installer entries. The preview names every key with its hive prefix.
  const Acted expected = {{"registry_key", "HKLM\\SOFTWARE\\ZAM Proxy Manager"},
                          {"registry_key", "HKLM\\SOFTWARE\\WOW6432Node\\ZAM Proxy Manager"},
                          {"registry_key", "HKCU\\SOFTWARE\\ZAM Proxy Tunnels"},
                          {"registry_key", "HKU\\" + sid + "\\SOFTWARE\\ZAM Proxy"},
                          {"registry_key", "HKCR\\" + legacy}};
  EXPECT_EQ(actedOn(preview.get(), {Outcome::Would}), expected);
  // The five entries are the preview's only action records.
  EXPECT_EQ(preview.get()->Actions().size(), expected.size());
  EXPECT_EQ(preview.lines(), (Lines{"would delete key HKLM\\SOFTWARE\\ZAM Proxy Manager",
                                    "would delete key HKLM\\SOFTWARE\\WOW6432Node\\ZAM Proxy Manager",
                                    "would delete key HKCU\\SOFTWARE\\ZAM Proxy Tunnels",
                                    "would delete key HKU\\" + sid + "\\SOFTWARE\\ZAM Proxy",
                                    "would delete key HKCR\\" + legacy}));
  // Nothing changed.
  EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZAM Proxy Manager"));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxy Tunnels"));
  EXPECT_TRUE(user.key().exists(L"SOFTWARE\\ZAM Proxy"));
  // The preview did not even touch the keys below an entry.
  EXPECT_TRUE(keyExists(HKEY_CLASSES_ROOT, legacy + "\\SourceList"));

  LogFile sweep;
  SweepRegistry(sweep.get(), hives);
  // The sweep acts on the same five keys in the same order, each either done or failed.
  EXPECT_EQ(actedOn(sweep.get(), {Outcome::Done, Outcome::Failed}), expected);
  EXPECT_EQ(actedOn(sweep.get(), {Outcome::Failed}), (Acted{{"registry_key", "HKCU\\SOFTWARE\\ZAM Proxy Tunnels"}}));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxyfier"));

  // Only the key that could not go is left to list.
  LogFile again;
  PreviewSweep(again.get(), hives);
  // The partly deleted Tunnels key still exists, so the next preview lists only it.
  EXPECT_EQ(again.lines(), (Lines{"would delete key HKCU\\SOFTWARE\\ZAM Proxy Tunnels"}));
  // The hidden subkey is dropped first, so that deleteTree can take the whole key.
  hidden.reset();
  deleteTree(HKEY_CURRENT_USER, "SOFTWARE\\ZAM Proxy Tunnels");
  LogFile clean;
  PreviewSweep(clean.get(), hives);
  // A preview with nothing to list still writes a line, unlike an empty sweep.
  EXPECT_EQ(clean.lines(), (Lines{"nothing to do"}));
}

}  // namespace
}  // namespace zam
