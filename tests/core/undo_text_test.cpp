/*
 * Tests the text the undo data turns into. It covers quoting a string as a PowerShell
 * single-quoted literal, gathering RestoreData from action records and attempted targets with
 * collectRestoreData, and rendering it with restoreScript. It also covers the list
 * deletedFilesText writes. The restoreScript checks only look for whole lines or exact blocks in
 * the output, so they hold wherever those blocks sit in the script.
 */
#include "core/undo_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/powershell.h"
#include "core/text.h"

namespace zam {
namespace {

TEST(PowerShellLiteral, EveryKindOfSingleQuoteIsDoubled) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Dollar signs, backticks and double quotes stay as they are, because a single-quoted literal
  // does not expand them. In the fifth case, each of the four multi-byte characters is doubled the
  // same way as the ASCII quote. The two multi-byte characters in the last case are left single.
  const Case cases[] = {
      {"", "''"},
      {"C:\\Program Files\\X", "'C:\\Program Files\\X'"},
      {"it's", "'it''s'"},
      {"$(Remove-Item C:\\) `n \"x\"", "'$(Remove-Item C:\\) `n \"x\"'"},
      {"a\xE2\x80\x98" "b\xE2\x80\x99" "c\xE2\x80\x9A" "d\xE2\x80\x9B",
       "'a\xE2\x80\x98\xE2\x80\x98" "b\xE2\x80\x99\xE2\x80\x99" "c\xE2\x80\x9A\xE2\x80\x9A"
       "d\xE2\x80\x9B\xE2\x80\x9B'"},
      {"\xE2\x80\x9C\"\xE2\x80\x9D", "'\xE2\x80\x9C\"\xE2\x80\x9D'"},  // double quotes do not end it
  };
  // An empty input still gives a pair of quotes, so the script never gets an empty token.
  for (const Case& c : cases) EXPECT_EQ(powerShellLiteral(c.in), c.out) << c.in;
}

TEST(RestoreData, TheDoneActionsOfTheKindsItNamesEachOnce) {
  // Only Done records count. Failed C:\B, Would C:\B\bin and Skipped ZAM$1 are dropped, and the
  // second Done C:\A shows up once. The RegistryKey and Folder records go into none of the six
  // lists checked below.
  std::vector<ActionRecord> actions = {
      {5, ActionKind::DefenderExclusion, "C:\\A", Outcome::Done, ""},
      {5, ActionKind::DefenderExclusion, "C:\\B", Outcome::Failed, "no"},
      {5, ActionKind::DefenderExclusion, "C:\\A", Outcome::Done, ""},
      {6, ActionKind::PathEntry, "C:\\A\\bin", Outcome::Done, ""},
      {6, ActionKind::PathEntry, "C:\\B\\bin", Outcome::Would, ""},
      {1, ActionKind::Process, "C:\\A\\proxy.exe", Outcome::Done, ""},
      {2, ActionKind::Service, "ZAMSvc", Outcome::Done, ""},
      {2, ActionKind::Service, "ZAM$1", Outcome::Skipped, "kept"},
      {7, ActionKind::ScheduledTask, "\\ZAM\\Updater", Outcome::Done, ""},
      {7, ActionKind::FirewallRule, "C:\\A\\proxy.exe", Outcome::Done, ""},
      {8, ActionKind::RegistryKey, "HKLM\\SOFTWARE\\A", Outcome::Done, ""},
      {4, ActionKind::Folder, "C:\\A", Outcome::Done, ""},
  };
  RestoreData data;
  // Fills data in place, through the reference it is given.
  collectRestoreData(actions, data);
  EXPECT_EQ(data.defenderExclusions, std::vector<std::string>{"C:\\A"});
  EXPECT_EQ(data.pathEntries, std::vector<std::string>{"C:\\A\\bin"});
  EXPECT_EQ(data.endedProcesses, std::vector<std::string>{"C:\\A\\proxy.exe"});
  EXPECT_EQ(data.deletedServices, std::vector<std::string>{"ZAMSvc"});
  EXPECT_EQ(data.scheduledTasks, std::vector<std::string>{"\\ZAM\\Updater"});
  EXPECT_EQ(data.firewallRules, std::vector<std::string>{"C:\\A\\proxy.exe"});
}

// Splits on LF and strips one trailing CR from each piece, so CRLF text compares line by line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out = split(text, '\n');
  for (std::string& line : out) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  return out;
}

