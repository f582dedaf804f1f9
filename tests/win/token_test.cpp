#include "win/token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "user_hive_fixture.h"
#include "win/error.h"
#include "win/text.h"

#include <sddl.h>

namespace zam::win {
namespace {

using test::privilegeEnabled;
using test::setPrivilege;

TEST(CurrentUserSid, IsTheTokensUserAsText) {
  Result<std::string> sid = currentUserSid();
  EXPECT_FALSE(sid.error);
  EXPECT_EQ(sid.value, test::runningSid());
  EXPECT_EQ(sid.value.rfind("S-1-", 0), 0u) << sid.value;
}

// DOMAIN\name, and the system finds that name's SID to be the token's:
// the round trip shows the name is the account's, not one that looks like it.
TEST(CurrentAccountName, IsDomainBackslashNameOfTheTokensUser) {
  Result<std::string> account = currentAccountName();
  ASSERT_FALSE(account.error) << errorText(account.error);
  size_t cut = account.value.find('\\');
  ASSERT_NE(cut, std::string::npos) << account.value;
  EXPECT_GT(cut, 0u) << account.value;
  EXPECT_EQ(account.value.substr(cut + 1), test::environment("USERNAME").value_or("(unset)"));
  EXPECT_EQ(account.value.find('\0'), std::string::npos);

  std::wstring name = widen(account.value);
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD sidSize = static_cast<DWORD>(sid.size());
  std::vector<wchar_t> domain(256);
  DWORD domainSize = static_cast<DWORD>(domain.size());
  SID_NAME_USE use{};
  ASSERT_TRUE(LookupAccountNameW(nullptr, name.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use))
      << GetLastError();
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(sid.data(), &text));
  std::string found = narrow(text);
  LocalFree(text);
  EXPECT_EQ(found, currentUserSid().value);
}

TEST(PrivilegeScope, EnablesForItsLifeAndPutsBackEachAsItWas) {
  // One on beforehand and one off: inside both are on, afterwards each is
  // as it was (the one on before is not switched off behind its owner).
  const bool backupWas = setPrivilege(SE_BACKUP_NAME, true);
  const bool restoreWas = setPrivilege(SE_RESTORE_NAME, false);
  {
    PrivilegeScope scope({L"SeNoSuchPrivilege", SE_BACKUP_NAME, SE_RESTORE_NAME});
    EXPECT_TRUE(privilegeEnabled(SE_BACKUP_NAME));
    EXPECT_TRUE(privilegeEnabled(SE_RESTORE_NAME));
    {
      PrivilegeScope inner({SE_RESTORE_NAME});
      EXPECT_TRUE(privilegeEnabled(SE_RESTORE_NAME));
    }
    EXPECT_TRUE(privilegeEnabled(SE_RESTORE_NAME)) << "an inner scope switched off what the outer one needs";
  }
  EXPECT_TRUE(privilegeEnabled(SE_BACKUP_NAME));
  EXPECT_FALSE(privilegeEnabled(SE_RESTORE_NAME));
  setPrivilege(SE_BACKUP_NAME, backupWas);
  setPrivilege(SE_RESTORE_NAME, restoreWas);
}

}  // namespace
}  // namespace zam::win
