#include "win/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// The names the report gives the machine, against what the system itself
// says elsewhere: the NetBIOS name is %COMPUTERNAME%, and the DNS name is a
// host name whose first label, in capitals and cut to 15 characters, is
// that NetBIOS name.
TEST(ComputerName, NetBiosAndFullyQualifiedNamesOfThisMachine) {
  Result<std::string> netbios = computerName();
  ASSERT_FALSE(netbios.error) << errorText(netbios.error);
  EXPECT_EQ(netbios.value, test::environment("COMPUTERNAME").value_or("(unset)"));
  EXPECT_EQ(netbios.value.find('\0'), std::string::npos) << "no terminating NUL counted";

  Result<std::string> dns = computerDnsName();
  ASSERT_FALSE(dns.error) << errorText(dns.error);
  ASSERT_FALSE(dns.value.empty());
  std::string host = dns.value.substr(0, std::min<size_t>(dns.value.find('.'), 15));
  for (char& c : host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(host, netbios.value) << dns.value;
  EXPECT_EQ(dns.value.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace zam::win
