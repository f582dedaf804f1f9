#include "win/system.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace zam::win {
namespace {

TEST(ExpandEnvironment, ReplacesSetVariablesOnly) {
  const std::string longValue = "C:\\" + std::string(5000, 'x');
  test::EnvOverride folder("ZAM_TEST_FOLDER", "C:\\Users\\J\xC3\xB6rg");
  test::EnvOverride longOne("ZAM_TEST_LONG", longValue);
  test::EnvOverride unset("ZAM_TEST_UNSET", std::nullopt);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"%ZAM_TEST_FOLDER%\\NTUSER.DAT", "C:\\Users\\J\xC3\xB6rg\\NTUSER.DAT"},
      {"%zam_test_folder%", "C:\\Users\\J\xC3\xB6rg"},
      {"%ZAM_TEST_LONG%\\y", longValue + "\\y"},
      {"%ZAM_TEST_UNSET%\\x", "%ZAM_TEST_UNSET%\\x"},
      {"C:\\100% sure", "C:\\100% sure"},
      {"C:\\Users\\plain", "C:\\Users\\plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    Result<std::string> expanded = expandEnvironment(c.in);
    EXPECT_FALSE(expanded.error);
    EXPECT_EQ(expanded.value, c.out);
  }
}

}  // namespace
}  // namespace zam::win