// True only when a whole line equals the text; a substring of a line does not count.
bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : lines(text)) {
    if (l == line) return true;
  }
  return false;
}

TEST(RestoreScript, Utf8WithByteOrderMarkAndCrlfOnly) {
  RestoreData data;
  data.runStamp = "20250131T140509Z";
  data.runAccount = "S-1-5-21-1-2-3-1001";
  std::string script = restoreScript(data);
  // The script starts with the UTF-8 byte order mark.
  ASSERT_EQ(script.substr(0, 3), "\xEF\xBB\xBF");
  // Every LF must follow a CR. The at > 0 assertion keeps script[at - 1] in range when LF is the
  // first byte.
  for (size_t at = script.find('\n'); at != std::string::npos; at = script.find('\n', at + 1)) {
    ASSERT_GT(at, 0u);
    ASSERT_EQ(script[at - 1], '\r') << "a line feed without CR at " << at;
  }
  EXPECT_TRUE(contains(script, "(run 20250131T140509Z)"));
  EXPECT_TRUE(hasLine(script, "$runAccount = 'S-1-5-21-1-2-3-1001'"));
  EXPECT_TRUE(hasLine(script, "#Requires -RunAsAdministrator"));
  // Nothing taken: every list empty, the registry still imported.
  for (const char* name : {"defenderExclusions", "pathEntries", "endedProcesses", "deletedServices",
                           "scheduledTasks", "firewallRules"}) {
    // Builds "$name = @(" then a line with only ")", which is the exact text an empty list renders
    // as.
    std::string empty = "$";
    empty.append(name).append(" = @(\r\n)\r\n");
    EXPECT_TRUE(contains(script, empty)) << name;
  }
  // The registry import line is written even when every list is empty.
  EXPECT_TRUE(hasLine(script, "  & $regExe import $undoFile"));
}

TEST(RestoreScript, EveryRecordedTextStandsAsALiteral) {
  // Texts from the machine: none may end its literal or be run.
  RestoreData data;
  data.runAccount = "S-1-5-18";
  data.defenderExclusions = {"C:\\it's here", "C:\\$(Stop-Computer)"};
  data.pathEntries = {"C:\\a\xE2\x80\x99" "b;%SystemRoot%"};
  data.endedProcesses = {"C:\\P\\proxy.exe"};
  data.deletedServices = {"ZAM$tunnel"};
  data.scheduledTasks = {"\\ZAM Proxy Manager\\Up'dater"};
  data.firewallRules = {"C:\\P\\proxymgr.exe"};
  std::string script = restoreScript(data);
  // Each entry sits on its own line, indented two spaces, with its quotes doubled and its $, % and
  // ; left as they are. The six lists always come in this order.
  const std::string expected =
      "$defenderExclusions = @(\r\n"
      "  'C:\\it''s here'\r\n"
      "  'C:\\$(Stop-Computer)'\r\n"
      ")\r\n"
      "$pathEntries = @(\r\n"
      "  'C:\\a\xE2\x80\x99\xE2\x80\x99" "b;%SystemRoot%'\r\n"
      ")\r\n"
      "$endedProcesses = @(\r\n"
      "  'C:\\P\\proxy.exe'\r\n"
      ")\r\n"
      "$deletedServices = @(\r\n"
      "  'ZAM$tunnel'\r\n"
      ")\r\n"
      "$scheduledTasks = @(\r\n"
      "  '\\ZAM Proxy Manager\\Up''dater'\r\n"
      ")\r\n"
      "$firewallRules = @(\r\n"
      "  'C:\\P\\proxymgr.exe'\r\n"
      ")\r\n";
  EXPECT_TRUE(contains(script, expected)) << script;
  // The data comes before the code that uses it, once.
  EXPECT_LT(script.find(expected), script.find("foreach ($path in $defenderExclusions)"));
  // find and rfind agree only when the definition appears exactly once.
  EXPECT_EQ(script.find("$defenderExclusions = @("), script.rfind("$defenderExclusions = @("));
}

