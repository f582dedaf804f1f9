// The run's undo data: its folder and files, and every registry delete
// kept there first, checked by importing undo.reg with the system's reg.exe.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "files_fixture.h"
#include "hidden_subkey.h"
#include "log_file.h"
#include "registry_fixture.h"
#include "registry_snapshot.h"
#include "sink/logger.h"
#include "sink/undo.h"
#include "stages/erase.h"
#include "test_support.h"
#include "win/error.h"
#include "win/security.h"
#include "win/text.h"
#include "win/winapi.h"

#include <aclapi.h>
#include <sddl.h>

namespace zam {
namespace {

using test::ScratchDir;
using test::ScratchKey;
using Lines = std::vector<std::string>;

const LocalTime kStart{2025, 1, 31, 14, 5, 9, 5, 0, ""};
constexpr const char* kStamp = "20250131T140509Z";
constexpr const char* kCannotWrite = "the undo data cannot be written";
constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

std::unique_ptr<UndoJournal> create(const std::string& base, const LocalTime& start = kStart) {
  Result<std::unique_ptr<UndoJournal>> made = UndoJournal::Create(base, start);
  EXPECT_FALSE(made.error) << win::errorText(made.error);
  EXPECT_TRUE(made.value);
  return std::move(made.value);
}

std::string fileText(const std::string& path) { return test::readFile(path).value_or("<missing>"); }

// undo.reg as text, checked to be UTF-16LE with its byte order mark.
std::string undoText(const UndoJournal& journal) {
  std::string raw = fileText(journal.Folder() + "\\undo.reg");
  EXPECT_EQ(raw.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(raw.size() % 2, 0u);
  return utf16ToUtf8(test::utf16leAfterBom(raw));
}

// The "[key]" lines of undo.reg, without their brackets.
std::set<std::string> keyLines(const UndoJournal& journal) {
  std::set<std::string> out;
  for (const std::string& line : split(undoText(journal), '\n')) {
    if (startsWith(line, "[")) out.insert(line.substr(1, line.size() - 3));  // "]\r" after it
  }
  return out;
}

const ActionRecord* findAction(Logger* l, const std::string& target) {
  for (const ActionRecord& a : l->Actions()) {
    if (a.target == target) return &a;
  }
  return nullptr;
}

// ---------------------------------------------------------------- folder

TEST(UndoFolder, NamedByTheRunsUtcStartWithItsFilesAndNeverReused) {
  ScratchDir dir("undo");
  const std::string base = dir / "base";  // missing: made
  std::unique_ptr<UndoJournal> first = create(base);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Folder(), base + "\\" + kStamp);
  EXPECT_EQ(undoText(*first), kHeader);
  std::string script = fileText(first->Folder() + "\\restore.ps1");
  EXPECT_TRUE(startsWith(script, "\xEF\xBB\xBF# Puts back what the forced removal of ZAM Proxy Manager (run " +
                                     std::string(kStamp) + ")"));
  EXPECT_TRUE(contains(script, "\r\n$runAccount = 'S-1-5-")) << "the account the run is made as";
  EXPECT_TRUE(startsWith(fileText(first->Folder() + "\\deleted-files.txt"), "\xEF\xBB\xBF# Files and folders"));

  // Another run in the same second gets a folder of its own.
  std::unique_ptr<UndoJournal> second = create(base);
  std::unique_ptr<UndoJournal> third = create(base);
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->Folder(), base + "\\" + kStamp + "-2");
  EXPECT_EQ(third->Folder(), base + "\\" + kStamp + "-3");
}

TEST(UndoFolder, BelowProgramDataUnlessAnotherBaseIsGiven) {
  ScratchDir dir("programdata");
  {
    test::EnvOverride programData("ProgramData", dir.path());
    std::unique_ptr<UndoJournal> journal = create("");
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->Folder(), dir / "ZAM Proxy Manager Removal" + "\\" + kStamp);
  }
  for (std::optional<std::string> unusable : {std::optional<std::string>{}, std::optional<std::string>{"relative"}}) {
    test::EnvOverride programData("ProgramData", unusable);
    Result<std::unique_ptr<UndoJournal>> made = UndoJournal::Create("", kStart);
    EXPECT_FALSE(made.value);
    EXPECT_EQ(win::errorText(made.error), "%ProgramData% does not name a folder, and no -backup folder was given");
  }
}

