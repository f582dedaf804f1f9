// The run log: console lines, the time-stamped file, headings and the
// failed mark, including when the file cannot be written.

#include <gtest/gtest.h>

#include <regex>

#include "capture.h"
#include "core/json.h"
#include "sink/logger.h"
#include "sink/report.h"
#include "win/files.h"

namespace zam {
namespace {

using test::readFile;
using test::ScratchDir;
using test::StdoutCapture;

// Replaces each "[HH:MM:SS] " time stamp by "[T] " so lines compare exactly.
std::string withoutTimes(const std::string& text) {
  // With the multiline flag, ^ matches at the start of every line, so each stamp is replaced, not
  // just the first: "[14:00:33] a\n[14:00:34] b" becomes "[T] a\n[T] b".
  return std::regex_replace(text, std::regex(R"(^\[\d\d:\d\d:\d\d\] )", std::regex::multiline), "[T] ");
}

TEST(Logger, WritesConsoleAndFileInTheirFormats) {
  ScratchDir dir;
  std::string path = dir / "run.log";
  StdoutCapture out;
  Logger l(path);
  l.Head("1/9 Kill processes");
  l.Log("Killing PID 42 (proxy.exe) -> C:\\x\\proxy.exe");
  l.Log("");
  l.Log("100% %s %d \\n stays");
  l.Log("two\nlines");
  l.Log("non-ASCII: Zürich Σ 日本");
  l.Check(true, "fine");

  // On the console a heading gets a blank line before it and square brackets, and each logged line
  // is indented by two spaces. An embedded line feed prints as the two characters backslash and n,
  // so one Log call stays one line. Printf-like sequences print as they are.
  EXPECT_EQ(out.text(),
            "\n[1/9 Kill processes]\n"
            "  Killing PID 42 (proxy.exe) -> C:\\x\\proxy.exe\n"
            "  \n"
            "  100% %s %d \\n stays\n"
            "  two\\nlines\n"
            "  non-ASCII: Zürich Σ 日本\n"
            "  [OK] fine\n");

  std::string file = readFile(path).value_or("");
  std::smatch header;
  // The file opens with one header line stamped in ISO 8601 form, ending in Z or a ±hh:mm offset.
  // The match length is used below to cut that line off.
  ASSERT_TRUE(std::regex_search(file, header,
                                std::regex(R"(^== force uninstall \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) ==\n)")))
      << file;
  // In the file, a heading follows a blank line and is wrapped in "== ==", and every logged line,
  // blank ones included, carries a time stamp.
  EXPECT_EQ(withoutTimes(file.substr(header.length())),
            "\n== 1/9 Kill processes ==\n"
            "[T] Killing PID 42 (proxy.exe) -> C:\\x\\proxy.exe\n"
            "[T] \n"
            "[T] 100% %s %d \\n stays\n"
            "[T] two\\nlines\n"
            "[T] non-ASCII: Zürich Σ 日本\n"
            "[T] [OK] fine\n");
  EXPECT_EQ(file.find('\r'), std::string::npos) << "line feeds only";
}

// The summary's lines reach the log file time-stamped, but not the console,
// which shows the summary in its own layout.
TEST(Logger, FileOnlyLinesGoToTheFileAlone) {
  ScratchDir dir;
  std::string path = dir / "run.log";
  StdoutCapture out;
  Logger l(path);
  l.Log("deleted C:\\x");
  l.LogFileOnly("INCOMPLETE - reboot and run this tool again.");
  l.LogFileOnly("Exit status: 3010 (restart required)");

  EXPECT_EQ(out.text(), "  deleted C:\\x\n");
  std::string file = readFile(path).value_or("");
  // Skipping up to and including the first line feed drops the header. No heading was logged here,
  // so the time-stamped lines follow it directly.
  EXPECT_EQ(withoutTimes(file.substr(file.find('\n') + 1)),
            "[T] deleted C:\\x\n"
            "[T] INCOMPLETE - reboot and run this tool again.\n"
            "[T] Exit status: 3010 (restart required)\n");
}

// Text from outside (a name, a value, a child's output) inside our own
// messages: on the console, in the log and in the report it stays on its
// one line and reads the same in all three.
TEST(Logger, OutsideTextStaysOnItsLineEverywhere) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"a DisplayName forging a check line", "ZAM\r\n[14:00:33]   [OK] No ZAM Proxy Manager in Programs and Features",
       "ZAM\\r\\n[14:00:33]   [OK] No ZAM Proxy Manager in Programs and Features"},
      {"a key name with a terminal escape", "ZAM \x1b[31mred\x1b[0m", "ZAM \\x1b[31mred\\x1b[0m"},
      {"a child's output with DEL, C1 and separators", "out\x7f\xC2\x9B" "2J\xE2\x80\xA8x\xE2\x80\xA9",
       "out\\x7f\\u009B2J\\u2028x\\u2029"},
      {"a key name with an unpaired surrogate", "ZAM lone key \xED\xA0\x80 x", "ZAM lone key \\uD800 x"},
      {"a file name with a tab and a NUL", std::string("a\tb\0c", 5), "a\\tb\\x00c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    StdoutCapture out;
    Logger l(dir / "run.log");
    l.Head("h " + c.text);
    l.Log("deleting " + c.text);
    l.Check(false, "gone: " + c.text);
    // Action produces no console or file line, since the expected outputs below have none. It only
    // adds a record.
    l.Action(ActionKind::RegistryKey, c.text, Outcome::Failed, "error " + c.text);
    EXPECT_EQ(out.text(), "\n[h " + c.shown + "]\n  deleting " + c.shown + "\n  [FAIL] gone: " + c.shown + "\n");
    std::string file = readFile(dir / "run.log").value_or("");
    EXPECT_EQ(withoutTimes(file.substr(file.find('\n') + 1)),
              "\n== h " + c.shown + " ==\n[T] deleting " + c.shown + "\n[T] [FAIL] gone: " + c.shown + "\n");
    // The records keep the text as it was: the undo data puts back the very thing.
    EXPECT_EQ(l.Actions().at(0).target, c.text);

    // writeReport returns an error value, so false means the report was written.
    ASSERT_FALSE(writeReport(dir / "r.json", reportOf(l)));
    std::string report = readFile(dir / "r.json").value_or("");
    // The report holds the shown form, quoted by jsonString, so searching for that exact quoted
    // form confirms the escaping matches the console and log.
    EXPECT_NE(report.find(jsonString("gone: " + c.shown)), std::string::npos) << report;
    EXPECT_NE(report.find("\"target\": " + jsonString(c.shown)), std::string::npos) << report;
    EXPECT_NE(report.find("\"error\": " + jsonString("error " + c.shown)), std::string::npos) << report;
  }
}

