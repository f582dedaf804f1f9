#include "stages/shell_folders.h"

#include <optional>
#include <string_view>

#include "core/casefold.h"
#include "core/shell_folders.h"
#include "core/winpath.h"
#include "stages/user_hives.h"
#include "win/error.h"
#include "win/registry.h"
#include "win/system.h"

namespace zam {

namespace {

namespace reg = win::reg;

constexpr std::string_view kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr std::string_view kEnvironment = "Environment";

std::string_view kindName(ShellFolder::Kind kind) {
  switch (kind) {
    case ShellFolder::Kind::Desktop: return "Desktop";
    case ShellFolder::Kind::Programs: return "Start Menu Programs";
    case ShellFolder::Kind::Temp: return "Temp";
  }
  return {};
}

// A string value, or nothing when it is not set; `error` for any other failure.
std::optional<std::string> readValue(const reg::Root& root, std::string_view key, std::string_view name,
                                     Error& error) {
  Result<std::string> read = reg::readRegString(root.hive, root.path(key), name);
  if (!read.error) return read.value;
  if (!reg::isNotFound(read.error)) error = std::move(read.error);
  return std::nullopt;
}

class Collector {
 public:
  explicit Collector(ShellFolders& out) : out_(out) {}

  // `name` of `key` below `root`, expanded through `lookup`, as a folder of `kind`.
  void add(ShellFolder::Kind kind, const reg::Root& root, std::string_view key, std::string_view name,
           const std::string& whose, const VariableLookup& lookup) {
    Error error;
    std::optional<std::string> text = readValue(root, key, name, error);
    const std::string what = "the " + std::string(kindName(kind)) + " folder of " + whose;
    if (error) {
      out_.problems.push_back({kind, what + ": " + win::errorText(error)});
      return;
    }
    if (!text) return;
    ExpandedFolder folder = expandShellFolder(*text, lookup);
    if (!folder.problem.empty()) {
      out_.problems.push_back({kind, what + ": " + folder.problem});
      return;
    }
    out_.folders.push_back({kind, std::move(folder.path)});
  }

 private:
  ShellFolders& out_;
};

// A variable of the tool's own environment that is the same for every
// account; a per-user one there is the running account's, never another
// user's.
std::optional<std::string> environmentVariable(std::string_view name) {
  if (isPerUserVariable(name)) return std::nullopt;
  std::string value = win::getEnv(name);
  if (value.empty()) return std::nullopt;
  return value;
}

// The machine-wide variables. The shared folders come from where Windows
// itself takes them (ProfileList's Public and ProgramData), not from an
// environment the caller may have changed; the rest from the environment.
std::optional<std::string> machineVariable(std::string_view name) {
  constexpr std::string_view kProfileList = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
  std::string_view value;
  if (equalFold(name, "PUBLIC")) value = "Public";
  if (equalFold(name, "ProgramData") || equalFold(name, "ALLUSERSPROFILE")) value = "ProgramData";
  if (!value.empty()) {
    Result<std::string> read = reg::readRegString(HKEY_LOCAL_MACHINE, kProfileList, value);
    if (!read.error) {
      ExpandedFolder folder = expandShellFolder(read.value, environmentVariable);
      if (folder.problem.empty()) return folder.path;
    }
  }
  return environmentVariable(name);
}

// A user's variables: the profile's own folders, then that user's
// Environment key (itself expanded once more, as Windows does at logon),
// then the machine's.
VariableLookup userLookup(const UserHives::Hive& hive, int depth = 0) {
  return [&hive, depth](std::string_view name) -> std::optional<std::string> {
    const std::string& home = hive.profile.folder;
    if (equalFold(name, "USERPROFILE")) return home;
    if (equalFold(name, "APPDATA")) return joinPath({home, "AppData\\Roaming"});
    if (equalFold(name, "LOCALAPPDATA")) return joinPath({home, "AppData\\Local"});
    Error ignored;
    if (std::optional<std::string> own = readValue(hive.root, kEnvironment, name, ignored)) {
      if (depth > 0) return own;
      ExpandedFolder expanded = expandShellFolder(*own, userLookup(hive, depth + 1));
      // A value that is no folder (a user name) is given as it is.
      return expanded.problem.empty() ? expanded.path : *own;
    }
    return machineVariable(name);
  };
}

}  // namespace

ShellFolders findShellFolders(const UserHives& hives) {
  ShellFolders out;
  Collector collect(out);
  const reg::Root machine = reg::machineRoot();
  const VariableLookup machineLookup = machineVariable;
  collect.add(ShellFolder::Kind::Desktop, machine, kShellFolders, "Common Desktop", "all users", machineLookup);
  collect.add(ShellFolder::Kind::Programs, machine, kShellFolders, "Common Programs", "all users", machineLookup);
  for (const UserHives::Hive& hive : hives.hives()) {
    if (!isAbsolutePath(hive.profile.folder)) continue;
    const std::string whose = hive.profile.sid.empty() ? hive.profile.folder : hive.profile.sid;
    const VariableLookup lookup = userLookup(hive);
    collect.add(ShellFolder::Kind::Desktop, hive.root, kShellFolders, "Desktop", whose, lookup);
    collect.add(ShellFolder::Kind::Programs, hive.root, kShellFolders, "Programs", whose, lookup);
    collect.add(ShellFolder::Kind::Temp, hive.root, kEnvironment, "TEMP", whose, lookup);
  }
  return out;
}

}  // namespace zam