struct AceView {
  int type;
  int flags;
  uint32_t mask;
  std::string sid;
  bool operator==(const AceView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AceView& a) {
  return out << "{type " << a.type << ", flags " << a.flags << ", mask " << std::hex << a.mask << std::dec << ", "
             << a.sid << "}";
}

std::string sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = win::narrow(text);
  LocalFree(text);
  return out;
}

struct Security {
  bool read = false;
  bool isProtected = false;
  std::string owner;
  std::vector<AceView> aces;
};

Security securityOf(const std::string& path) {
  Security out;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(win::widen(path).c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS) {
    return out;
  }
  out.read = true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  out.isProtected = (control & SE_DACL_PROTECTED) != 0;
  out.owner = sidText(owner);
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) continue;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    out.aces.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, sidText(&ace->SidStart)});
  }
  LocalFree(sd);
  return out;
}

const int kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
const std::vector<AceView> kFolderAces = {{ACCESS_ALLOWED_ACE_TYPE, kInherit, FILE_ALL_ACCESS, "S-1-5-32-544"},
                                          {ACCESS_ALLOWED_ACE_TYPE, kInherit, FILE_ALL_ACCESS, "S-1-5-18"}};

TEST(UndoFolder, TheDescriptorGivesAdministratorsAndSystemAloneAccess) {
  // What the folder is created with: owned by the Administrators group,
  // full access for Administrators and SYSTEM, inherited by what it holds,
  // and nothing inherited from above.
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(std::wstring(win::kPrivateFolderSddl).c_str(),
                                                                   SDDL_REVISION_1, &sd, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted));
  EXPECT_EQ(sidText(owner), "S-1-5-32-544");
  BOOL present = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  std::vector<AceView> aces;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &raw));
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    aces.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, sidText(&ace->SidStart)});
  }
  EXPECT_EQ(aces, kFolderAces);
  LocalFree(sd);
}

TEST(UndoFolder, OnlyAdministratorsAndSystemMayOpenIt) {
  ScratchDir dir("undo");
  std::unique_ptr<UndoJournal> journal = create(dir / "base");
  ASSERT_TRUE(journal);
  const std::vector<std::string> folders = {journal->Folder(), dir / "base"};  // the run's, and the base it made
  if (test::underWine()) {
    // Wine keeps no security descriptor on files: it turns the one given
    // into Unix permissions and shows one made from those. With ours no
    // one but the owner and SYSTEM is left (a folder made without it
    // shows read access for Everyone).
    for (const std::string& folder : folders) {
      SCOPED_TRACE(folder);
      Security security = securityOf(folder);
      ASSERT_TRUE(security.read);
      for (const AceView& ace : security.aces) {
        EXPECT_TRUE(ace.sid == "S-1-5-18" || ace.sid == "S-1-5-32-544" || ace.sid == security.owner) << ace;
      }
    }
    return;
  }
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    Security security = securityOf(folder);
    ASSERT_TRUE(security.read);
    EXPECT_TRUE(security.isProtected) << "nothing may be inherited from above";
    EXPECT_EQ(security.owner, "S-1-5-32-544");
    EXPECT_EQ(security.aces, kFolderAces);
  }
  // What it holds has those two entries only, inherited.
  const std::vector<AceView> fileAces = {{ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, FILE_ALL_ACCESS, "S-1-5-32-544"},
                                         {ACCESS_ALLOWED_ACE_TYPE, INHERITED_ACE, FILE_ALL_ACCESS, "S-1-5-18"}};
  for (const char* name : {"undo.reg", "restore.ps1", "deleted-files.txt"}) {
    SCOPED_TRACE(name);
    Security security = securityOf(journal->Folder() + "\\" + name);
    ASSERT_TRUE(security.read);
    EXPECT_EQ(security.aces, fileAces);
  }
}

