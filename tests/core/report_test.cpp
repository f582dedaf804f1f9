// The report's JSON: every string escaped as JSON requires, the fields a
// fleet's tooling reads, and the names of kinds and outcomes.

#include "core/report.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/timefmt.h"
#include "core/winpath.h"

namespace zam {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsTheRest) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"C:\\Program Files\\ZAM", "\"C:\\\\Program Files\\\\ZAM\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\nb\r\tc\b\f", "\"a\\nb\\r\\tc\\b\\f\""},
      {std::string("nul\0x\x01\x1f", 7), "\"nul\\u0000x\\u0001\\u001f\""},
      {"\x7f", "\"\x7f\""},                                  // DEL needs no escape
      {"Z\xC3\xBCrich \xE6\x97\xA5\xF0\x9F\x98\x80", "\"Z\xC3\xBCrich \xE6\x97\xA5\xF0\x9F\x98\x80\""},
      {"/", "\"/\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},         // never invalid UTF-8 out
      {"cut \xE6\x97", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"lone \xED\xA0\x80\xED\xBF\xBF", "\"lone \\ud800\\udfff\""},  // unpaired surrogates (WTF-8)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(jsonString(c.text), c.json);
  }
}

TEST(FormatReport, HoldsEveryFieldWithActionsAndChecks) {
  // Every field is set so that the expected text fixes the whole key order; restart_pending is
  // written after undo even though it is set earlier here.
  RunReport r;
  r.toolVersion = "1.3.0+414ed9f";
  r.computer = "WS-0412";
  r.computerDns = "ws-0412.corp.example.com";
  r.account = "CORP\\admin-j\xC3\xB6rg";
  r.accountSid = "S-1-5-21-1004336348-1177238915-682003330-1104";
  r.mode = "remove";
  r.verdict = "incomplete";
  // Numbers such as exit_status, restart_pending and stage are written unquoted.
  r.exitStatus = 3010;
  r.restartPending = 3;
  r.started = "2026-12-16T08:30:41Z";
  r.finished = "2026-12-16T08:30:52Z";
  r.log = "C:\\Temp\\z.log";
  r.undo = "C:\\ProgramData\\ZAM Proxy Manager Removal\\20261216T083041Z";
  r.checks = {{"No ZAM Proxy Manager services", true}, {"Install folders removed", false}};
  // Actions keep their given order and are not sorted by stage. The fifth field goes under "error"
  // for the failed action and under "reason" for the skipped one; the done action, whose text is
  // empty, gets neither key.
  r.actions = {
      {1, ActionKind::Process, "C:\\Program Files\\ZAM Proxy Manager\\proxy.exe", Outcome::Done, ""},
      {4, ActionKind::File, "C:\\x\\held.log", Outcome::Failed, "The process cannot access the file."},
      {3, ActionKind::CachedPackage, "D:\\x.msi", Outcome::Skipped, "outside the Installer cache"},
  };
  // Quotes and backslashes inside the needs_you texts are escaped like any other string.
  r.needsYou = {{"Defender exclusion C:\\ZAM set by policy", "remove it from the policy"},
                {"a link in C:\\ZAM could not be removed", "remove it by hand: C:\\ZAM\\\"link\""}};
  EXPECT_EQ(formatReport(r),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"tool_version\": \"1.3.0+414ed9f\",\n"
            "  \"computer\": \"WS-0412\",\n"
            "  \"computer_dns\": \"ws-0412.corp.example.com\",\n"
            "  \"account\": \"CORP\\\\admin-j\xC3\xB6rg\",\n"
            "  \"account_sid\": \"S-1-5-21-1004336348-1177238915-682003330-1104\",\n"
            "  \"mode\": \"remove\",\n"
            "  \"verdict\": \"incomplete\",\n"
            "  \"exit_status\": 3010,\n"
            "  \"started\": \"2026-12-16T08:30:41Z\",\n"
            "  \"finished\": \"2026-12-16T08:30:52Z\",\n"
            "  \"log\": \"C:\\\\Temp\\\\z.log\",\n"
            "  \"undo\": \"C:\\\\ProgramData\\\\ZAM Proxy Manager Removal\\\\20261216T083041Z\",\n"
            "  \"restart_pending\": 3,\n"
            "  \"checks\": [\n"
            "    {\"text\": \"No ZAM Proxy Manager services\", \"ok\": true},\n"
            "    {\"text\": \"Install folders removed\", \"ok\": false}\n"
            "  ],\n"
            "  \"actions\": [\n"
            "    {\"stage\": 1, \"kind\": \"process\", \"target\": \"C:\\\\Program Files\\\\ZAM Proxy "
            "Manager\\\\proxy.exe\", \"outcome\": \"done\"},\n"
            "    {\"stage\": 4, \"kind\": \"file\", \"target\": \"C:\\\\x\\\\held.log\", \"outcome\": \"failed\", "
            "\"error\": \"The process cannot access the file.\"},\n"
            "    {\"stage\": 3, \"kind\": \"cached_package\", \"target\": \"D:\\\\x.msi\", \"outcome\": "
            "\"skipped\", \"reason\": \"outside the Installer cache\"}\n"
            "  ],\n"
            "  \"needs_you\": [\n"
            "    {\"trace\": \"Defender exclusion C:\\\\ZAM set by policy\", "
            "\"action\": \"remove it from the policy\"},\n"
            "    {\"trace\": \"a link in C:\\\\ZAM could not be removed\", \"action\": \"remove it by hand: "
            "C:\\\\ZAM\\\\\\\"link\\\"\"}\n"
            "  ]\n"
            "}\n");
}

