#include "core/key_words.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

struct WordCase {
  const char* name;
  bool matches;
};

// Every name a plain substring test matched before: only those whose words
// stand alone are the product's.
constexpr WordCase kKeyNames[] = {
    {"ZAM Proxy", true},
    {"ZAM Proxy Manager", true},
    {"ZAM Proxy Tunnels", true},
    {"Old ZAM Proxy", true},
    {"Old ZAM Proxy Manager", true},
    {"ZAM Proxy_Manager", true},
    {"ZAM Proxy-Manager", true},
    {"ZAM Proxy.Manager", true},
    {"(ZAM Proxy)", true},
    {"Vendor\\ZAM Proxy", true},
    {"ZAM Proxyx ZAM Proxy", true},  // the second occurrence stands alone
    {"ZAM Proxy\t2", true},
    // Another vendor's names that merely begin or end with the same letters.
    {"ZAM Proxyfier", false},
    {"ZAM ProxyManager", false},
    {"ZAM Proxy2", false},
    {"XZAM Proxy", false},
    {"1ZAM Proxy", false},
    {"NewZAM Proxy Manager", false},
    // Non-ASCII letters on either side.
    {"\xC3\xA9ZAM Proxy", false},
    {"ZAM Proxy\xC3\xA9", false},
    {"ZAM Proxy\xE2\x80\x93Manager", false},  // an en dash is not ASCII: treated as a letter
    // Never matched before, nor now.
    {"zam proxy manager", false},
    {"ZAM proxy", false},
    {"ZAMProxy", false},
    {"ZAM  Proxy", false},
    {"ZAM", false},
    {"", false},
};

TEST(KeyWords, TheProductsWordsOnlyAsWholeWords) {
  for (const WordCase& c : kKeyNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isProductKeyName(c.name), c.matches);
  }
}

TEST(KeyWords, NoWordsNeverMatch) {
  EXPECT_FALSE(containsWholeWords("ZAM Proxy", ""));
  EXPECT_FALSE(containsWholeWords("", ""));
}

}  // namespace
}  // namespace zam