TEST(DeletedFilesText, DeletedThenScheduledOnePathALine) {
  // The arguments are the run stamp, the deleted paths and the paths scheduled for deletion at
  // restart. The output has a BOM, comment lines naming the run stamp, and one bracketed heading
  // per section. A blank line separates the sections, and every line ends in CRLF.
  EXPECT_EQ(deletedFilesText("20250131T140509Z", {"C:\\P\\a.exe", "C:\\P", "C:\\P\\x\xED\xA0\x80"}, {"C:\\P\\held.dll"}),
            "\xEF\xBB\xBF"
            "# Files and folders the forced removal of ZAM Proxy Manager (run 20250131T140509Z) deleted.\r\n"
            "# They are not kept: reinstall the product, or take them from a backup.\r\n"
            "\r\n"
            "[deleted]\r\n"
            "C:\\P\\a.exe\r\n"
            "C:\\P\r\n"
            "C:\\P\\x\\uD800\r\n"  // an unpaired surrogate, as the log shows it
            "\r\n"
            "[scheduled for deletion at the next restart]\r\n"
            "C:\\P\\held.dll\r\n");
  // A delete started and not ended: under a heading of its own, after the rest.
  EXPECT_TRUE(deletedFilesText("20250131T140509Z", {}, {}, {"C:\\P", "C:\\Users\\a\\Desktop\\ZAM.lnk"})
                  .ends_with("[scheduled for deletion at the next restart]\r\n"
                             "\r\n"
                             "[being deleted when the run stopped: gone in whole or in part, with everything below it]\r\n"
                             "C:\\P\r\n"
                             "C:\\Users\\a\\Desktop\\ZAM.lnk\r\n"));
}

// Recorded before their removal: listed after the confirmed ones, marked,
// and only until an action done names them.
TEST(RestoreScript, AttemptedItemsAreMarkedUntilConfirmed) {
  const std::vector<ActionRecord> actions = {
      {5, ActionKind::DefenderExclusion, "C:\\A", Outcome::Done, ""},
      {5, ActionKind::DefenderExclusion, "C:\\B", Outcome::Failed, "could not check"},
  };
  const std::vector<Target> attempted = {
      {ActionKind::DefenderExclusion, "C:\\A", {}}, {ActionKind::DefenderExclusion, "C:\\B", {}},
      {ActionKind::PathEntry, "C:\\A\\bin", {}},  {ActionKind::PathEntry, "C:\\A\\bin", {}},
      {ActionKind::Folder, "C:\\A", {}},
  };
  RestoreData data;
  // C:\A is Done, so it goes only to the confirmed list. C:\B failed but was attempted, so it goes
  // to defenderAttempted. The PathEntry attempted twice appears once. The attempted Folder adds
  // nothing to the lists checked.
  collectRestoreData(actions, data, attempted);
  EXPECT_EQ(data.defenderExclusions, std::vector<std::string>{"C:\\A"});
  EXPECT_EQ(data.defenderAttempted, std::vector<std::string>{"C:\\B"});
  EXPECT_EQ(data.pathAttempted, std::vector<std::string>{"C:\\A\\bin"});
  // Attempted entries follow the confirmed ones in the same list, each with a trailing "#
  // attempted, not confirmed removed" comment.
  EXPECT_TRUE(contains(restoreScript(data),
                       "$defenderExclusions = @(\r\n"
                       "  'C:\\A'\r\n"
                       "  'C:\\B'  # attempted, not confirmed removed\r\n"
                       ")\r\n"
                       "$pathEntries = @(\r\n"
                       "  'C:\\A\\bin'  # attempted, not confirmed removed\r\n"
                       ")\r\n"));
}

}  // namespace
}  // namespace zam
