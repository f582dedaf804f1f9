/*
 * Tests the Windows process runner from the outside, against real child processes. Command lines
 * built by buildCommandLine are decoded with CommandLineToArgvW and must give back the same
 * arguments. runHidden and runProgram start a test child that can dump its argv, describe its
 * handles, write output, exit with a chosen code or hang, which lets the tests check start errors,
 * exit statuses, captured output and time limits. resolveProgram is checked against a scratch tree
 * of copies under changed PATH, PATHEXT and working directory. PowerShell calls go to a logging
 * double placed first on PATH, and NotedProcesses ends whatever that double started.
 */
#include "win/runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "../programs/powershell_double.h"
#include "../programs/test_child.h"
#include "core/cmdline.h"
#include "win/error.h"
#include "test_support.h"

// After winapi.h (through test_support.h), which leaves it out.
#include <shellapi.h>

namespace zam::win {
namespace {

using namespace zam::test;

// The real decoder every child's runtime follows.
std::vector<std::string> parseWithWindows(const std::string& commandLine) {
  // CommandLineToArgvW returns one block holding both the pointer array and the strings, so the
  // single LocalFree below releases everything. On failure the empty result can never equal an
  // expected list, since those always begin with "dummy".
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(widen(commandLine).c_str(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  return args;
}

// head is taken by value, so a braced list such as {"dummy"} becomes the result directly; the
// tests use this to put the program name in front of the expected arguments.
std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A zero-timeout wait gives WAIT_TIMEOUT only while the process has not ended. A pid that can no
// longer be opened counts as not running.
bool running(uint32_t pid) {
  Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// The processes the PowerShell double noted in its grandchild file, a
// "<double> <grandchild>" pair per line; any still running is ended when
// the test is over, so that a failing test leaves nothing behind.
class NotedProcesses {
 public:
  explicit NotedProcesses(std::string file) : file_(std::move(file)) {}
  // Each noted pid is ended with exit code 255 and waited on for up to 5 s. A process that has
  // already gone fails to open or terminate and is skipped. As a local in the test body, this runs
  // before the fixture members, the scratch folder among them, are destroyed.
  ~NotedProcesses() {
    for (const auto& [parent, child] : pairs()) {
      for (uint32_t pid : {parent, child}) {
        Handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (process && TerminateProcess(process.get(), 255)) WaitForSingleObject(process.get(), 5000);
      }
    }
  }
  // Copying is disabled so the cleanup in the destructor runs once per file.
  NotedProcesses(const NotedProcesses&) = delete;
  NotedProcesses& operator=(const NotedProcesses&) = delete;

  const std::string& file() const { return file_; }
  // The file is read again on each call, so pairs the double wrote after construction are seen. A
  // missing file reads as empty and gives no pairs.
  std::vector<std::pair<uint32_t, uint32_t>> pairs() const {
    std::vector<std::pair<uint32_t, uint32_t>> found;
    unsigned long parent = 0;
    unsigned long child = 0;
    int used = 0;
    const std::string text = readFile(file_).value_or("");
    // The "\n" directive skips any run of whitespace, including none, and %n stores how many
    // characters were consumed; it does not count toward the return value of 2. For "120 340\n560
    // 780\n", used is 8, so p then points at "560". Parsing stops at the first line that does not
    // give two numbers.
    for (const char* p = text.c_str(); std::sscanf(p, "%lu %lu\n%n", &parent, &child, &used) == 2; p += used) {
      found.emplace_back(static_cast<uint32_t>(parent), static_cast<uint32_t>(child));
    }
    return found;
  }

 private:
  std::string file_;
};

// The arguments quoting finds hardest: empty or blank-only strings, lone and paired quotes,
// backslash runs before a quote or at the end (which the decoder halves when a closing quote
// follows), line breaks, non-ASCII text, shell metacharacters and an option-like word.
const std::vector<std::string> kHardArguments = {
    "",
    " ",
    "\t",
    "a b",
    "a\tb",
    " leading",
    "trailing ",
    "\"",
    "\"\"",
    "a\"b",
    "\"a b\"",
    "\\",
    "\\\\",
    "a\\",
    "a\\\\",
    "a b\\",
    "a b\\\\\\",
    "\\\"",
    "a\\\"b",
    "a\\\\\"b",
    "a \\\\\"b",
    "a\\\\\\\\\"\\\\\"",
    "\\\\server\\share\\",
    "C:\\Program Files\\ZAM Proxy Manager\\",
    "line\nfeed",
    "\n",
    "cr\r\nlf",
    "Grüße €😀",
    "'single' \"double\"",
    "%PATH% ^&|<>",
    "-Command",
};

TEST(CommandLineRoundTrip, HardCasesComeBackUnchanged) {
  for (const std::string& arg : kHardArguments) {
    // Each argument is first checked alone, and the message shows its encoding when it fails.
    EXPECT_EQ(parseWithWindows(buildCommandLine("dummy", {arg})), (std::vector<std::string>{"dummy", arg}))
        << "argument [" << arg << "] encoded as [" << quoteArgument(arg) << "]";
  }
  // Then all of them go on one line, which also checks the separators between neighbouring
  // arguments.
  EXPECT_EQ(parseWithWindows(buildCommandLine("dummy", kHardArguments)), concat({"dummy"}, kHardArguments));
}

TEST(CommandLineRoundTrip, RandomArgumentsComeBackUnchanged) {
  // Pieces chosen so that quotes, backslash runs and blanks meet in every
  // order; plain letters keep the strings from being all escapes.
  const char* const pieces[] = {"a", "Z", "0", "-", " ", " ", "\t", "\"", "\"", "\\", "\\", "\\\\",
                                "\n", "\r", "'", "é", "€", "😀", ";", "&"};
  // 20 pieces; blank, quote and backslash appear twice, so each is drawn with chance 2/20.
  constexpr size_t kPieces = sizeof pieces / sizeof pieces[0];
  // A fixed seed makes any failing command line come back on every run.
  std::mt19937 rng(0x5A4D);
  size_t checked = 0;
  int failures = 0;
  // The loop stops after 10 failures so that a broken encoder does not flood the log.
  for (int line = 0; line < 12000 && failures < 10; ++line) {
    // Each line has 1 to 4 arguments, and each argument gets 0 to 11 pieces, so empty arguments
    // occur too.
    std::vector<std::string> args(1 + rng() % 4);
    for (std::string& arg : args) {
      for (size_t n = rng() % 12; n > 0; --n) arg += pieces[rng() % kPieces];
    }
    const std::string commandLine = buildCommandLine("dummy", args);
    std::vector<std::string> parsed = parseWithWindows(commandLine);
    if (parsed != concat({"dummy"}, args)) {
      ++failures;
      ADD_FAILURE() << "command line [" << commandLine << "] did not decode to its arguments";
    }
    checked += args.size();
  }
  std::printf("[   INFO   ] %zu random arguments round-tripped through CommandLineToArgvW\n", checked);
  RecordProperty("roundTripArguments", static_cast<int>(checked));
  // At 2.5 arguments per line on average, 12000 lines give about 30000. Staying above 25000 shows
  // the loop ran in full, without stopping early on failures.
  EXPECT_GT(checked, 25000u);
}

TEST(RunHidden, ArgumentsReachTheChildUnchanged) {
  ScratchDir dir("argv");
  const std::string child = testChildPath();
  const std::string dump = dir / "argv.bin";
  const std::vector<std::string> args = concat({"--argv", dump, "--"}, kHardArguments);

  // The child writes its argv to dump; argv[0] is expected to be the path exactly as it was given
  // here.
  Error err = runHidden(child, args, 60);
  ASSERT_FALSE(err) << errorText(err);
  std::optional<std::string> written = readFile(dump);
  ASSERT_TRUE(written);
  EXPECT_EQ(splitArgvDump(*written), concat({child}, args));
}

TEST(RunHidden, ProgramPathWithBlanksKeepsTheArgumentsInPlace) {
  ScratchDir dir("blank");
  ASSERT_TRUE(makeDir(dir / "with space"));
  // Both the folder and the file name contain blanks, so the program path itself has to be quoted.
  const std::string child = dir / "with space\\child one.exe";
  ASSERT_TRUE(copyFile(testChildPath(), child));
  const std::string dump = dir / "argv.bin";

  // Were the path split at its blanks, the child would see "space\child" as
  // its first option and refuse it.
  Error err = runHidden(child, {"--argv", dump, "--", "x y"}, 60);
  ASSERT_FALSE(err) << errorText(err);
  std::optional<std::string> written = readFile(dump);
  ASSERT_TRUE(written);
  EXPECT_EQ(splitArgvDump(*written), (std::vector<std::string>{child, "--argv", dump, "--", "x y"}));
}

TEST(RunHidden, ReportsTheExitStatus) {
  struct Case {
    const char* exitCode;
    const char* text;  // nullptr: no error
  };
  // The expected texts show codes up to 65535 in decimal and larger ones, such as 65536 or
  // 0xC0000005, in lowercase hex with a 0x prefix.
  const Case cases[] = {
      {"0", nullptr},
      {"1", "exit status 1"},
      {"2", "exit status 2"},
      {"65535", "exit status 65535"},
      {"65536", "exit status 0x10000"},
      {"0xC0000005", "exit status 0xc0000005"},
  };
  const std::string child = testChildPath();
  for (const Case& c : cases) {
    Error err = runHidden(child, {"--exit", c.exitCode}, 60);
    if (c.text == nullptr) {
      EXPECT_FALSE(err) << c.exitCode << ": " << errorText(err);
    } else {
      EXPECT_EQ(err.kind(), Error::Kind::ExitStatus) << c.exitCode;
      EXPECT_EQ(errorText(err), c.text);
    }
  }
}

TEST(RunHidden, StandardErrorDoesNotMakeAnError) {
  const std::string child = testChildPath();
  // The child writes to stderr and exits with 0. Only the exit status decides failure, not what
  // appears on stderr.
  Error err = runHidden(child, {"--err", "something went wrong\n", "--out", "noise\n"}, 60);
  EXPECT_FALSE(err) << errorText(err);

  // As in ChildSettings, the first field hides the window and the second captures standard output.
  // Text written only to stderr is not part of the captured value.
  Result<std::string> captured = runProgram(child, {"--err", "only on stderr\n"}, RunSettings{true, true});
  EXPECT_FALSE(captured.error) << errorText(captured.error);
  EXPECT_EQ(captured.value, "");
}

TEST(RunHidden, StartFailureNamesTheProgram) {
  ScratchDir dir("start");
  const std::string notAProgram = dir / "not-a-program.exe";
  ASSERT_TRUE(writeFile(notAProgram, "this is text, not an executable\r\n"));
  const std::string missing = dir / "missing\\tool.exe";

  // One name is a file that exists but cannot run; the other lies under a folder that does not
  // exist. Both must give a Win32 error whose context is the name and whose text begins with it.
  for (const std::string& name : {notAProgram, missing}) {
    Error err = runHidden(name, {}, 60);
    EXPECT_EQ(err.kind(), Error::Kind::Win32) << name;
    EXPECT_EQ(err.context(), name);
    EXPECT_EQ(errorText(err).rfind(name + ": ", 0), 0u) << errorText(err);
  }
}

TEST(RunHidden, ArgumentWithNulIsRefused) {
  ScratchDir dir("nul");
  const std::string dump = dir / "argv.bin";
  // The length of 8 keeps the NUL inside the string. A command line ends at its first NUL, so the
  // child would have seen only "cut".
  Error err = runHidden(testChildPath(), {"--argv", dump, "--", std::string("cut\0here", 8)}, 60);
  EXPECT_TRUE(err);
  // No dump at all means the child was never started, not just that its argument arrived cut
  // short.
  EXPECT_FALSE(exists(dump)) << "the child ran with a shortened argument";
}

// What the child found: its standard handles, its shown state, and whether a
// handle we made inheritable reached it.
class ChildSettings : public ::testing::Test {
 protected:
  // Runs the child in --describe mode and returns the line it wrote, or a placeholder that cannot
  // match any expectation.
  std::string describe(const RunSettings& settings, std::string* output = nullptr) {
    // Inheritable, but not in the list of handles the child is given.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    // The event's handle value is passed to the child as a decimal number. The child reports
    // "handle=closed" when that value is not usable there, which shows that only the listed
    // handles were inherited.
    Handle event(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    EXPECT_TRUE(event);
    const std::string file = dir_ / "describe.txt";
    // An earlier description is removed first so that a stale file cannot pass. The failure when
    // no such file exists is ignored.
    DeleteFileW(widen(file).c_str());
    Result<std::string> result = runProgram(
        testChildPath(),
        {"--describe", file, std::to_string(reinterpret_cast<uintptr_t>(event.get())), "--out", "seen\n"}, settings);
    EXPECT_FALSE(result.error) << errorText(result.error);
    if (output != nullptr) *output = result.value;
    return readFile(file).value_or("(no description written)");
  }
  ScratchDir dir_{"settings"};
};

TEST_F(ChildSettings, HiddenChildGetsTheNullDeviceAndNoOtherHandle) {
  // "char" is the kind a character device reports, which the null device is.
  EXPECT_EQ(describe(RunSettings{true, false}), "stdin=char stdout=char stderr=char show=hide handle=closed\n");
}

TEST_F(ChildSettings, CapturedChildWritesIntoAPipe) {
  std::string output;
  EXPECT_EQ(describe(RunSettings{true, true}, &output), "stdin=char stdout=pipe stderr=char show=hide handle=closed\n");
  EXPECT_EQ(output, "seen\n");
}

TEST_F(ChildSettings, ShownChildGetsNoShowWindowRequest) {
  EXPECT_EQ(describe(RunSettings{false, false}), "stdin=char stdout=char stderr=char show=default handle=closed\n");
}

TEST(RunProgram, OutputComesBackByteForByteAlsoWithAnError) {
  // CR LF, a bare LF, the 0x1A byte and UTF-8 bytes all have to arrive unchanged, and the output
  // must come back along with the exit status 4 error.
  const std::string text = "first\r\nsecond\n\x1a third \xc3\xa9\n";
  Result<std::string> result = runProgram(testChildPath(), {"--out", text, "--exit", "4"}, RunSettings{true, true});
  EXPECT_EQ(result.value, text);
  EXPECT_EQ(errorText(result.error), "exit status 4");
}

TEST(RunProgram, FiveMebibytesOfOutputArriveUnchanged) {
  // 5 << 20 is 5,242,880 bytes.
  constexpr size_t kSize = 5u << 20;
  const auto start = std::chrono::steady_clock::now();
  Result<std::string> result =
      runProgram(testChildPath(), {"--bytes", std::to_string(kSize)}, RunSettings{true, true});
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[   INFO   ] 5 MiB of child output captured in %.3f s\n", elapsed);
  // The time is recorded for reports only and is not asserted.
  RecordProperty("fiveMebibyteMilliseconds", static_cast<int>(elapsed * 1000));

  ASSERT_FALSE(result.error) << errorText(result.error);
  ASSERT_EQ(result.value.size(), kSize);
  size_t firstDifference = kSize;
  // The first differing index is reported instead of comparing two 5 MiB strings, which keeps a
  // failure message short.
  for (size_t i = 0; i < kSize; ++i) {
    if (static_cast<unsigned char>(result.value[i]) != testChildByte(i)) {
      firstDifference = i;
      break;
    }
  }
  EXPECT_EQ(firstDifference, kSize) << "output differs from byte " << firstDifference;
}

// Test builds divide every limit by 30: S seconds give max(1, S / 30).
TEST(ChildTimeLimit, HungChildIsEndedAtTheLimitInEffect) {
  struct Case {
    unsigned seconds;
    bool captured;
    unsigned limit;  // in effect
  };
  // 29 / 30 is 0 in integer division, so max gives 1. 60 / 30 is 2, and 75 / 30 is also 2 after
  // truncation.
  const Case cases[] = {{29, false, 1}, {60, true, 2}, {75, false, 2}};
  for (const Case& c : cases) {
    RunSettings settings;
    settings.captureOutput = c.captured;
    settings.timeoutSeconds = c.seconds;
    const auto start = std::chrono::steady_clock::now();
    // The child writes "before" and then sleeps without end, so only the limit can end it.
    Result<std::string> result = runProgram(testChildPath(), {"--out", "before\n", "--sleep", "forever"}, settings);
    const double elapsed = secondsSince(start);
    std::printf("[   INFO   ] limit %u s (%u s in effect%s): returned after %.3f s\n", c.seconds, c.limit,
                c.captured ? ", output captured" : "", elapsed);

    EXPECT_EQ(errorText(result.error), "timed out after " + std::to_string(c.limit) + " s") << c.seconds;
    EXPECT_EQ(result.error.kind(), Error::Kind::TimedOut);
    // What the child wrote before its end comes back with the error.
    EXPECT_EQ(result.value, c.captured ? "before\n" : "") << c.seconds;
    // 0.1 s of slack below the limit allows for clock granularity; 3 s above it covers ending the
    // child and reading what remains.
    EXPECT_GE(elapsed, c.limit - 0.1) << c.seconds;
    EXPECT_LT(elapsed, c.limit + 3.0) << c.seconds;
  }
}

TEST(ChildTimeLimit, ChildThatNeverStopsWritingIsEndedToo) {
  RunSettings settings;
  settings.captureOutput = true;
  // 30 s gives 1 s in effect.
  settings.timeoutSeconds = 30;
  const auto start = std::chrono::steady_clock::now();
  // The child is asked for far more bytes than can be read in one second, so it is still writing
  // at the limit. The read must stop on the timeout rather than wait for the end of output.
  Result<std::string> result = runProgram(testChildPath(), {"--bytes", "1000000000000000"}, settings);
  const double elapsed = secondsSince(start);
  std::printf("[   INFO   ] endless writer ended after %.3f s with %zu bytes read\n", elapsed, result.value.size());

  EXPECT_EQ(errorText(result.error), "timed out after 1 s");
  EXPECT_LT(elapsed, 4.0);
  // Whatever was read before the child was ended must be a true prefix of the child's byte
  // pattern.
  ASSERT_FALSE(result.value.empty());
  size_t firstDifference = result.value.size();
  for (size_t i = 0; i < result.value.size(); ++i) {
    if (static_cast<unsigned char>(result.value[i]) != testChildByte(i)) {
      firstDifference = i;
      break;
    }
  }
  EXPECT_EQ(firstDifference, result.value.size()) << "output differs from byte " << firstDifference;
}

// Program lookup over PATH and PATHEXT, in a scratch tree:
//   a\tool.exe  a\only.exe\ (a folder)  b\tool.exe  b\tool.com  b\only.exe
//   work\ (the working directory in the tests that need one)
//   work\rel\tool.exe
class ProgramResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // a\only.exe is a folder, so a lookup must skip a directory that matches the name and go on to
    // b\only.exe.
    for (const std::string& d : {a, b, work, work + "\\rel"}) ASSERT_TRUE(makeDir(d));
    ASSERT_TRUE(makeDir(a + "\\only.exe"));
    for (const std::string& file : {a + "\\tool.exe", b + "\\tool.exe", b + "\\tool.com", b + "\\only.exe",
                                    work + "\\rel\\tool.exe"}) {
      ASSERT_TRUE(copyFile(testChildPath(), file)) << file;
    }
  }

  ScratchDir dir{"resolve"};
  const std::string a = dir / "a";
  const std::string b = dir / "b";
  const std::string work = dir / "work";
  // The fixture fixes PATHEXT so that cases which do not set it are independent of the machine's
  // own value.
  EnvOverride pathext{"PATHEXT", ".COM;.EXE;.BAT;.CMD"};
};

TEST_F(ProgramResolution, BareNameIsSearchedOnPathWithPathext) {
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> pathext;
    std::string expected;
  };
  // Entries are tried in PATH order, with each PATHEXT extension tried inside one entry before the
  // next entry is searched. With a;b and .COM;.EXE the result is a\tool.exe, because a has no
  // tool.com. An extension written without a dot, empty entries, quoted entries and a trailing
  // backslash are all handled; without PATHEXT, .COM still wins over .EXE in b.
  const Case cases[] = {
      {"tool", a + ";" + b, ".COM;.EXE", a + "\\tool.exe"},
      {"tool.exe", a + ";" + b, ".COM;.EXE", a + "\\tool.exe"},
      {"tool", b + ";" + a, ".COM;.EXE", b + "\\tool.com"},
      {"tool", b + ";" + a, ".EXE;.COM", b + "\\tool.exe"},
      {"tool", b + ";" + a, "exe;;.com", b + "\\tool.exe"},
      {"tool", b + ";" + a, std::nullopt, b + "\\tool.com"},
      {"tool.exe", b + ";" + a, ".COM", b + "\\tool.exe"},
      {"only", a + ";" + b, ".EXE", b + "\\only.exe"},
      {"tool", ";;" + b + ";;" + a + ";", ".EXE", b + "\\tool.exe"},
      {"tool", "\"" + b + "\";" + a, ".EXE", b + "\\tool.exe"},
      {"tool", b + "\\;" + a, ".EXE", b + "\\tool.exe"},
  };
  for (const Case& c : cases) {
    // Both overrides are scoped to one iteration, so each case starts from the fixture's values.
    EnvOverride path("PATH", c.path);
    EnvOverride ext("PATHEXT", c.pathext);
    Result<std::string> found = resolveProgram(c.name);
    EXPECT_FALSE(found.error) << c.name << " on " << c.path << ": " << errorText(found.error);
    EXPECT_EQ(found.value, c.expected) << c.name << " on " << c.path;
  }
}

TEST_F(ProgramResolution, OnlyAbsoluteEntriesAreSearched) {
  // Every relative entry below would find work\rel\tool.exe from this working directory. They must
  // be skipped, so the search reaches the next entry or fails.
  CwdOverride cwd(work);
  EnvOverride ext("PATHEXT", ".EXE");
  // Each relative entry below names work\rel, which holds the program.
  const std::string drive = work.substr(0, 2);  // "C:"
  const std::string rooted = work.substr(2);   // "\users\...\work"
  struct Case {
    std::string path;
    std::optional<std::string> expected;  // nullopt: not found
  };
  const Case cases[] = {
      {"rel;" + b, b + "\\tool.exe"},
      {".\\rel;" + b, b + "\\tool.exe"},
      {"\"rel\";" + b, b + "\\tool.exe"},
      {"\".\\rel\";\"" + b + "\"", b + "\\tool.exe"},
      {"..\\work\\rel;" + a, a + "\\tool.exe"},
      {drive + "rel;" + b, b + "\\tool.exe"},
      {rooted + "\\rel;" + b, b + "\\tool.exe"},
      {"rel;" + work + "\\rel", work + "\\rel\\tool.exe"},
      {"rel", std::nullopt},
      {"\"rel\"", std::nullopt},
      {";rel;.\\rel;" + drive + "rel", std::nullopt},
  };
  for (const Case& c : cases) {
    EnvOverride path("PATH", c.path);
    Result<std::string> found = resolveProgram("tool");
    // Entries that are only relative give ERROR_FILE_NOT_FOUND, not a hit in work\rel.
    if (c.expected) {
      EXPECT_FALSE(found.error) << c.path << ": " << errorText(found.error);
      EXPECT_EQ(found.value, *c.expected) << c.path;
    } else {
      EXPECT_EQ(found.error.kind(), Error::Kind::Win32) << c.path << " gave " << found.value;
      EXPECT_EQ(found.error.code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND)) << c.path;
    }
  }
}

TEST_F(ProgramResolution, MissingProgramIsAnErrorNamingIt) {
  EnvOverride path("PATH", a + ";" + b);
  Result<std::string> found = resolveProgram("zam-no-such-tool");
  EXPECT_EQ(found.error.kind(), Error::Kind::Win32);
  EXPECT_EQ(found.error.code(), static_cast<uint32_t>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(errorText(found.error).rfind("zam-no-such-tool: ", 0), 0u) << errorText(found.error);
  EXPECT_EQ(found.value, "");

  // runHidden reports the same text as resolveProgram, so it resolves the name before it tries to
  // start anything.
  Error err = runHidden("zam-no-such-tool", {}, 60);
  EXPECT_EQ(errorText(err), errorText(found.error));
  EXPECT_TRUE(resolveProgram("").error);
}

TEST_F(ProgramResolution, NameWithAPathIsTakenAsGiven) {
  EnvOverride path("PATH", a);
  // A name holding a separator or a drive is returned unchanged: PATH is not searched and the file
  // need not exist, as with C:\nowhere.
  for (const char* name : {"C:\\nowhere\\tool.exe", "sub\\tool.exe", "sub/tool", "D:tool.exe"}) {
    Result<std::string> found = resolveProgram(name);
    EXPECT_FALSE(found.error) << name << ": " << errorText(found.error);
    EXPECT_EQ(found.value, name);
  }
}

TEST_F(ProgramResolution, CopyInTheWorkingDirectoryIsRefusedUnlessItIsThePathOne) {
  ASSERT_TRUE(copyFile(testChildPath(), work + "\\tool.exe"));
  CwdOverride cwd(work);
  const std::string marker = dir / "ran.bin";

  // An empty entry must not stand for the working directory either, nor
  // ".", which would find the very copy.
  for (const std::string& pathValue : {a, ";" + a + ";", std::string(b) + ";" + work, std::string("C:\\nowhere"),
                                       ".;" + a, std::string(".")}) {
    EnvOverride path("PATH", pathValue);
    Result<std::string> found = resolveProgram("tool");
    EXPECT_EQ(found.error.kind(), Error::Kind::Message) << pathValue << " gave " << found.value;
    EXPECT_NE(errorText(found.error).find("tool"), std::string::npos) << errorText(found.error);
    EXPECT_NE(errorText(found.error).find("current directory"), std::string::npos) << errorText(found.error);

    Error err = runHidden("tool", {"--argv", marker}, 60);
    EXPECT_TRUE(err) << pathValue;
    EXPECT_FALSE(exists(marker)) << "a program was started for PATH " << pathValue;
  }

  // The same file under other spellings of the folder is the PATH's own.
  std::string upper = work;
  // ASCII letters only are upper-cased; the drive and path stay the same folder under another
  // spelling.
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  // A trailing backslash, different case and a ".." detour all name the working directory itself,
  // so its copy counts as the PATH's own and may run.
  for (const std::string& spelling : {work, work + "\\", upper, dir / "a\\..\\work"}) {
    EnvOverride path("PATH", spelling + ";" + a);
    Result<std::string> found = resolveProgram("tool");
    EXPECT_FALSE(found.error) << spelling << ": " << errorText(found.error);

    Error err = runHidden("tool", {"--argv", marker}, 60);
    EXPECT_FALSE(err) << spelling << ": " << errorText(err);
    std::optional<std::string> written = readFile(marker);
    ASSERT_TRUE(written) << spelling;
    // The child sees the name as the caller gave it.
    EXPECT_EQ(splitArgvDump(*written), (std::vector<std::string>{"tool", "--argv", marker}));
    // Removing the marker makes the next spelling write it afresh.
    DeleteFileW(widen(marker).c_str());
  }
}

TEST_F(ProgramResolution, BatchFilesAreRefused) {
  const std::string script = a + "\\script.bat";
  ASSERT_TRUE(writeFile(script, "@echo off\r\n"));
  EnvOverride path("PATH", a);
  // The fixture's PATHEXT includes .BAT, so a bare "script" would otherwise resolve. Batch files
  // are refused whether they are named bare, with their extension or by their full path.
  for (const std::string& name : {std::string("script"), std::string("script.bat"), script}) {
    Result<std::string> found = resolveProgram(name);
    EXPECT_TRUE(found.error) << name << " resolved to " << found.value;
    EXPECT_NE(errorText(found.error).find("batch"), std::string::npos) << errorText(found.error);
  }
}

// PowerShell is found over PATH, where the tests put the double first.
class PowerShellRunner : public ::testing::Test {
 protected:
  std::vector<PowerShellCall> calls() {
    // A malformed log is flagged, and an empty list is returned so that the size checks that
    // follow fail as well.
    std::optional<std::vector<PowerShellCall>> parsed = parsePowerShellLog(readFile(logPath).value_or(""));
    EXPECT_TRUE(parsed) << "malformed double log";
    return parsed.value_or(std::vector<PowerShellCall>{});
  }

  ScratchDir dir{"ps"};
  const std::string logPath = dir / "calls.log";
  // The double's folder goes first, so "powershell.exe" resolves to it. Each double setting is
  // cleared so that values left in the outer environment cannot change its behaviour.
  EnvOverride path{"PATH", testPathFromEnv("ZAM_POWERSHELL_DOUBLE_DIR") + ";" + environment("PATH").value_or("")};
  EnvOverride log{kPsDoubleLog, logPath};
  EnvOverride noStdout{kPsDoubleStdout, std::nullopt};
  EnvOverride noStderr{kPsDoubleStderr, std::nullopt};
  EnvOverride noExitCode{kPsDoubleExit, std::nullopt};
  EnvOverride noHang{kPsDoubleHang, std::nullopt};
  EnvOverride noGrandchild{kPsDoubleGrandchild, std::nullopt};
};

TEST_F(PowerShellRunner, ScriptArrivesAsOneUnchangedArgument) {
  const std::string scripts[] = {
      "Get-MpPreference | Select-Object -ExpandProperty ExclusionPath",
      "Remove-Item -LiteralPath 'C:\\Program Files\\ZAM Proxy Manager\\' -Recurse -Force",
      "$p = [Environment]::GetEnvironmentVariable('Path', 'Machine')\n"
      "$n = ($p -split ';' | Where-Object { $_ -notlike \"*ZAM Proxy Manager*\" }) -join ';'\r\n"
      "Write-Output \"it's \\\"done\\\"\"",
      "ends with backslashes\\\\",
      "\"quoted whole\"",
      "\ttabs\tand ünïcödé € 😀",
      "",
  };
  for (const std::string& script : scripts) {
    Error err = runPowerShell(script, 60);
    EXPECT_FALSE(err) << errorText(err);
  }
  std::vector<PowerShellCall> got = calls();
  // One log entry is expected per call, seven in all, including the empty script.
  ASSERT_EQ(got.size(), std::size(scripts));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].argv, (std::vector<std::string>{"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass",
                                                     "-Command", scripts[i]}));
    // The program and its options appear on the command line unquoted; only the script argument
    // may need quoting.
    EXPECT_EQ(got[i].commandLine.rfind("powershell.exe -NoProfile -ExecutionPolicy Bypass -Command ", 0), 0u)
        << got[i].commandLine;
    EXPECT_EQ(got[i].script(), scripts[i]);
  }
}

