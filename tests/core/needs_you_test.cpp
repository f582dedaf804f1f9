/*
 * Tests the advice given for traces the tool leaves to the user. It covers the summary line
 * format, the action chosen when a user's registry file cannot be loaded, and how a policy
 * exclusion list is narrowed to the paths that name the product.
 */
#include "core/needs_you.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zam {
namespace {

using Paths = std::vector<std::string>;

TEST(NeedsYou, TheSummaryLineNamesTheTraceThenWhatToDo) {
  // The line is two spaces, the label, the trace, a colon and a space, then the action text.
  EXPECT_EQ(needsYouLine({"Defender exclusion C:\\ZAM Proxy Manager set by policy", std::string(kPolicyAction)}),
            "  Needs you: Defender exclusion C:\\ZAM Proxy Manager set by policy: remove it from the policy that sets "
            "it (Group Policy or device management)");
}

TEST(NeedsYou, AUserRegistryThatCannotBeLoadedByItsCause) {
  struct Case {
    uint32_t code;
    std::string_view action;
  };
  // The two sharing and lock errors map to the sign-out action and the three registry-file errors
  // to the stale-profile action. The other codes shown, zero included, give an empty action.
  const Case cases[] = {
      {32, kSignOutAction},       // ERROR_SHARING_VIOLATION: the user is signed in
      {33, kSignOutAction},       // ERROR_LOCK_VIOLATION
      {1009, kStaleProfileAction},  // ERROR_BADDB
      {1015, kStaleProfileAction},  // ERROR_REGISTRY_CORRUPT
      {1017, kStaleProfileAction},  // ERROR_NOT_REGISTRY_FILE
      // Causes another run may not meet again: no advice, today's words.
      {5, {}},     // ERROR_ACCESS_DENIED
      {2, {}},     // ERROR_FILE_NOT_FOUND
      {1450, {}},  // ERROR_NO_SYSTEM_RESOURCES
      {0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(hiveLoadAction(c.code), c.action) << c.code;
}

TEST(NeedsYou, PolicyExcludedPathsNamingTheProduct) {
  struct Case {
    const char* value;
    Paths paths;
  };
  // The value is split on |, each piece is trimmed, and empty pieces are dropped. A piece is kept,
  // in its original order, only if it names the full product name in any letter case.
  const Case cases[] = {
      {"", {}},
      {"C:\\Program Files\\ZAM Proxy Manager", {"C:\\Program Files\\ZAM Proxy Manager"}},
      {"C:\\Other|C:\\Program Files\\ZAM Proxy Manager\\bin| C:\\ProgramData\\zam proxy manager |D:\\x",
       {"C:\\Program Files\\ZAM Proxy Manager\\bin", "C:\\ProgramData\\zam proxy manager"}},
      {"||C:\\ZAM Proxy Manager||", {"C:\\ZAM Proxy Manager"}},
      // Another vendor's names that look alike.
      {"C:\\Other Vendor\\Proxy Manager Lite|C:\\ZAM Proxy", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(productPolicyPaths(c.value), c.paths) << c.value;
}

}  // namespace
}  // namespace zam