TEST(UndoFolder, ABaseThatCannotTakeItStopsBeforeAnything) {
  ScratchDir dir("undo");
  ASSERT_TRUE(test::writeFile(dir / "file", "x"));
  // A folder of sysfs (no mount point, which Wine shows as a link): it
  // takes no new entry, even from root.
  const std::string readOnly = "Z:\\sys\\class";
  ASSERT_NE(GetFileAttributesW(win::widen(readOnly).c_str()), INVALID_FILE_ATTRIBUTES) << "no read-only folder";
  struct Case {
    std::string base;
    std::string error;  // the error's text begins with this
    const char* what;
  };
  const Case cases[] = {
      {dir / "file", dir / "file is not a folder", "a file"},
      {dir / "file" + "\\undo", dir / "file" + "\\undo: ", "below a file: cannot be made"},
      {dir / "missing" + "\\undo", dir / "missing" + "\\undo: ", "its parent missing"},
      {readOnly, readOnly + "\\" + kStamp + ": ", "read-only"},
      {readOnly + "\\zam-undo", readOnly + "\\zam-undo: ", "read-only parent"},
      {"C:\\Program Files\\ZAM Proxy Manager\\undo",
       "C:\\Program Files\\ZAM Proxy Manager\\undo is inside C:\\Program Files\\ZAM Proxy Manager, which the "
       "removal deletes",
       "inside the install folder"},
      {"c:\\programdata\\zam proxy manager",
       "c:\\programdata\\zam proxy manager is inside C:\\ProgramData\\ZAM Proxy Manager, which the removal deletes",
       "the data folder itself"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::unique_ptr<UndoJournal>> made = UndoJournal::Create(c.base, kStart);
    EXPECT_FALSE(made.value);
    ASSERT_TRUE(made.error);
    EXPECT_TRUE(startsWith(win::errorText(made.error), c.error)) << win::errorText(made.error);
  }
  EXPECT_FALSE(test::exists("C:\\Program Files\\ZAM Proxy Manager"));
  EXPECT_FALSE(test::exists("C:\\ProgramData\\ZAM Proxy Manager"));
  EXPECT_FALSE(test::exists(dir / "missing"));
}

TEST(UndoFolder, ABaseThatIsALinkIsRefused) {
  test::ScratchTree tree;
  tree.makeDir(L"target");
  ASSERT_TRUE(tree.makeFolderLink(L"base", L"target")) << "this system makes no folder link";
  Result<std::unique_ptr<UndoJournal>> made = UndoJournal::Create(tree.path(L"base"), kStart);
  EXPECT_FALSE(made.value);
  EXPECT_EQ(win::errorText(made.error), tree.path(L"base") + " is a link, not a folder");
  // Nothing went through the link.
  EXPECT_FALSE(tree.exists(std::wstring(L"target\\") + win::widen(kStamp)));
}

TEST(UndoFolder, NotInAFolderTheRunDeletesWhateverTheWayThere) {
  // Named below a link to such a folder: refused as the system reaches it.
  test::ScratchTree tree;
  tree.makeDir(L"deleted");
  ASSERT_TRUE(tree.makeFolderLink(L"way", L"deleted")) << "this system makes no folder link";
  const std::vector<std::string> deletedFolders = {tree.path(L"deleted")};
  Result<std::unique_ptr<UndoJournal>> made = UndoJournal::Create(tree.path(L"way\\undo"), kStart, deletedFolders);
  EXPECT_FALSE(made.value);
  EXPECT_TRUE(contains(win::errorText(made.error), ", which the removal deletes")) << win::errorText(made.error);
  EXPECT_FALSE(tree.exists(L"deleted\\undo\\" + win::widen(kStamp)));

  // Named directly: refused before anything is made.
  made = UndoJournal::Create(tree.path(L"deleted\\undo"), kStart, deletedFolders);
  EXPECT_FALSE(made.value);
  EXPECT_EQ(win::errorText(made.error), tree.path(L"deleted\\undo") + " is inside " + tree.path(L"deleted") +
                                            ", which the removal deletes");
  EXPECT_FALSE(tree.exists(L"deleted\\undo"));
}

// ------------------------------------------------------- registry deletes

// A journal in a scratch folder, carried by a run log of the test's own.
class UndoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = create(dir / "base");
    ASSERT_TRUE(journal);
    log.get()->SetUndo(journal.get());
  }
  Logger* l() { return log.get(); }
  // A root whose paths are the scratch key's paths, named as HKCU's.
  win::reg::Root root = win::reg::currentUserRoot();
  std::string shown(std::wstring_view rel) { return "HKCU\\" + scratch.path(rel); }
  std::string exported(std::wstring_view rel) { return "HKEY_CURRENT_USER\\" + scratch.path(rel); }

  // Imports undo.reg with reg.exe.
  void import() {
    test::ProgramRun run = test::regImport(journal->Folder() + "\\undo.reg");
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exitCode, 0u) << run.out << run.err;
  }

  ScratchDir dir{"undo"};
  ScratchKey scratch;
  test::LogFile log;
  std::unique_ptr<UndoJournal> journal;
};

