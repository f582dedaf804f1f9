#pragma once
// Where each profile's Desktop, Start Menu Programs and Temp really are, and
// the machine's Public Desktop and common Start Menu: read from Explorer's
// "User Shell Folders" (and a user's TEMP from that user's Environment), so
// that a redirected folder (OneDrive's known-folder move, a folder on a
// share) is cleaned as well as the default place.

#include <string>
#include <vector>

namespace zam {
class UserHives;

struct ShellFolder {
  enum class Kind { Desktop, Programs, Temp };
  Kind kind;
  std::string path;  // a full path
};

struct ShellFolders {
  std::vector<ShellFolder> folders;
  // One text per folder that is named but could not be told, such as
  // "the Desktop folder of S-1-5-21-...: %X% has no value for this user".
  struct Problem {
    ShellFolder::Kind kind;
    std::string text;
  };
  std::vector<Problem> problems;
};

// The machine's common folders, then each reached profile's own, each
// reference expanded against that user's profile and environment. A value
// that is not set names no folder (the default place is covered anyway).
ShellFolders findShellFolders(const UserHives& hives);

}  // namespace zam
