// Every script the remover sends, as its stages build it, run by PowerShell
// itself (tests/powershell/run.sh). Two passes of this program around one
// run of pwsh:
//
//   Write.* writes each case's script and state into its folder below
//           ZAM_SCRIPT_CASES, and, for the forms the PowerShell double
//           answers, runs the double (powershell.exe under Wine) on the same
//           state and keeps what it answered and left (double.*);
//           It also writes restore.ps1 and undo.reg as the undo journal
//           keeps them for real deletes of the product's keys (restore_*);
//   Check.* reads what PowerShell made of each (pwsh.*, from run_cases.ps1)
//           with the remover's own readers (core/script_answer.h) and holds
//           it to the case: no parse error, nothing Windows PowerShell 5.1
//           lacks, the reading, the state after, and the double's answer.
//
// State, in state.txt and the *.state files, one item a line, tab between
// fields: "exclusion <path>", "path <value>", "pathtype <type set>",
// "task <folder> <name> <program of each action>...", "filter <program>",
// "removed <tree deleted>".

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "core/profile.h"
#include "core/script_answer.h"
#include "core/text.h"
#include "filesys_fixtures.h"
#include "registry_snapshot.h"
#include "sink/logger.h"
#include "sink/undo.h"
#include "stages/erase.h"
#include "stages/defender.h"
#include "stages/files.h"
#include "stages/firewall_tasks.h"
#include "stages/system_path.h"
#include "win/error.h"
#include "win/registry.h"
#include "win/runner.h"
#include "win/text.h"
#include "win/token.h"
#include "win/winapi.h"

namespace zam {
namespace {

using Lines = std::vector<std::string>;

struct Task {
  std::string folder;
  std::string name;
  Lines programs;
};

struct State {
  Lines exclusions;
  std::optional<std::string> path;
  std::string pathType;  // as Set-ItemProperty -Type was given, when it was
  std::vector<Task> tasks;
  Lines filters;
  Lines removed;