TEST(FormatReport, EmptyListsAndMissingPathsAreValidJson) {
  RunReport r;
  r.mode = "check";
  r.verdict = "clean";
  // With no log path but a log error, log is null and log_error follows it directly.
  r.logError = "C:\\x\\z.log: Path not found.";
  // The JSON is searched for fragments rather than compared whole, so fields not set here, such as
  // exit_status, are left unchecked.
  std::string json = formatReport(r);
  EXPECT_NE(json.find("\"log\": null,\n  \"log_error\": \"C:\\\\x\\\\z.log: Path not found.\",\n"), std::string::npos)
      << json;
  EXPECT_NE(json.find("\"undo\": null,\n  \"restart_pending\": 0,\n"), std::string::npos) << json;
  // A machine or account that could not be named is null, never "".
  EXPECT_NE(json.find("\"computer\": null,\n  \"computer_dns\": null,\n"
                      "  \"account\": null,\n  \"account_sid\": null,\n"),
            std::string::npos)
      << json;
  // Empty lists are written as [] on one line, and needs_you is the last field before the closing
  // brace.
  EXPECT_NE(json.find("\"checks\": [],\n  \"actions\": [],\n  \"needs_you\": []\n}"), std::string::npos) << json;
}

TEST(ActionNames, EveryKindAndOutcomeHasItsReportNameAndPreviewLine) {
  EXPECT_EQ(kindName(ActionKind::RegistryValue), "registry_value");
  EXPECT_EQ(kindName(ActionKind::DefenderExclusion), "defender_exclusion");
  EXPECT_EQ(kindName(ActionKind::CachedPackage), "cached_package");
  EXPECT_EQ(outcomeName(Outcome::Would), "would");
  EXPECT_EQ(outcomeName(Outcome::Skipped), "skipped");
  // previewLine takes a kind, a target and a description. The process line uses the description,
  // the other lines use the target after a verb for the kind, and a file gets no noun.
  EXPECT_EQ(previewLine({ActionKind::Process, "C:\\p\\proxy.exe", "PID 512 (proxy.exe) C:\\p\\proxy.exe"}),
            "would end PID 512 (proxy.exe) C:\\p\\proxy.exe");
  EXPECT_EQ(previewLine({ActionKind::Service, "ZAM$office", ""}), "would delete service ZAM$office");
  EXPECT_EQ(previewLine({ActionKind::RegistryKey, "HKLM\\SOFTWARE\\ZAM Proxy Manager", ""}),
            "would delete key HKLM\\SOFTWARE\\ZAM Proxy Manager");
  EXPECT_EQ(previewLine({ActionKind::File, "C:\\x\\ZAM Proxy Manager.lnk", ""}),
            "would delete C:\\x\\ZAM Proxy Manager.lnk");
}

TEST(IsAbsolutePath, OnlyPathsThatNeedNoCurrentFolderOrDrive) {
  for (const char* yes : {"C:\\", "c:/x", "Z:\\a\\b", "\\\\server\\share", "\\\\?\\C:\\x", "\\\\.\\pipe\\x"}) {
    EXPECT_TRUE(isAbsolutePath(yes)) << yes;
  }
  // Refused: drive-relative forms like C: and C:x, rooted paths without a drive, a bare or empty
  // UNC prefix, and a digit in place of the drive letter.
  for (const char* no : {"", "x", ".", "..\\x", "C:", "C:x", "\\x", "/x", "\\\\", "\\\\\\x", "1:\\x", "Temp"}) {
    EXPECT_FALSE(isAbsolutePath(no)) << no;
  }
}

TEST(FormatCompactUtc, SortsAsTimeAndIsAFileName) {
  LocalTime t;
  t.year = 2026, t.month = 2, t.day = 3, t.hour = 4, t.minute = 5, t.second = 6;
  // Each field is zero-padded to a fixed width and there are no colons, so the strings sort in
  // time order and can serve as a file name.
  EXPECT_EQ(formatCompactUtc(t), "20260203T040506Z");
}

}  // namespace
}  // namespace zam
