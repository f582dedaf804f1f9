// restore.ps1 and undo.reg as the undo journal writes them for real deletes
// of the product's keys, run by PowerShell 7 (run_cases.ps1) with stand-ins
// in place of the script's Windows-only calls and a reg.exe that hands its
// work to Wine's: Write.Restore* makes the cases before pwsh runs, Restore.*
// checks what came of them after.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/actions.h"
#include "core/text.h"
#include "filesys_fixtures.h"
#include "registry_snapshot.h"
#include "script_cases.h"
#include "sink/logger.h"
#include "sink/undo.h"
#include "stages/erase.h"
#include "win/error.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/token.h"
#include "win/winapi.h"

namespace zam {
namespace {

using test::casesDir;
using test::kHostileDir;
using test::kHostileTail;
using test::kProgramFiles;
using test::Lines;
using test::State;

// Where the removal's keys are made, deleted, and put back by restore.ps1:
// below HKEY_CURRENT_USER, and a user's registry (by its SID) below that.
const std::wstring kRestoreTop = L"Software\\zam-ps-restore";
const std::string kUserSid = "S-1-5-21-7-8-9-1001";
const std::string kOtherAccount = "S-1-5-21-1-2-3-1001";
const std::string kUserProfile = "C:\\users\\nobody";
const Lines kRestoredExclusions = {kHostileDir, kHostileTail};
const Lines kRestoredPathEntries = {kProgramFiles, "C:\\zam proxy manager\\bin o'brien $x `y"};

void setValue(const std::wstring& key, const std::wstring& name, DWORD type, const void* data, size_t size) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(h, name.c_str(), 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

void setText(const std::wstring& key, const std::wstring& name, const std::wstring& text, DWORD type = REG_SZ) {
  setValue(key, name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// The product's key as the removal finds it: every value type, names and
// data with quotes, $, a backtick, non-ASCII, subkeys.
void makeProductKey(const std::wstring& top) {
  setText(top, L"", L"o'brien \"x\" $env:TEMP `t; \u00e9 \u65e5\u672c ");
  setValue(top, L"binary", REG_BINARY, "\x00\x01\xff", 3);
  setText(top, L"expand", L"%SystemRoot%\\x", REG_EXPAND_SZ);
  const std::wstring multi(L"a\0$b `c\0\0", 9);
  setValue(top, L"multi", REG_MULTI_SZ, multi.data(), multi.size() * sizeof(wchar_t));
  const DWORD dword = 42;
  setValue(top, L"dword", REG_DWORD, &dword, sizeof dword);
  const uint64_t qword = 0x0102030405060708ULL;
  setValue(top, L"qword", REG_QWORD, &qword, sizeof qword);
  setText(top, L"it\u2019s $(x) `y", L"v");
  setText(top + L"\\sub\\\u00dcn\u00efcode \u65e5\u672c o'brien $x", L"v", L"w");
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (top + L"\\empty").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

std::string restoreDir(std::string_view name) { return casesDir() + "\\" + std::string(name); }

// undo.reg and restore.ps1 of `journal` into the case's folder, with the
// state the stand-ins start from.
void writeRestoreCase(const UndoJournal& journal, std::string_view name, const std::string& state) {
  const std::string dir = restoreDir(name);
  ASSERT_TRUE(test::makeDirs(dir));
  for (std::string_view file : {kUndoRegName, kRestoreScriptName}) {
    std::optional<std::string> bytes = test::readFile(journal.Folder() + "\\" + std::string(file));
    ASSERT_TRUE(bytes) << file;
    ASSERT_TRUE(test::writeFile(dir + "\\" + std::string(file), *bytes));
  }
  ASSERT_TRUE(test::writeFile(dir + "\\restore-state.txt", state));
}

const LocalTime kStart{2025, 1, 31, 14, 5, 9, 5, 0, ""};

TEST(Write, RestoreCasesFromRealDeletes) {
  ASSERT_FALSE(casesDir().empty()) << "ZAM_SCRIPT_CASES names no folder";
  RegDeleteTreeW(HKEY_CURRENT_USER, kRestoreTop.c_str());
  const Result<std::string> me = win::currentUserSid();
  ASSERT_FALSE(me.error);
  test::ScratchDir base{"restore"};

  // A removal run as this account: the product's key below HKEY_CURRENT_USER,
  // Defender exclusions and PATH entries.
  {
    test::LogFile log;
    Result<std::unique_ptr<UndoJournal>> journal = UndoJournal::Create(base / "a", kStart);
    ASSERT_FALSE(journal.error) << win::errorText(journal.error);
    log.get()->SetUndo(journal.value.get());
    makeProductKey(kRestoreTop + L"\\ZAM Proxy Manager");
    // Names reg import cannot read: restore.ps1 sets them through the API.
    setText(kRestoreTop + L"\\ZAM Proxy Manager", L"line\nbreak $x", L"raw $x");
    setText(kRestoreTop + L"\\ZAM Proxy Manager\\key\nbreak", L"v", L"w");
    ASSERT_FALSE(eraseTree(log.get(), win::reg::currentUserRoot(), win::narrow(kRestoreTop) + "\\ZAM Proxy Manager"));
    for (const std::string& p : kRestoredExclusions) log.get()->Action(ActionKind::DefenderExclusion, p, Outcome::Done);
    for (const std::string& p : kRestoredPathEntries) log.get()->Action(ActionKind::PathEntry, p, Outcome::Done);
    journal.value->WriteLists(log.get());
    const std::string state = "account\t" + me.value + "\nexclusion\tD:\\Other\npath\t%SystemRoot%\\system32;;C:\\Tools\n";
    writeRestoreCase(*journal.value, "restore_roundtrip", state);
    // The same undo data, run by another account.
    writeRestoreCase(*journal.value, "restore_other_account",
                     "account\t" + kOtherAccount + "\nexclusion\tD:\\Other\n");
  }
  // A removal that deleted a key of a user who was not signed in.
  {
    test::LogFile log;
    Result<std::unique_ptr<UndoJournal>> journal = UndoJournal::Create(base / "b", kStart);
    ASSERT_FALSE(journal.error) << win::errorText(journal.error);
    log.get()->SetUndo(journal.value.get());
    const win::reg::Root user{HKEY_CURRENT_USER, win::narrow(kRestoreTop) + "\\hive", "HKU\\" + kUserSid,
                              "HKEY_USERS\\" + kUserSid};
    setText(kRestoreTop + L"\\hive\\Software\\ZAM Proxy Manager", L"v", L"w");
    ASSERT_FALSE(eraseTree(log.get(), user, "Software\\ZAM Proxy Manager"));
    journal.value->WriteLists(log.get());
    writeRestoreCase(*journal.value, "restore_user_hive",
                     "account\t" + me.value + "\nprofile\t" + kUserSid + "\t" + kUserProfile + "\n");
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kRestoreTop.c_str());
}

std::string restoreFile(std::string_view name, std::string_view what) {
  std::optional<std::string> text = test::readFile(restoreDir(name) + "\\" + std::string(what));
  EXPECT_TRUE(text.has_value()) << "PowerShell left no " << what << " for " << name;
  return text.value_or("");
}

// A REG_SZ's bytes, NUL included, as lower-case hex.
std::string utf16Hex(std::u16string_view text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char16_t c : std::u16string(text) + u'\0') {
    for (unsigned byte : {c & 0xFFu, (c >> 8) & 0xFFu}) {
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    }
  }
  return out;
}

// What restore.ps1 says at its end when nothing went wrong.
const Lines kNotRestoredTail = {
    "",
    "Not restored:",
    "  the files and folders the removal deleted, listed in deleted-files.txt: reinstall the product or take them "
    "from a backup",
    "Restart Windows so that the restored services and settings take effect.",
};

class Restore : public ::testing::Test {
 protected:
  void TearDown() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kRestoreTop.c_str());
    RegDeleteTreeW(HKEY_USERS, win::widen(kUserSid).c_str());
  }
  static Lines lines(const std::string& text) {
    Lines out = split(text, '\n');
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  // Parsed, nothing 5.1 lacks, no error from PowerShell.
  static void checkScript(std::string_view name) {
    EXPECT_EQ(restoreFile(name, "pwsh.parse"), "");
    EXPECT_EQ(restoreFile(name, "pwsh.flaws"), "");
    EXPECT_EQ(restoreFile(name, "pwsh.errors"), "");
  }
};

TEST_F(Restore, PutsBackTheKeysTheExclusionsAndThePathEntries) {
  checkScript("restore_roundtrip");
  EXPECT_EQ(restoreFile("restore_roundtrip", "pwsh.status"), "0");
  Lines expected = {"restored the registry keys and values of undo.reg",
                    "restored the keys and values undo.reg keeps in ;zam-raw- lines"};
  for (const std::string& p : kRestoredExclusions) expected.push_back("restored Defender exclusion " + p);
  for (const std::string& p : kRestoredPathEntries) {
    expected.push_back("restored PATH entry " + p + " (at the end of the system PATH)");
  }
  expected.insert(expected.end(), kNotRestoredTail.begin(), kNotRestoredTail.end());
  EXPECT_EQ(lines(restoreFile("restore_roundtrip", "pwsh.out")), expected);

  // Every key and value as it was before the delete, compared with the same
  // tree made afresh.
  const std::wstring expectedTop = kRestoreTop + L"\\expected";
  makeProductKey(expectedTop);
  EXPECT_EQ(test::differences(test::snapshot(HKEY_CURRENT_USER, expectedTop),
                              test::snapshot(HKEY_CURRENT_USER, kRestoreTop + L"\\ZAM Proxy Manager")),
            "");
  State after;
  after.exclusions = {"D:\\Other"};
  after.exclusions.insert(after.exclusions.end(), kRestoredExclusions.begin(), kRestoredExclusions.end());
  // Empty entries go; references stay unexpanded.
  after.path = "%SystemRoot%\\system32;C:\\Tools;" + kRestoredPathEntries[0] + ";" + kRestoredPathEntries[1];
  after.pathType = "ExpandString";
  // What reg import cannot read, through the registry API: the key with a
  // line break in its name and its value, and the value with one.
  const std::string top = "HKEY_CURRENT_USER\\" + win::narrow(kRestoreTop) + "\\ZAM Proxy Manager";
  const std::string rawKey = top + "\\key\\nbreak";
  const std::string raw = "rawopen\t" + rawKey + "\n" +
                          "rawopen\t" + top + "\n" +
                          "rawset\t" + top + "\tline\\nbreak $x\t1\t" + utf16Hex(u"raw $x") + "\n" +
                          "rawopen\t" + rawKey + "\n" +
                          "rawset\t" + rawKey + "\tv\t1\t" + utf16Hex(u"w") + "\n";
  EXPECT_EQ(restoreFile("restore_roundtrip", "pwsh.state"), after.text() + raw + "broadcasts\t1\n");
  const Lines reg = lines(restoreFile("restore_roundtrip", "pwsh.reg"));
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_TRUE(startsWith(reg[0], "import ") && contains(reg[0], "restore_roundtrip/undo.reg")) << reg[0];
}

TEST_F(Restore, AnotherAccountIsRefusedBeforeAnything) {
  checkScript("restore_other_account");
  EXPECT_EQ(restoreFile("restore_other_account", "pwsh.status"), "1");
  const Result<std::string> me = win::currentUserSid();
  EXPECT_EQ(lines(restoreFile("restore_other_account", "pwsh.out")),
            (Lines{"undo.reg holds keys of HKEY_CURRENT_USER of the account " + me.value + ", which the removal ran as.",
                   "This script runs as " + kOtherAccount + ". Run it as " + me.value + ". Nothing was restored."}));
  State unchanged;
  unchanged.exclusions = {"D:\\Other"};
  EXPECT_EQ(restoreFile("restore_other_account", "pwsh.state"), unchanged.text());
  EXPECT_EQ(restoreFile("restore_other_account", "pwsh.reg"), "");
  EXPECT_FALSE(test::snapshot(HKEY_CURRENT_USER, kRestoreTop + L"\\ZAM Proxy Manager").size());
}

TEST_F(Restore, AUserRegistryThatCannotBeLoadedIsNamed) {
  checkScript("restore_user_hive");
  EXPECT_EQ(restoreFile("restore_user_hive", "pwsh.status"), "1");
  const Lines out = lines(restoreFile("restore_user_hive", "pwsh.out"));
  ASSERT_FALSE(out.empty());
  // Wine's reg.exe cannot load a registry file: the script must say so.
  const std::string refusal = "could not load the registry of " + kUserSid + " from ";
  EXPECT_TRUE(startsWith(out[0], refusal) && contains(out[0], "nobody") &&
              contains(out[0], "NTUSER.DAT: its keys are not restored"))
      << out[0];
  EXPECT_EQ(out.back(), "1 problem(s), see above.");
  const Lines reg = lines(restoreFile("restore_user_hive", "pwsh.reg"));
  ASSERT_GE(reg.size(), 2u);
  EXPECT_EQ(reg[0], "query HKU\\" + kUserSid);
  EXPECT_TRUE(startsWith(reg[1], "load HKU\\" + kUserSid + " ")) << reg[1];
}

}  // namespace
}  // namespace zam