TEST_F(PowerShellRunner, OutputComesBackTogetherWithTheExitStatus) {
  EnvOverride word(kPsDoubleStdout, "removed\r\n");
  EnvOverride code(kPsDoubleExit, "3");
  Result<std::string> result = runPowerShellOutput("Write-Output removed; exit 3", 60);
  EXPECT_EQ(result.value, "removed\r\n");
  EXPECT_EQ(errorText(result.error), "exit status 3");
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(PowerShellRunner, StandardErrorAloneIsNoError) {
  EnvOverride text(kPsDoubleStderr, "WARNING: something\r\n");
  Result<std::string> result = runPowerShellOutput("Write-Warning something", 60);
  EXPECT_FALSE(result.error) << errorText(result.error);
  EXPECT_EQ(result.value, "");
}

TEST_F(PowerShellRunner, ExitCodeBecomesTheError) {
  {
    EnvOverride code(kPsDoubleExit, "2");
    EXPECT_EQ(errorText(runPowerShell("Unregister-ScheduledTask -TaskName x", 60)), "exit status 2");
  }
  EXPECT_EQ(errorText(runPowerShell("exit 65536", 60)), "exit status 0x10000");
  EXPECT_FALSE(runPowerShell("exit 0", 60));
}

// The double hangs after starting a grandchild that holds its standard
// handles: at the limit both are gone, with or without the output read.
TEST_F(PowerShellRunner, HungChildAndWhatItStartedAreEndedTogether) {
  NotedProcesses noted(dir / "pids.txt");
  EnvOverride grandchild(kPsDoubleGrandchild, noted.file());
  EnvOverride hang(kPsDoubleHang, "1");
  // Each run gets 60 s, which is 2 s in effect; the double hangs, and its grandchild holds the
  // double's standard handles.
  for (bool captured : {false, true}) {
    const auto start = std::chrono::steady_clock::now();
    Result<std::string> result;
    if (captured) {
      result = runPowerShellOutput("Get-Something", 60);
    } else {
      result.error = runPowerShell("Set-Something", 60);
    }
    const double elapsed = secondsSince(start);
    std::printf("[   INFO   ] hung PowerShell with a grandchild (%s): returned after %.3f s\n",
                captured ? "output captured" : "output not read", elapsed);

    EXPECT_EQ(errorText(result.error), "timed out after 2 s") << captured;
    EXPECT_EQ(result.value, "");
    // Both the double and its grandchild are expected to be gone when the call returns, so neither
    // a wait nor a read is left blocked by them.
    EXPECT_LT(elapsed, 5.0) << captured;
  }
  EXPECT_EQ(calls().size(), 2u);
  const auto pairs = noted.pairs();
  // One pair is noted per call, two calls in all.
  ASSERT_EQ(pairs.size(), 2u) << "the double did not start its grandchildren";
  for (const auto& [parent, child] : pairs) {
    EXPECT_FALSE(running(parent)) << "child " << parent << " still runs";
    EXPECT_FALSE(running(child)) << "grandchild " << child << " still runs";
  }
}

// The double writes, starts a grandchild that holds the pipe and sleeps for
// ever, and ends: its output and exit status come back as soon as it ends.
TEST_F(PowerShellRunner, GrandchildHoldingThePipeDoesNotHoldTheRead) {
  NotedProcesses noted(dir / "pids.txt");
  EnvOverride grandchild(kPsDoubleGrandchild, noted.file());
  EnvOverride word(kPsDoubleStdout, "removed\r\n");
  EnvOverride code(kPsDoubleExit, "3");
  const auto start = std::chrono::steady_clock::now();
  // 20 s in effect: far longer than the double takes.
  Result<std::string> result = runPowerShellOutput("Remove-Something", 600);
  const double elapsed = secondsSince(start);
  std::printf("[   INFO   ] output read while a grandchild holds the pipe: returned after %.3f s\n", elapsed);

  EXPECT_EQ(result.value, "removed\r\n");
  EXPECT_EQ(errorText(result.error), "exit status 3");
  // The double exits at once with code 3. Returning well before 20 s shows that the read ended on
  // the child's exit rather than on the pipe closing, since the grandchild still holds the pipe.
  EXPECT_LT(elapsed, 10.0);
  const auto pairs = noted.pairs();
  ASSERT_EQ(pairs.size(), 1u) << "the double did not start its grandchild";
  // The read did not wait for it; its job, closed as the call returns, ends
  // it: nothing the child left behind goes on acting.
  Handle left(OpenProcess(SYNCHRONIZE, FALSE, pairs[0].second));
  // The grandchild either can no longer be opened or ends within 5 s.
  EXPECT_TRUE(!left || WaitForSingleObject(left.get(), 5000) == WAIT_OBJECT_0);
}

}  // namespace
}  // namespace zam::win