TEST_F(UndoRun, ADeletedTreeImportsBackAsItWas) {
  scratch.setString(L"top", L"", L"default \"quoted\" \\ text");
  scratch.setRaw(L"top", L"binary", REG_BINARY, "\x00\x01\xff", 3);
  scratch.setString(L"top", L"expand", L"%SystemRoot%\\x", REG_EXPAND_SZ);
  scratch.setString(L"top\\sub\\Ünïcode 日本", L"multi", std::wstring(L"a\0b\0", 4), REG_MULTI_SZ);
  scratch.setDword(L"top\\sub", L"dword", 42);
  scratch.create(L"top\\empty");
  const test::RegSnapshot before = test::snapshot(scratch.hive(), scratch.wide(L"top"));

  ASSERT_FALSE(eraseTree(l(), root, scratch.path(L"top")));
  ASSERT_FALSE(scratch.exists(L"top"));
  const ActionRecord* action = findAction(l(), shown(L"top"));
  ASSERT_TRUE(action);
  EXPECT_EQ(action->outcome, Outcome::Done);
  EXPECT_EQ(keyLines(*journal), (std::set<std::string>{exported(L"top"), exported(L"top\\sub"),
                                                       exported(L"top\\sub\\Ünïcode 日本"), exported(L"top\\empty")}));

  ASSERT_NO_FATAL_FAILURE(import());
  EXPECT_EQ(test::differences(before, test::snapshot(scratch.hive(), scratch.wide(L"top"))), "");
  EXPECT_FALSE(l()->Failed());
  EXPECT_EQ(log.lines(), Lines{});
}

