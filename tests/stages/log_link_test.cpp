// The log is written by the elevated tool in a folder the unelevated
// account can write: a link that has taken the log's name must never be
// written through to what it points to.

#include <gtest/gtest.h>

#include "capture.h"
#include "filesys_fixtures.h"
#include "sink/logger.h"
#include "win/files.h"

namespace zam {
namespace {

TEST(LogFileLink, IsNeverWrittenThrough) {
  test::ScratchDir dir("loglink");
  const std::string target = dir / "elsewhere";
  ASSERT_TRUE(test::makeFile(target + "\\keep.txt", "theirs"));
  const std::string logPath = dir / "run.log";
  ASSERT_TRUE(test::makeSymlink(logPath, target)) << "this system makes no folder link";

  test::StdoutCapture out;
  Logger l(logPath);
  l.Log("a line");

  EXPECT_EQ(test::readFile(target + "\\keep.txt").value_or(""), "theirs");
  if (test::detail::isLink(test::linkAttributes(logPath))) {
    // Wine cannot remove a Unix link apart from its target: no log then,
    // and the console says why.
    EXPECT_FALSE(l.LogCreated());
    EXPECT_NE(out.text().find("  WARN: the log file cannot be written: " + logPath), std::string::npos) << out.text();
  } else {
    // Elsewhere the link is gone and the log is a file of its own.
    EXPECT_TRUE(l.LogCreated()) << l.LogProblem();
    std::string text = test::readFile(logPath).value_or("");
    EXPECT_NE(text.find("] a line\n"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zam
