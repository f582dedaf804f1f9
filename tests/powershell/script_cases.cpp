// Every script the remover sends, as its stages build it, run by PowerShell
// itself (tests/powershell/run.sh). Two passes of this program around one
// run of pwsh:
//
//   Write.* writes each case's script and state into its folder below
//           ZAM_SCRIPT_CASES, and, for the forms the PowerShell double
//           answers, runs the double (powershell.exe under Wine) on the same
//           state and keeps what it answered and left (double.*), and
//           restore_cases.cpp writes restore.ps1 cases;
//   Check.* reads what PowerShell made of each (pwsh.*, from run_cases.ps1)
//           with the remover's own readers (core/script_answer.h) and holds
//           it to the case: no parse error, nothing Windows PowerShell 5.1
//           lacks, the reading, the state after, and the double's answer
//           (and Restore.*, restore_cases.cpp, the restore.ps1 cases).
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
#include "script_cases.h"
#include "stages/defender.h"
#include "stages/files.h"
#include "stages/firewall_tasks.h"
#include "stages/system_path.h"
#include "win/error.h"
#include "win/runner.h"
#include "win/winapi.h"

namespace zam {
namespace {

using test::casesDir;
using test::kHostileDir;
using test::kHostileTail;
using test::kProgramFiles;
using test::Lines;
using test::State;
using test::Task;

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

}  // namespace
}  // namespace zam