TEST_F(UndoRun, WhatTheDeleteLeftIsNotMarkedAsDeleted) {
  // A key below top\mid that no Win32 call can reopen (Wine enforces no
  // key access control to deny a delete with): it stays, and so does every
  // key on the way to it. A leaf with an unpaired surrogate in its name goes
  // by its exact name like any other, and is kept with it. A registry link
  // goes as itself; neither it nor what it points to is kept (a .reg file
  // cannot make a link).
  ScratchKey outside(HKEY_LOCAL_MACHINE);
  outside.setString(L"", L"outside", L"not ours");
  const std::wstring leaf = L"top\\mid\\odd\xD800name";
  scratch.setString(L"top", L"kept", L"the top key stays, its values with it");
  scratch.setString(leaf, L"v", L"goes");
  scratch.setString(L"top\\mid\\before\\y", L"v", L"goes");
  scratch.setString(L"top\\first", L"v", L"goes");
  scratch.createLink(L"top\\link", L"\\Registry\\Machine\\" + outside.wide());
  const test::RegSnapshot before = test::snapshot(scratch.hive(), scratch.wide(L"top"));
  std::optional<test::HiddenSubkey> hidden;
  hidden.emplace(scratch.hive(), scratch.wide(L"top\\mid"));
  ASSERT_TRUE(hidden->created());

  EXPECT_TRUE(eraseTree(l(), root, scratch.path(L"top")));
  ASSERT_FALSE(scratch.exists(leaf));
  ASSERT_FALSE(scratch.exists(L"top\\first"));
  ASSERT_TRUE(scratch.exists(L"top\\mid"));
  const ActionRecord* action = findAction(l(), shown(L"top"));
  ASSERT_TRUE(action);
  EXPECT_EQ(action->outcome, Outcome::Failed);
  EXPECT_EQ(keyLines(*journal), (std::set<std::string>{exported(L"top\\mid\\before"), exported(L"top\\mid\\before\\y"),
                                                       exported(leaf), exported(L"top\\first")}));
  EXPECT_FALSE(contains(undoText(*journal), "outside")) << "the link's target was read";
  EXPECT_FALSE(scratch.exists(L"top\\link"));
  EXPECT_TRUE(outside.hasValue(L"", L"outside"));

  hidden.reset();
  ASSERT_NO_FATAL_FAILURE(import());
  EXPECT_EQ(test::differences(before, test::snapshot(scratch.hive(), scratch.wide(L"top"))), "");
}

TEST_F(UndoRun, AValueAloneIsKeptUnderItsKeyAndAKeyThatStaysIsNot) {
  scratch.setString(L"key", L"other", L"not deleted");
  scratch.setString(L"key", L"{GUID} \"x\"", L"C:\\Program Files\\ZAM Proxy Manager\\");
  ASSERT_FALSE(eraseValue(l(), root, scratch.path(L"key"), "{GUID} \"x\""));
  EXPECT_FALSE(scratch.hasValue(L"key", L"{GUID} \"x\""));
  EXPECT_EQ(undoText(*journal), std::string(kHeader) + "[" + exported(L"key") +
                                    "]\r\n\"{GUID} \\\"x\\\"\"=\"C:\\\\Program Files\\\\ZAM Proxy Manager\\\\\"\r\n\r\n");

  // A key delete that fails (the key has a subkey) leaves the file as it was.
  scratch.setString(L"parent\\child", L"v", L"x");
  scratch.setString(L"parent", L"v", L"x");
  const std::string unchanged = undoText(*journal);
  EXPECT_TRUE(eraseKey(l(), root, scratch.path(L"parent")));
  EXPECT_TRUE(scratch.exists(L"parent"));
  EXPECT_EQ(undoText(*journal), unchanged);

  ASSERT_NO_FATAL_FAILURE(import());
  EXPECT_TRUE(scratch.hasValue(L"key", L"{GUID} \"x\""));
  EXPECT_TRUE(scratch.hasValue(L"key", L"other"));
}

TEST_F(UndoRun, UserHiveKeysAreNamedByTheUsersSid) {
  // A user's registry loaded by us under another name below HKEY_USERS:
  // reached through the mount, named by the user's SID.
  win::reg::Root user{scratch.hive(), scratch.path(), "HKU\\S-1-5-21-7-8-9-1001", "HKEY_USERS\\S-1-5-21-7-8-9-1001"};
  scratch.setString(L"Software\\ZAM Proxy Manager", L"v", L"x");
  ASSERT_FALSE(eraseTree(l(), user, "Software\\ZAM Proxy Manager"));
  EXPECT_EQ(keyLines(*journal), std::set<std::string>{"HKEY_USERS\\S-1-5-21-7-8-9-1001\\Software\\ZAM Proxy Manager"});
  ASSERT_TRUE(findAction(l(), "HKU\\S-1-5-21-7-8-9-1001\\Software\\ZAM Proxy Manager"));
}

