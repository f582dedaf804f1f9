/*
 * Checks how a numeric exit code becomes text. Also checks that each Error factory records its
 * kind together with the code or context it was given, and that a default Error tests false.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

// The form switches at 16 bits. Codes up to 65535 print in decimal, and from 65536 upward they
// print in lower-case hexadecimal with a 0x prefix, so 65535 stays 65535 while 65536 becomes
// 0x10000.
TEST(ExitStatusText, DecimalBelowSixteenBitsHexAbove) {
  struct Case {
    uint32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, "exit status 0"},
      {1, "exit status 1"},
      {259, "exit status 259"},
      {65535, "exit status 65535"},
      {65536, "exit status 0x10000"},
      {0xC0000005, "exit status 0xc0000005"},
      {0xFFFFFFFF, "exit status 0xffffffff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(exitStatusText(c.code), c.text);
  }
}

TEST(Error, KindsCarryTheirData) {
  EXPECT_FALSE(Error());
  Error w = Error::win32(5, "C:\\x");
  EXPECT_TRUE(w);
  EXPECT_EQ(w.kind(), Error::Kind::Win32);
  EXPECT_EQ(w.code(), 5u);
  EXPECT_EQ(w.context(), "C:\\x");
  Error e = Error::exitStatus(2);
  EXPECT_EQ(e.kind(), Error::Kind::ExitStatus);
  EXPECT_EQ(e.code(), 2u);
  Error t = Error::timedOut(60);
  EXPECT_EQ(t.kind(), Error::Kind::TimedOut);
  EXPECT_EQ(t.code(), 60u);
  Error m = Error::message("text");
  EXPECT_TRUE(m);
  EXPECT_EQ(m.kind(), Error::Kind::Message);
  EXPECT_EQ(m.context(), "text");
}

}  // namespace
}  // namespace zam