  std::string text() const {
    std::string out;
    for (const std::string& p : exclusions) out += "exclusion\t" + p + "\n";
    if (path) out += "path\t" + *path + "\n";
    if (!pathType.empty()) out += "pathtype\t" + pathType + "\n";
    for (const Task& t : tasks) {
      out += "task\t" + t.folder + "\t" + t.name;
      for (const std::string& p : t.programs) out += "\t" + p;
      out += "\n";
    }
    for (const std::string& p : filters) out += "filter\t" + p + "\n";
    for (const std::string& p : removed) out += "removed\t" + p + "\n";
    return out;
  }
};

// What the remover makes of a script's output, as text to compare: each
// item, count or word on its own, or "refused: <why>".
using Reading = std::function<Lines(std::string_view output)>;

template <typename T>
Lines shown(const Result<T>& r, std::function<Lines(const T&)> items) {
  if (r.error) return {"refused: " + r.error.context()};
  return items(r.value);
}

Lines asIs(const Lines& v) { return v; }

Lines numbers(const std::vector<uint32_t>& v) {
  Lines out;
  for (uint32_t n : v) out.push_back(std::to_string(n));
  return out;
}

const Reading kCountedList = [](std::string_view out) { return shown<Lines>(readCountedList(out), asIs); };
const Reading kLinesNamingProduct = [](std::string_view out) {
  return shown<Lines>(readLinesNaming(out, profile::ProductName), asIs);
};
const Reading kCount = [](std::string_view out) {
  return shown<uint32_t>(readCount(out), [](uint32_t n) { return Lines{std::to_string(n)}; });
};
const Reading kDirtyOrClean = [](std::string_view out) {
  return shown<bool>(readDirtyOrClean(out), [](bool dirty) { return Lines{dirty ? "dirty" : "clean"}; });
};
Reading counts(size_t n) {
  return [n](std::string_view out) { return shown<std::vector<uint32_t>>(readCounts(out, n), numbers); };
}
// CleanPATH takes the rewrite's answer as one word.
const Reading kWord = [](std::string_view out) { return Lines{trimSpace(out)}; };
const Reading kNothing = [](std::string_view out) { return trimSpace(out).empty() ? Lines{} : Lines{std::string(out)}; };

struct ScriptCase {
  std::string name;  // also the case's folder
  std::string script;
  State before;
  Reading read;
  Lines reading;
  State after;
  bool doubleAnswers = true;  // a form the PowerShell double carries out
  // The one error PowerShell 7 on Linux may print that Windows would not:
  // the environment broadcast's. Empty: no error at all.
  std::string allowedError;
};

// gtest names a failed case by this.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// Paths and names with every character that could end a literal, start an
// expansion or split a command: ' " $ ` ; a typographic quote, non-ASCII.
const std::string kHostileDir = "C:\\Users\\o'brien \"x\" $env:TEMP `t; é 日本\\ZAM Proxy Manager";
const std::string kHostileTail = "C:\\Daten\\zam proxy manager\\$(Get-Date)’s cache ";
const std::string kProgramFiles = "C:\\Program Files\\ZAM Proxy Manager";

ScriptCase row(std::string name, std::string script, State before, Reading read, Lines reading, State after,
               bool doubleAnswers = true, std::string allowedError = {}) {
  return {std::move(name), std::move(script), std::move(before), std::move(read), std::move(reading),
          std::move(after), doubleAnswers, std::move(allowedError)};
}

std::vector<ScriptCase> cases() {
  std::vector<ScriptCase> c;
  const std::string remove = defenderRemoveScript();
  const std::string list = defenderListScript();
  const std::string count = defenderCountScript();
  const Lines mixed = {kProgramFiles, "D:\\Other", kHostileDir, "C:\\ZAM Proxy", kHostileTail, "E:\\Zuletzt"};
  const Lines others = {"D:\\Other", "C:\\ZAM Proxy", "E:\\Zuletzt"};
  const State none;
  State one;
  one.exclusions = {kProgramFiles};
  State several;
  several.exclusions = mixed;
  State kept;
  kept.exclusions = others;
  // Windows gives ExclusionPath as $null when there is none, a string array
  // (of one, too) otherwise.
  c.push_back(row("defender_remove_none", remove, none, kLinesNamingProduct, {}, none));
  c.push_back(row("defender_remove_one", remove, one, kLinesNamingProduct, {kProgramFiles}, none));
  c.push_back(row("defender_remove_several", remove, several, kLinesNamingProduct,
               {kProgramFiles, kHostileDir, trimSpace(kHostileTail)}, kept));
  c.push_back(row("defender_list_none", list, none, kCountedList, {}, none));
  c.push_back(row("defender_list_one", list, one, kCountedList, {kProgramFiles}, one));
  c.push_back(row("defender_list_several", list, several, kCountedList, {kProgramFiles, kHostileDir, kHostileTail},
               several));
  c.push_back(row("defender_count_none", count, none, kCount, {"0"}, none));
  c.push_back(row("defender_count_one", count, one, kCount, {"1"}, one));
  c.push_back(row("defender_count_several", count, several, kCount, {"3"}, several));

  // The machine-wide Path: none, empty, empty entries, references kept.
  State noPath;
  State emptyPath;
  emptyPath.path = "";
  State dirtyPath;
  dirtyPath.path = "%SystemRoot%\\system32;;" + kProgramFiles + ";%SystemRoot%;C:\\Tools\\o'brien $x `y é;" +
                   kHostileTail + ";;D:\\last;";
  State cleanedPath;
  cleanedPath.path = "%SystemRoot%\\system32;%SystemRoot%;C:\\Tools\\o'brien $x `y é;D:\\last";
  cleanedPath.pathType = "ExpandString";
  State onlyProduct;
  onlyProduct.path = kProgramFiles;
  State emptied;
  emptied.path = "";
  emptied.pathType = "ExpandString";
  State untouched;
  untouched.path = "%SystemRoot%\\system32;;C:\\Tools";
  // The broadcast compiles and binds its seven arguments; only the call into
  // user32.dll, which Linux lacks, fails.
  const std::string broadcast = "Exception calling \"SendMessageTimeout\" with \"7\" argument(s)";
  for (const auto& [tag, state] : std::vector<std::pair<std::string, State>>{
           {"none", noPath}, {"empty", emptyPath}, {"clean", untouched}}) {
    c.push_back(row("path_list_" + tag, pathListScript(), state, kCountedList, {}, state));
    c.push_back(row("path_probe_" + tag, pathProbeScript(), state, kDirtyOrClean, {"clean"}, state));
    c.push_back(row("path_clean_" + tag, pathCleanScript(), state, kWord, {"not_present"}, state));
  }
  c.push_back(row("path_list_dirty", pathListScript(), dirtyPath, kCountedList, {kProgramFiles, kHostileTail},
               dirtyPath));
  c.push_back(row("path_probe_dirty", pathProbeScript(), dirtyPath, kDirtyOrClean, {"dirty"}, dirtyPath));
  c.push_back(row("path_clean_dirty", pathCleanScript(), dirtyPath, kWord, {"removed"}, cleanedPath, true, broadcast));
  c.push_back(row("path_clean_only_product", pathCleanScript(), onlyProduct, kWord, {"removed"}, emptied, true,
               broadcast));

  // Scheduled tasks: one in the root folder, one with several actions, a
  // program in quotes or through %ProgramFies%, names with wildcard
  // characters and quotes, and tasks of others that stay.
  State tasks;
  tasks.tasks = {
      {"\\", "ZAM Proxy Manager Update", {"\"C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe\""}},
      {"\\Vendor\\", "Other", {"C:\\Other\\proxy.exe"}},
      {"\\ZAM Proxy Manager\\", "Updater [beta] o'brien $x", {"cmd.exe", "%ProgramFiles%\\ZAM Proxy Manager\\proxy.exe"}},
      {"\\", "Backup é", {"C:\\Windows\\system32\\robocopy.exe", "C:\\Tools\\zip.exe"}},
      // Its name fits the product task's name read as a wildcard pattern.
      {"\\ZAM Proxy Manager\\", "Updater b o'brien $x", {"C:\\Other\\update.exe"}},
  };
  State tasksKept;
  tasksKept.tasks = {tasks.tasks[1], tasks.tasks[3], tasks.tasks[4]};
  State noTasks;
  c.push_back(row("tasks_list_none", taskListScript(), noTasks, kCountedList, {}, noTasks));
  c.push_back(row("tasks_list", taskListScript(), tasks, kCountedList,
               {"\\ZAM Proxy Manager Update", "\\ZAM Proxy Manager\\Updater [beta] o'brien $x"}, tasks));
  c.push_back(row("tasks_unregister_none", taskUnregisterScript(), noTasks, kNothing, {}, noTasks));
  c.push_back(row("tasks_unregister", taskUnregisterScript(), tasks, kNothing, {}, tasksKept));

  // Firewall rules: application filters of the product's programs, in any
  // case, beside Any, System and others'.
  const Lines programs = firewallPrograms();
  State filters;
  filters.filters = {"Any", programs[0], "System", "c:\\program files\\zam proxy manager\\PROXY.EXE", programs[0],
                     "C:\\Other\\proxy.exe", programs[3]};
  State noFilters;
  c.push_back(row("firewall_count", firewallCountScript(programs), filters, counts(programs.size()),
               {"2", "1", "0", "1"}, filters));
  c.push_back(row("firewall_count_none", firewallCountScript(programs), noFilters, counts(programs.size()),
               {"0", "0", "0", "0"}, noFilters));
  // The list is built for any program paths: hostile ones are read back.
  const Lines hostile = {kHostileDir + "\\proxy.exe", kHostileTail + "\\proxymgr.exe", "C:\\it’s\\proxy.exe"};
  State hostileFilters;
  hostileFilters.filters = {hostile[2], hostile[0], hostile[2], "C:\\its\\proxy.exe"};
  c.push_back(row("firewall_count_hostile", firewallCountScript(hostile), hostileFilters, counts(hostile.size()),
               {"1", "0", "2"}, hostileFilters, false));

  // Stage 4's fallback: the one tree, as the literal reads back (a real
  // folder for the double: no '"', which Windows names cannot hold).
  const Lines trees = {"C:\\zam-ps-cases\\ZAM Proxy Manager", "C:\\zam-ps-cases\\o'brien $env:TEMP `t; é 日本",
                       "C:\\zam-ps-cases\\it’s ‘ZAM’ ‚low‛ $(x)"};
  for (size_t i = 0; i < trees.size(); ++i) {
    State after;
    after.removed = {trees[i]};
    c.push_back(row("fallback_" + std::to_string(i), fallbackScript(trees[i]), none, kNothing, {}, after));
  }
  return c;
}

std::string casesDir() {
  const char* dir = std::getenv("ZAM_SCRIPT_CASES");
  return dir ? dir : "";
}

std::string caseFile(const ScriptCase& c, std::string_view file) {
  return casesDir() + "\\" + c.name + "\\" + std::string(file);
}

// --- The double's side: its stores and the prefix's machine Path --------

void setDoubleState(const test::PowerShellDouble& ps, const State& s) {
  std::string exclusions;
  for (const std::string& p : s.exclusions) exclusions += p + "\r\n";
  std::string tasks;
  for (const Task& t : s.tasks) {
    tasks += t.folder + "\t" + t.name;
    for (const std::string& p : t.programs) tasks += "\t" + p;
    tasks += "\r\n";
  }
  std::string rules;
  int i = 0;
  for (const std::string& p : s.filters) rules += "rule " + std::to_string(i++) + "\t" + p + "\r\n";
  ASSERT_TRUE(test::writeFile(ps.storeDir() + "\\" + std::string(test::kExclusionsFile), exclusions));
  ASSERT_TRUE(test::writeFile(ps.storeDir() + "\\" + std::string(test::kTasksFile), tasks));
  ASSERT_TRUE(test::writeFile(ps.storeDir() + "\\" + std::string(test::kFirewallRulesFile), rules));
  // REG_SZ before, so that a rewrite shows in the type it sets.
  if (s.path) {
    test::writePath(test::RegValue{REG_SZ, *s.path});
  } else {
    test::writePath(std::nullopt);
  }
}

Lines storeLines(const test::PowerShellDouble& ps, std::string_view file) {
  Lines out;
  for (std::string& line : split(test::readFile(ps.storeDir() + "\\" + std::string(file)).value_or(""), '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

State doubleState(const test::PowerShellDouble& ps, const std::vector<std::string>& trees) {
  State s;
  s.exclusions = storeLines(ps, test::kExclusionsFile);
  for (const std::string& line : storeLines(ps, test::kTasksFile)) {
    Lines f = split(line, '\t');
    s.tasks.push_back({f[0], f[1], Lines(f.begin() + 2, f.end())});
  }
  for (const std::string& line : storeLines(ps, test::kFirewallRulesFile)) {
    s.filters.push_back(line.substr(line.find('\t') + 1));
  }
  if (std::optional<test::RegValue> path = test::readPath()) {
    s.path = path->text;
    if (path->type == REG_EXPAND_SZ) s.pathType = "ExpandString";
  }
  for (const std::string& tree : trees) {
    if (!test::exists(tree)) s.removed.push_back(tree);
  }
  return s;
}

TEST(Write, EveryCaseAndTheDoublesAnswers) {
  ASSERT_FALSE(casesDir().empty()) << "ZAM_SCRIPT_CASES names no folder";
  test::PowerShellDouble ps;
  test::SavedPath savedPath;
  for (const ScriptCase& c : cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::makeDirs(casesDir() + "\\" + c.name));
    ASSERT_TRUE(test::writeFile(caseFile(c, "script.ps1"), c.script));
    ASSERT_TRUE(test::writeFile(caseFile(c, "state.txt"), c.before.text()));
    if (!c.doubleAnswers) continue;

    setDoubleState(ps, c.before);
    Lines trees = c.after.removed;
    for (const std::string& tree : trees) ASSERT_TRUE(test::makeFile(tree + "\\sub\\file.txt"));
    Result<std::string> run = win::runPowerShellOutput(c.script, 60);
    std::string status = "0";
    if (run.error.kind() == Error::Kind::ExitStatus) {
      status = std::to_string(run.error.code());
    } else {
      ASSERT_FALSE(run.error) << win::errorText(run.error);
    }
    ASSERT_TRUE(test::writeFile(caseFile(c, "double.out"), run.value));
    ASSERT_TRUE(test::writeFile(caseFile(c, "double.status"), status));
    ASSERT_TRUE(test::writeFile(caseFile(c, "double.state"), doubleState(ps, trees).text()));
    for (const std::string& tree : trees) test::removeAll(tree);
  }
  test::removeAll("C:\\zam-ps-cases");
}

class Check : public ::testing::TestWithParam<ScriptCase> {};

std::string pwshFile(const ScriptCase& c, std::string_view what) {
  std::optional<std::string> text = test::readFile(caseFile(c, what));
  EXPECT_TRUE(text.has_value()) << "PowerShell left no " << what << " for " << c.name;
  return text.value_or("");
}

TEST_P(Check, PowerShellParsesRunsAndAgrees) {
  const ScriptCase& c = GetParam();
  ASSERT_EQ(test::readFile(caseFile(c, "script.ps1")), c.script) << "the script the first pass wrote";
  EXPECT_EQ(pwshFile(c, "pwsh.parse"), "") << "PowerShell's parser on:\n" << c.script;
  EXPECT_EQ(pwshFile(c, "pwsh.flaws"), "") << "Windows PowerShell 5.1 lacks this, in:\n" << c.script;

  const std::string out = pwshFile(c, "pwsh.out");
  const std::string errors = pwshFile(c, "pwsh.errors");
  EXPECT_EQ(pwshFile(c, "pwsh.status"), "0") << errors;
  if (c.allowedError.empty()) {
    EXPECT_EQ(errors, "") << c.script;
  } else {
    for (const std::string& line : split(errors, '\n')) {
      if (!line.empty()) {
        EXPECT_TRUE(contains(line, c.allowedError)) << line;
      }
    }
  }
  EXPECT_EQ(c.read(out), c.reading) << "PowerShell printed:\n" << out;
  EXPECT_EQ(pwshFile(c, "pwsh.state"), c.after.text());

  if (!c.doubleAnswers) return;
  // The double stands in for PowerShell under Wine: it must answer as
  // PowerShell does, byte for byte, and leave the same state.
  EXPECT_EQ(pwshFile(c, "double.out"), out) << "the double's answer differs from PowerShell's";
  EXPECT_EQ(pwshFile(c, "double.status"), pwshFile(c, "pwsh.status"));
  EXPECT_EQ(pwshFile(c, "double.state"), c.after.text()) << "the double left another state";
}

INSTANTIATE_TEST_SUITE_P(Scripts, Check, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<ScriptCase>& p) { return p.param.name; });

// ------------------------------------------------------------ restore.ps1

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