TEST_F(UndoRun, AProgramsDeleteIsKeptBeforeItRuns) {
  scratch.setString(L"Services\\ZAMProxyManagerSvc", L"ImagePath", L"\"C:\\Program Files\\ZAM\\proxymgr.exe\"",
                    REG_EXPAND_SZ);
  scratch.setDword(L"Services\\ZAMProxyManagerSvc\\Parameters", L"Port", 8080);
  const test::RegSnapshot before = test::snapshot(scratch.hive(), scratch.wide(L"Services"));
  {
    ExternalErase erase(l(), ActionKind::Service, "ZAMProxyManagerSvc", root, scratch.path(L"Services\\ZAMProxyManagerSvc"));
    ASSERT_TRUE(erase.allowed());
    // On disk before the program runs.
    EXPECT_EQ(keyLines(*journal), (std::set<std::string>{exported(L"Services\\ZAMProxyManagerSvc"),
                                                         exported(L"Services\\ZAMProxyManagerSvc\\Parameters")}));
    // The program (sc.exe delete) takes the key.
    ASSERT_EQ(RegDeleteTreeW(scratch.hive(), scratch.wide(L"Services\\ZAMProxyManagerSvc").c_str()), ERROR_SUCCESS);
    erase.finish();
  }
  ASSERT_TRUE(findAction(l(), "ZAMProxyManagerSvc"));
  EXPECT_EQ(findAction(l(), "ZAMProxyManagerSvc")->outcome, Outcome::Done);
  EXPECT_EQ(keyLines(*journal).size(), 2u);

  // A program that fails: the key stays, and leaves the file.
  scratch.setString(L"Services\\ZAM$tunnel", L"v", L"x");
  {
    ExternalErase erase(l(), ActionKind::Service, "ZAM$tunnel", root, scratch.path(L"Services\\ZAM$tunnel"));
    ASSERT_TRUE(erase.allowed());
    EXPECT_EQ(keyLines(*journal).size(), 3u);
    erase.finish();
  }
  ASSERT_TRUE(findAction(l(), "ZAM$tunnel"));
  EXPECT_EQ(findAction(l(), "ZAM$tunnel")->outcome, Outcome::Failed);
  EXPECT_EQ(keyLines(*journal).size(), 2u);

  ASSERT_NO_FATAL_FAILURE(import());
  test::RegSnapshot after = test::snapshot(scratch.hive(), scratch.wide(L"Services"));
  after.erase(L"ZAM$tunnel");
  EXPECT_EQ(test::differences(before, after), "");
}