TEST(Logger, OneFailedCheckMarksTheRunForGood) {
  ScratchDir dir;
  StdoutCapture out;
  Logger l(dir / "run.log");
  EXPECT_FALSE(l.Failed());
  l.Check(true, "a");
  EXPECT_FALSE(l.Failed());
  // A single false check sets Failed, and the later true check does not clear it.
  l.Check(false, "b");
  l.Check(true, "c");
  EXPECT_TRUE(l.Failed());
  EXPECT_EQ(out.text(), "  [OK] a\n  [FAIL] b\n  [OK] c\n");
  EXPECT_EQ(l.LogPath(), dir / "run.log");
}

TEST(Logger, UnwritableFileLosesOnlyTheFileLines) {
  ScratchDir dir;
  // The folder does not exist, so opening the file fails, while console output and the failed mark
  // still work.
  std::string path = dir / "missing-folder\\run.log";
  StdoutCapture out;
  Logger l(path);
  l.Head("h");
  l.Log("still shown");
  l.Check(false, "still counted");
  EXPECT_TRUE(l.Failed());
  // Said once, at the first line, with the system's words.
  EXPECT_EQ(out.text(), "\n[h]\n  WARN: the log file cannot be written: " + path +
                            ": Path not found.\n  still shown\n  [FAIL] still counted\n");
  // LogProblem keeps the same path-plus-system-message text that the warning printed.
  EXPECT_EQ(l.LogProblem(), path + ": Path not found.");
  EXPECT_FALSE(l.LogCreated());
  EXPECT_FALSE(win::isPresent(path));
}

TEST(Logger, ANewRunOverwritesTheLogAndADeletedLogStaysDeleted) {
  ScratchDir dir;
  std::string path = dir / "run.log";
  StdoutCapture out;
  {
    Logger first(path);
    first.Log("first run");
  }
  // Constructing a logger on an existing path truncates it, so only the new header remains.
  Logger second(path);
  std::string file = readFile(path).value_or("");
  // rfind with start position 0 checks that the file begins with the header.
  EXPECT_EQ(file.rfind("== force uninstall ", 0), 0u);
  EXPECT_EQ(file.find("first run"), std::string::npos);

  ASSERT_FALSE(win::deleteEntry(path));
  // Once the file has been deleted, logging only reaches the console and does not recreate the
  // file.
  second.Log("after delete");
  EXPECT_FALSE(win::isPresent(path)) << "the log is never created again";
  EXPECT_NE(out.text().find("  after delete\n"), std::string::npos);
}

TEST(Logger, NewLoggerWritesIntoTheTemporaryFolder) {
  StdoutCapture out;
  std::unique_ptr<Logger> l = NewLogger();
  std::string path = l->LogPath();
  EXPECT_NE(path.find("\\ZAM_Proxy_Manager_force_uninstall.log"), std::string::npos) << path;
  // A doubled backslash would show that the folder and the file name were joined with an extra
  // separator.
  EXPECT_EQ(path.find("\\\\"), std::string::npos) << path;
  EXPECT_TRUE(win::isPresent(path));
  // The logger created a real file in the temporary folder, so the test removes it afterwards.
  win::deleteEntry(path);
}

}  // namespace
}  // namespace zam
