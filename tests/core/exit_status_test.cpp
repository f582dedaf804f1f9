// The exit status of every way a run ends, plain and with msiexec's codes,
// and the line the summary and the log give it.

#include "core/exit_status.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

TEST(ExitStatus, MsiexecCodesOnlyForARemovalThatAsksForThem) {
  struct Case {
    Mode mode;
    bool msi;
    int done, restart, failed, busy;
  };
  const Case cases[] = {
      {Mode::Remove, false, 0, 1, 1, 1},
      {Mode::Remove, true, 0, 3010, 1603, 1618},
      // -check and -n keep their statuses with or without the option.
      {Mode::Check, false, 0, 1, 1, 1},
      {Mode::Check, true, 0, 1, 1, 1},
      {Mode::Preview, true, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.msi);
    Options o;
    o.mode = c.mode;
    o.msiExitCodes = c.msi;
    EXPECT_EQ(exitStatus(o, RunEnd::Done), c.done);
    EXPECT_EQ(exitStatus(o, RunEnd::RestartRequired), c.restart);
    EXPECT_EQ(exitStatus(o, RunEnd::Failed), c.failed);
    EXPECT_EQ(exitStatus(o, RunEnd::Busy), c.busy);
  }
}

TEST(ExitStatusLine, NamesMsiexecsMeaningOfItsOwnCodes) {
  EXPECT_EQ(exitStatusLine(0), "Exit status: 0");
  EXPECT_EQ(exitStatusLine(1), "Exit status: 1");
  EXPECT_EQ(exitStatusLine(3010), "Exit status: 3010 (restart required)");
  EXPECT_EQ(exitStatusLine(1603), "Exit status: 1603 (failed)");
  EXPECT_EQ(exitStatusLine(1618), "Exit status: 1618 (another run in progress)");
}

}  // namespace
}  // namespace zam
