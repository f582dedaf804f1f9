/*
 * Tests isUserSid against a table of SID strings. It also tests chooseProfiles, which takes
 * registry profile entries, the running account's SID and a fallback folder, and returns the
 * profiles to work on with the running account first and marked as current. describe flattens the
 * result to strings, so each case compares as a plain list.
 */
#include "core/user_profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zam {
namespace {

TEST(IsUserSid, Table) {
  struct Case {
    const char* sid;
    bool user;
  };
  // Accepted SIDs start with S-1-5-21- or S-1-12-1-, followed by dash-separated decimal fields;
  // one field is enough, as "S-1-5-21-1" shows. Each field must fit 32 bits: 4294967295 passes,
  // 4294967296 fails. A lowercase s, a leading space, a sign, a letter, an empty field or any
  // suffix makes the string fail.
  const Case cases[] = {
      {"S-1-5-21-1004336348-1177238915-682003330-1001", true},
      {"S-1-5-21-0-0-0-1000", true},
      {"S-1-5-21-4294967295-1-2-500", true},
      {"S-1-5-21-1", true},
      {"S-1-5-21-4294967296-1-2-500", false},  // beyond 32 bits
      {"S-1-5-21-12345678901-1-2-500", false},  // eleven digits
      {"S-1-5-21-1004336348-1177238915-682003330-1001.bak", false},
      {"S-1-5-21-1004336348-1177238915-682003330-", false},
      {"S-1-5-21--1001", false},
      {"S-1-5-21-", false},
      {"S-1-5-21", false},
      {"S-1-5-18", false},
      {"S-1-5-19", false},
      {"S-1-5-20", false},
      {"S-1-5-211-1-2-3-1001", false},
      // Microsoft Entra (Azure AD) accounts.
      {"S-1-12-1-3086207353-1193627226-1367470261-2654587914", true},
      {"S-1-12-1-", false},
      {"S-1-12-2-1-2-3-4", false},
      {"S-1-12-1-1-2-3-4.bak", false},
      {"s-1-5-21-1-2-3-1001", false},
      {"S-1-5-21-1-2-3-10x1", false},
      {"S-1-5-21-1-2-3-+1", false},
      {" S-1-5-21-1-2-3-1001", false},
      {"S-1-5-21-1-2-3-1001\\SOFTWARE", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sid);
    EXPECT_EQ(isUserSid(c.sid), c.user);
  }
}

// Renders each profile as "sid folder", with a leading "*" on the current one.
std::vector<std::string> describe(const std::vector<UserProfile>& profiles) {
  std::vector<std::string> out;
  for (const UserProfile& p : profiles) out.push_back((p.current ? "*" : "") + p.sid + " " + p.folder);
  return out;
}

TEST(ChooseProfiles, Table) {
  // The last field is false only on gone and goneAdmin, which the cases treat as profiles whose
  // folder is missing.
  const ProfileEntry system{"S-1-5-18", "C:\\Windows\\system32\\config\\systemprofile", true};
  const ProfileEntry local{"S-1-5-19", "C:\\Windows\\ServiceProfiles\\LocalService", true};
  const ProfileEntry alice{"S-1-5-21-1-2-3-1001", "C:\\Users\\alice", true};
  const ProfileEntry bob{"S-1-5-21-1-2-3-1002", "D:\\Profiles\\bob", true};
  const ProfileEntry gone{"S-1-5-21-1-2-3-1003", "C:\\Users\\gone", false};
  const ProfileEntry backup{"S-1-5-21-1-2-3-1001.bak", "C:\\Users\\alice", true};
  const ProfileEntry relative{"S-1-5-21-1-2-3-1004", "Users\\carol", true};
  const ProfileEntry goneAdmin{"S-1-5-21-1-2-3-500", "C:\\Users\\admin", false};
  struct Case {
    const char* what;
    std::vector<ProfileEntry> list;
    std::string currentSid;
    std::vector<std::string> chosen;
  };
  // The rows show these rules. The current account comes first, and the rest follow in list order.
  // S-1-5-18 and S-1-5-19 appear only as the current account. Entries with a .bak SID, a relative
  // folder or a false flag are dropped, except that the current account keeps its own listed
  // folder. A current account with no entry, or with an empty SID, gets the fallback folder.
  const Case cases[] = {
      {"a user elevated: the others follow in list order",
       {system, local, alice, bob},
       "S-1-5-21-1-2-3-1002",
       {"*S-1-5-21-1-2-3-1002 D:\\Profiles\\bob", "S-1-5-21-1-2-3-1001 C:\\Users\\alice"}},
      {"run as SYSTEM: its own profile first, the other system accounts left out",
       {system, local, alice, bob},
       "S-1-5-18",
       {"*S-1-5-18 C:\\Windows\\system32\\config\\systemprofile", "S-1-5-21-1-2-3-1001 C:\\Users\\alice",
        "S-1-5-21-1-2-3-1002 D:\\Profiles\\bob"}},
      {"run as LocalService",
       {system, local, alice},
       "S-1-5-19",
       {"*S-1-5-19 C:\\Windows\\ServiceProfiles\\LocalService", "S-1-5-21-1-2-3-1001 C:\\Users\\alice"}},
      {"missing folders, leftover .bak keys and relative folders are left out",
       {gone, backup, relative, alice},
       "S-1-5-18",
       {"*S-1-5-18 C:\\Fallback", "S-1-5-21-1-2-3-1001 C:\\Users\\alice"}},
      {"the running account is kept without its folder",
       {goneAdmin, alice},
       "S-1-5-21-1-2-3-500",
       {"*S-1-5-21-1-2-3-500 C:\\Users\\admin", "S-1-5-21-1-2-3-1001 C:\\Users\\alice"}},
      {"an unknown running account takes the fallback folder",
       {alice, bob},
       "",
       {"* C:\\Fallback", "S-1-5-21-1-2-3-1001 C:\\Users\\alice", "S-1-5-21-1-2-3-1002 D:\\Profiles\\bob"}},
      {"no list at all", {}, "S-1-5-21-1-2-3-1001", {"*S-1-5-21-1-2-3-1001 C:\\Fallback"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses the same fallback folder, C:\Fallback, which is the folder the expected rows
    // show.
    EXPECT_EQ(describe(chooseProfiles(c.list, c.currentSid, "C:\\Fallback")), c.chosen);
  }
}

}  // namespace
}  // namespace zam