TEST_F(UndoRun, AFailedWriteStopsEveryFurtherDelete) {
  scratch.setString(L"first", L"v", L"x");
  scratch.setString(L"second", L"v", L"x");
  scratch.setString(L"third", L"v", L"x");
  scratch.setString(L"service", L"v", L"x");
  ASSERT_FALSE(eraseTree(l(), root, scratch.path(L"first")));

  // The folder goes from under the journal (as a failing disk would take
  // it): nothing more can be written.
  const std::string folder = journal->Folder();
  test::detail::runUnix({"/bin/rm", "-rf", test::detail::unixPath(win::widen(folder))});
  ASSERT_TRUE(test::detail::waitFor([&] { return !test::exists(folder); }));

  // Written ahead: the delete does not happen.
  Error err = eraseTree(l(), root, scratch.path(L"second"));
  EXPECT_EQ(win::errorText(err), kCannotWrite);
  EXPECT_TRUE(scratch.exists(L"second"));
  const ActionRecord* skipped = findAction(l(), shown(L"second"));
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->outcome, Outcome::Skipped);
  EXPECT_EQ(skipped->error, kCannotWrite);
  EXPECT_TRUE(l()->Failed());
  EXPECT_TRUE(journal->Broken());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(startsWith(log.lines()[0], "undo data could not be written: " + folder + "\\undo.reg."));
  EXPECT_TRUE(log.lines()[0].ends_with("; no further registry data is deleted in this run")) << log.lines()[0];

  // Every later delete is refused the same way, without a second line.
  EXPECT_EQ(win::errorText(eraseValue(l(), root, scratch.path(L"third"), "v")), kCannotWrite);
  EXPECT_EQ(win::errorText(eraseKey(l(), root, scratch.path(L"third"))), kCannotWrite);
  EXPECT_TRUE(scratch.hasValue(L"third", L"v"));
  {
    ExternalErase erase(l(), ActionKind::Service, "ZAMProxyManagerSvc", root, scratch.path(L"service"));
    EXPECT_FALSE(erase.allowed());
    EXPECT_EQ(erase.reason(), kCannotWrite);
    erase.finish();
  }
  ASSERT_TRUE(findAction(l(), "ZAMProxyManagerSvc"));
  EXPECT_EQ(findAction(l(), "ZAMProxyManagerSvc")->outcome, Outcome::Skipped);
  // Nor may a file, a Defender exclusion or a PATH entry go unrecorded.
  for (ActionKind kind : {ActionKind::Folder, ActionKind::CachedPackage, ActionKind::DefenderExclusion,
                          ActionKind::PathEntry}) {
    EXPECT_FALSE(l()->Attempt(kind, "C:\\ZAM Proxy Manager"));
  }
  EXPECT_EQ(log.lines().size(), 1u);
  // A key that is not there is still no action at all.
  EXPECT_EQ(eraseTree(l(), root, scratch.path(L"missing")).code(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(findAction(l(), shown(L"missing")));
}

// A run killed at any later moment (a stage's wait, the next step) keeps
// the record of what it took away outside the registry: the lists follow
// each trace done, not only each stage.
TEST_F(UndoRun, ListsFollowEachTraceDoneAndEachStage) {
  l()->Stage(5, "5/9 Remove Defender exclusions");
  l()->Action(ActionKind::DefenderExclusion, "C:\\Failed", Outcome::Failed, "no");
  l()->FileDeleted("C:\\Program Files\\ZAM\\proxy.exe");
  EXPECT_FALSE(contains(fileText(journal->Folder() + "\\deleted-files.txt"), "proxy.exe")) << "nothing done yet";
  l()->Action(ActionKind::DefenderExclusion, "C:\\Program Files\\ZAM's", Outcome::Done);
  EXPECT_TRUE(contains(fileText(journal->Folder() + "\\restore.ps1"), "ZAM''s"));
  EXPECT_TRUE(contains(fileText(journal->Folder() + "\\deleted-files.txt"), "proxy.exe"));
  l()->FileScheduled("C:\\Program Files\\ZAM\\held.dll");

  l()->Stage(6, "6/9 Clean system PATH");
  const std::string script = fileText(journal->Folder() + "\\restore.ps1");
  EXPECT_TRUE(contains(script, "$defenderExclusions = @(\r\n  'C:\\Program Files\\ZAM''s'\r\n)\r\n"));
  EXPECT_FALSE(contains(script, "C:\\Failed"));
  const std::string files = fileText(journal->Folder() + "\\deleted-files.txt");
  EXPECT_TRUE(contains(files, "[deleted]\r\nC:\\Program Files\\ZAM\\proxy.exe\r\n"));
  EXPECT_TRUE(contains(files, "[scheduled for deletion at the next restart]\r\nC:\\Program Files\\ZAM\\held.dll\r\n"));
}

// A file or folder is in deleted-files.txt before its delete starts, under
// its own heading until the delete has ended; then what went of it is under
// [deleted]. Exclusions and PATH entries stay marked in restore.ps1 until
// an action done confirms them.
TEST_F(UndoRun, EachRemovalIsRecordedBeforeItStarts) {
  const std::string files = journal->Folder() + "\\deleted-files.txt";
  const std::string restore = journal->Folder() + "\\restore.ps1";
  const std::string underWay = "[being deleted when the run stopped: gone in whole or in part, with everything below it]\r\n";
  const struct {
    ActionKind kind;
    std::string target;
    Outcome outcome;
    std::string file;      // the file that records it
    std::string ahead;     // in that file from the attempt on
    std::string settled;   // in it once the action is recorded; empty: `ahead` stays
    std::string deleted;   // FileDeleted before the action, if any
  } cases[] = {
      {ActionKind::Folder, "C:\\Program Files\\ZAM", Outcome::Done, files,
       underWay + "C:\\Program Files\\ZAM\r\n", "[deleted]\r\nC:\\Program Files\\ZAM\\a.dll\r\n",
       "C:\\Program Files\\ZAM\\a.dll"},
      // A delete that failed: what went of it is deleted, the rest not under way.
      {ActionKind::File, "C:\\Users\\Public\\Desktop\\ZAM.lnk", Outcome::Failed, files,
       underWay + "C:\\Users\\Public\\Desktop\\ZAM.lnk\r\n", "[scheduled for deletion at the next restart]\r\n", ""},
      {ActionKind::CachedPackage, "C:\\Windows\\Installer\\1a2b.msi", Outcome::Done, files,
       underWay + "C:\\Windows\\Installer\\1a2b.msi\r\n", "ZAM\\a.dll\r\nC:\\Windows\\Installer\\1a2b.msi\r\n",
       "C:\\Windows\\Installer\\1a2b.msi"},
      {ActionKind::DefenderExclusion, "C:\\ZAM's", Outcome::Done, restore,
       "$defenderExclusions = @(\r\n  'C:\\ZAM''s'  # attempted, not confirmed removed\r\n)",
       "$defenderExclusions = @(\r\n  'C:\\ZAM''s'\r\n)", ""},
      {ActionKind::PathEntry, "C:\\ZAM\\bin", Outcome::Failed, restore,
       "$pathEntries = @(\r\n  'C:\\ZAM\\bin'  # attempted, not confirmed removed\r\n)", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(l()->Attempt(c.kind, c.target));
    EXPECT_TRUE(contains(fileText(c.file), c.ahead)) << fileText(c.file);
    if (!c.deleted.empty()) l()->FileDeleted(c.deleted);
    l()->Action(c.kind, c.target, c.outcome, c.outcome == Outcome::Failed ? "no" : "");
    const std::string after = fileText(c.file);
    if (c.settled.empty()) {
      EXPECT_TRUE(contains(after, c.ahead)) << after;
    } else {
      EXPECT_FALSE(contains(after, c.ahead)) << after;
      EXPECT_TRUE(contains(after, c.settled)) << after;
    }
  }
  EXPECT_FALSE(contains(fileText(files), "[being deleted"));
}

TEST(Erase, WithoutUndoDataDeletesAsBefore) {
  ScratchKey scratch;
  scratch.setString(L"top\\sub", L"v", L"x");
  test::LogFile log;
  ASSERT_EQ(log.get()->Undo(), nullptr);
  EXPECT_FALSE(eraseTree(log.get(), win::reg::currentUserRoot(), scratch.path(L"top")));
  EXPECT_FALSE(scratch.exists(L"top"));
  ASSERT_EQ(log.get()->Actions().size(), 1u);
  EXPECT_EQ(log.get()->Actions()[0].outcome, Outcome::Done);
}

}  // namespace
}  // namespace zam
