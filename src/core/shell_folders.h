#pragma once
// A user's folders as Explorer's "User Shell Folders" name them (a
// redirected Desktop, OneDrive's known-folder move): the references in them
// expanded for that user, not for the account the tool runs as. Text only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zam {

// A variable's value for the user whose folder is expanded; nothing when it
// has none.
using VariableLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Either the folder (a full path) or why it cannot be told.
struct ExpandedFolder {
  std::string path;
  std::string problem;
};

// `text` with every %NAME% reference replaced through `lookup`, as
// ExpandEnvironmentStrings does (a lone "%" stays as written). A reference
// `lookup` has no value for, or a result that is not a full path (it would
// be resolved against the current folder), gives a problem instead.
ExpandedFolder expandShellFolder(std::string_view text, const VariableLookup& lookup);

// A variable whose value belongs to one user (USERPROFILE, APPDATA, TEMP,
// OneDrive, ...): the running account's own value must never stand in for
// another user's.
bool isPerUserVariable(std::string_view name);

}  // namespace zam
