#include "core/process_match.h"

#include <gtest/gtest.h>

#include <string>

namespace zam {
namespace {

TEST(NameMatchesExecutable, DropsOnlyALowerCaseExeAndIgnoresLetterCaseOtherwise) {
  struct Case {
    const char* name;
    const char* exe;
    bool match;
  };
  const Case cases[] = {
      {"proxy.exe", "proxy.exe", true},
      {"PROXY.exe", "proxy.exe", true},
      {"ProxyMgr.exe", "proxymgr.exe", true},
      {"proxy", "proxy.exe", true},  // a name without extension still names the program
      {"proxy.exe", "PROXY", true},
      {"proxy.EXE", "proxy.exe", false},  // only ".exe" in lower case is an extension here
      {"PROXY.EXE", "proxy.exe", false},
      {"proxy.Exe", "proxy", false},
      {"proxy.exe.exe", "proxy.exe", false},  // one suffix comes off, not two
      {"proxymgr.exe", "proxy.exe", false},
      {"xproxy.exe", "proxy.exe", false},
      {"proxy .exe", "proxy.exe", false},
      {"", "proxy.exe", false},
      {"prοxy.exe", "proxy.exe", false},  // Greek omicron: looks alike, folds apart
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nameMatchesExecutable(c.name, c.exe), c.match) << c.name << " vs " << c.exe;
  }
}

TEST(ProcessSteps, EveryFolderWithEveryProgramThenTheLeftovers) {
  const std::vector<ProcessStep>& steps = processSteps();
  ASSERT_EQ(steps.size(), 6u);
  const char* const want[][2] = {
      {"C:\\Program Files\\ZAM Proxy Manager", "proxymgr.exe"},
      {"C:\\Program Files\\ZAM Proxy Manager", "proxy.exe"},
      {"C:\\Program Files (x86)\\ZAM Proxy Manager", "proxymgr.exe"},
      {"C:\\Program Files (x86)\\ZAM Proxy Manager", "proxy.exe"},
      {"", "proxymgr.exe"},
      {"", "proxy.exe"},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].dir, want[i][0]) << i;
    EXPECT_EQ(steps[i].exe, want[i][1]) << i;
  }
}

// Which steps take a process: bit i for processSteps()[i].
TEST(StepSelects, FolderStepsByWholePathLeftoverStepsByNameAndFolder) {
  struct Case {
    const char* name;
    const char* path;
    unsigned steps;
  };
  const Case cases[] = {
      {"proxymgr.exe", "C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe", 0b010001},
      {"proxy.exe", "C:\\Program Files\\ZAM Proxy Manager\\proxy.exe", 0b100010},
      {"proxy.exe", "C:\\Program Files (x86)\\ZAM Proxy Manager\\proxy.exe", 0b101000},
      // The whole path folds equal, the list name is no leftover's.
      {"proxy.EXE", "C:\\PROGRAM FILES\\zam proxy manager\\proxy.EXE", 0b000010},
      {"proxy.exe", "C:\\Program File\u017F\\ZAM Proxy Manager\\proxy.exe", 0b100010},  // long s folds to s
      // Copies: in a folder named after the product, or below an install folder.
      {"proxy.exe", "D:\\Backup\\ZAM Proxy Manager\\proxy.exe", 0b100000},
      {"PROXYMGR.exe", "Z:\\tmp\\zam proxy manager\\PROXYMGR.exe", 0b010000},
      {"proxy.exe", "C:\\Program Files\\ZAM Proxy Manager\\bin\\proxy.exe", 0b100000},
      // Not the product's.
      {"proxy.exe", "C:\\Tools\\proxy.exe", 0},
      {"helper.exe", "C:\\Program Files\\ZAM Proxy Manager\\helper.exe", 0},
      {"proxy.exe", "", 0},  // path not read
      {"proxymgr.exe.bak", "C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe.bak", 0},
  };
  const std::vector<ProcessStep>& steps = processSteps();
  for (const Case& c : cases) {
    unsigned got = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (stepSelects(steps[i], c.name, c.path)) got |= 1u << i;
    }
    EXPECT_EQ(got, c.steps) << c.name << " at " << c.path;
  }
}

TEST(MayBeProductProgram, NamesSomeStepCouldTake) {
  struct Case {
    const char* name;
    bool may;
  };
  const Case cases[] = {
      {"proxy.exe", true},     {"proxymgr.exe", true}, {"PROXY.EXE", true},  // a folder step folds the whole path
      {"ProxyMgr.exe", true},  {"proxy", true},        {"helper.exe", false},
      {"proxy.exe.exe", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mayBeProductProgram(c.name), c.may) << c.name;
}

}  // namespace
}  // namespace zam
