#include "win/token.h"

#include <gtest/gtest.h>

#include "user_hive_fixture.h"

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
