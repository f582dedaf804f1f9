#include "win/system.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "win/error.h"

namespace zam::win {
namespace {

using test::EnvOverride;

// The system takes the temporary folder from TMP, else TEMP, else
// USERPROFILE, and resolves a relative value against the current folder:
// such a value is refused, never resolved.
TEST(TempFolder, OnlyAFullPathFromTheVariableTheSystemReads) {
  test::ScratchDir scratch("tempfolder");
  test::CwdOverride cwd(scratch.path());
  const std::string full = scratch / "temp";
  struct Case {
    std::optional<std::string> tmp, temp, userProfile;
    std::optional<std::string> folder;  // none: an error
  };
  const std::vector<Case> cases = {
      {full, "relative", "relative", full},
      {full + "\\", std::nullopt, std::nullopt, full},
      {std::nullopt, full, "relative", full},
      {"relative", full, full, std::nullopt},
      {"C:relative", full, full, std::nullopt},
      {"\\rooted", full, full, std::nullopt},
      {"..\\up", full, full, std::nullopt},
      {std::nullopt, "relative", full, std::nullopt},
      {std::nullopt, std::nullopt, "relative", std::nullopt},
      {std::nullopt, std::nullopt, full, full},
      {"C:\\", std::nullopt, std::nullopt, "C:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmp.value_or("(unset)") + " / " + c.temp.value_or("(unset)") + " / " +
                 c.userProfile.value_or("(unset)"));
    EnvOverride tmp("TMP", c.tmp);
    EnvOverride temp("TEMP", c.temp);
    EnvOverride userProfile("USERPROFILE", c.userProfile);
    Result<std::string> folder = tempFolder();
    if (c.folder) {
      EXPECT_FALSE(folder.error) << errorText(folder.error);
      EXPECT_EQ(folder.value, *c.folder);
    } else {
      EXPECT_TRUE(folder.error) << folder.value;
      EXPECT_EQ(folder.value, "");
    }
  }
}

}  // namespace
}  // namespace zam::win
