#pragma once
// The registry as the tool sees it: the 64-bit view, two access masks, and
// only reads and deletes (the tool never creates a key or writes a value).

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "win/handle.h"

namespace zam::win::reg {

inline constexpr REGSAM kRead = 0x20019;       // KEY_READ
inline constexpr REGSAM kReadWrite = 0x2001F;  // KEY_READ | KEY_WRITE

// A place in the registry the stages work below, with the names people know
// it by: a whole hive, or a user's hive below HKEY_USERS (loaded by Windows
// under the user's SID, or by us under a name of our own).
struct Root {
  HKEY hive = nullptr;    // HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_USERS
  std::string prefix;     // the path below `hive` where this root begins; empty for a whole hive
  std::string shortName;  // "HKLM", "HKCU", "HKU\S-1-5-21-..."
  std::string longName;   // "HKEY_LOCAL_MACHINE", "HKEY_USERS\S-1-5-21-..."

  // `rel` below `hive`, for opening and deleting.
  std::string path(std::string_view rel) const;
  // `rel` as the log and the report show it: "HKLM\SOFTWARE\X".
  std::string shown(std::string_view rel) const;
  // `rel` as regedit writes it: "HKEY_LOCAL_MACHINE\SOFTWARE\X".
  std::string exported(std::string_view rel) const;
};
Root machineRoot();       // HKLM
Root classesRoot();       // HKCR
Root currentUserRoot();   // HKCU

// Opens `path` below `base` (a hive or an open key); `path` may be empty
// below an open key, never below a hive (ERROR_INVALID_PARAMETER). `key` is
// left as it was on failure.
Error openKey(HKEY base, std::string_view path, REGSAM access, KeyHandle& key);

// Every name, in the system's order; with an error, the names read before it.
struct Names {
  std::vector<std::string> names;
  Error error;
};
Names listSubkeys(HKEY key);
// The default value, when set, is listed as an empty name.
Names listValueNames(HKEY key);

// REG_SZ / REG_EXPAND_SZ text up to the first NUL, unexpanded; a missing value
// gives ERROR_FILE_NOT_FOUND, another type ERROR_UNSUPPORTED_TYPE; the text
// is empty whenever there is an error.
Result<std::string> readString(HKEY key, std::string_view name);

Error deleteValue(HKEY key, std::string_view name);

// RegDeleteKeyW: one key with its values; fails when it has subkeys.
Error deleteKey(HKEY base, std::string_view path);

// Deletes `path` below `hive` with everything beneath it, children first,
// each key reopened from the hive by its full path; the result is that of
// the top key's delete (or the error opening it). A registry link is
// neither entered nor deleted (ERROR_NOT_SUPPORTED when it is `path`).
Error deleteRegistryTree(HKEY hive, std::string_view path);

// Opens `path` below `hive`, reads string value `name`, closes the key.
Result<std::string> readRegString(HKEY hive, std::string_view path, std::string_view name);

}  // namespace zam::win::reg
