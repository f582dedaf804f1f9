/*
 * Tests how a user's shell folder setting is expanded. Each %NAME% is replaced through a
 * VariableLookup, and the result must be a full path; otherwise problem holds a message and path
 * stays empty. isPerUserVariable tells the variables that hold a user's own values from the
 * machine-wide ones.
 */
#include "core/shell_folders.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/casefold.h"

namespace zam {
namespace {

TEST(ExpandShellFolder, ReferencesTakeTheUsersValues) {
  const std::map<std::string, std::string> values = {
      {"USERPROFILE", "C:\\Users\\alex"},
      {"OneDrive", "C:\\Users\\alex\\OneDrive - Contoso"},
      {"SYSTEMDRIVE", "C:"},
      {"EMPTY", ""},
  };
  // Names match without regard to case, as Windows matches them.
  VariableLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    // A linear scan using equalFold; a name not in the map yields nullopt, which expandShellFolder
    // reports as having no value.
    for (const auto& [key, value] : values) {
      if (equalFold(key, name)) return value;
    }
    return std::nullopt;
  };
  struct Case {
    const char* text;
    const char* path;
    const char* problem;
  };
  // A trailing backslash is dropped, an empty value expands to nothing, and a lone % or a %% stays
  // as text. The full-path check runs on the expanded result, so %EMPTY%\Desktop fails and the
  // message quotes the text as given.
  const Case cases[] = {
      {"%USERPROFILE%\\OneDrive\\Desktop", "C:\\Users\\alex\\OneDrive\\Desktop", ""},
      {"%userprofile%\\Desktop\\", "C:\\Users\\alex\\Desktop", ""},
      {"%OneDrive%\\Desktop", "C:\\Users\\alex\\OneDrive - Contoso\\Desktop", ""},
      {"%SystemDrive%\\Redirected\\%EMPTY%alex", "C:\\Redirected\\alex", ""},
      {"\\\\server\\home$\\alex\\Desktop", "\\\\server\\home$\\alex\\Desktop", ""},
      {"D:\\100%\\Desktop", "D:\\100%\\Desktop", ""},         // a lone "%" stays
      {"D:\\a%%b\\Desktop", "D:\\a%%b\\Desktop", ""},          // so does "%%"
      {"%NOPE%\\Desktop", "", "%NOPE% has no value for this user"},
      {"%USERPROFILE%\\x\\%NOPE%", "", "%NOPE% has no value for this user"},
      {"Desktop", "", "\"Desktop\" is no full path"},
      {"%EMPTY%\\Desktop", "", "\"%EMPTY%\\Desktop\" is no full path"},
      {"", "", "\"\" is no full path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ExpandedFolder got = expandShellFolder(c.text, lookup);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.problem, c.problem);
  }
}

TEST(IsPerUserVariable, TheUsersOwnNotTheMachines) {
  for (const char* name : {"USERPROFILE", "UserProfile", "APPDATA", "LOCALAPPDATA", "TEMP", "tmp", "OneDrive",
                           "HOMEDRIVE", "HOMEPATH", "USERNAME"}) {
    EXPECT_TRUE(isPerUserVariable(name)) << name;
  }
  // USERPROFILEX shows that the whole name must match, and the empty name is not per-user.
  for (const char* name : {"SystemRoot", "SystemDrive", "ProgramData", "PUBLIC", "ALLUSERSPROFILE", "windir",
                           "ProgramFiles", "USERPROFILEX", ""}) {
    EXPECT_FALSE(isPerUserVariable(name)) << name;
  }
}

}  // namespace
}  // namespace zam
