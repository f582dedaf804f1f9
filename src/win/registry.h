#pragma once
// The registry as the tool sees it: the 64-bit view, two access masks, and
// only reads and deletes (the tool never creates a key or writes a value).

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/regfile.h"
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

// A key below a tree that could not be deleted for a reason of its own
// (not merely because something beneath it stayed), by its path below the
// hive.
struct TreeFailure {
  std::string path;
  Error error;
};

// Deletes `path` below `hive` with everything beneath it, children first,
// each key reopened from the hive by its full path; the result is that of
// the top key's delete (or the error opening it). A registry link, at
// `path` or beneath it, is deleted as the link itself and never entered:
// what it points to stays. Each key that could not go for a reason of its
// own is added to `failures` when given.
Error deleteRegistryTree(HKEY hive, std::string_view path, std::vector<TreeFailure>* failures = nullptr);

// Opens `path` below `hive`, reads string value `name`, closes the key.
Result<std::string> readRegString(HKEY hive, std::string_view path, std::string_view name);

// A key's content for the undo data: its path below the key read (empty for
// that key itself, "a\b" for a subkey of a subkey) and its values, every
// name exactly as the registry holds it, every value's bytes as stored.
struct KeyContent {
  std::wstring path;
  std::vector<regfile::Value> values;
};
struct TreeContent {
  std::vector<KeyContent> keys;  // each key before its subkeys
  Error error;                   // the first failure; `keys` is then incomplete
};

// `path` below `hive` with everything beneath it, as deleteRegistryTree
// would take it: a registry link is neither entered nor read (a link at
// `path` itself gives no key at all). A subkey deleted meanwhile is left
// out; any other failure to read a key ends the reading with its error.
// ERROR_FILE_NOT_FOUND when `path` is not there.
TreeContent readTree(HKEY hive, std::string_view path);
// `path` below `hive` alone, its values without its subkeys, opened as a
// plain open (and RegDeleteKey) opens it.
TreeContent readKey(HKEY hive, std::string_view path);
// One value of an open key; ERROR_FILE_NOT_FOUND when it is not there.
Result<regfile::Value> readValue(HKEY key, std::wstring_view name);

// Whether a key or a value is still there, by its exact names: no error when
// it is, ERROR_FILE_NOT_FOUND when it is not, another error when the look
// failed.
Error lookKey(HKEY hive, std::wstring_view path);
Error lookValue(HKEY hive, std::wstring_view path, std::wstring_view name);

// A registry call's "not there": ERROR_FILE_NOT_FOUND (a missing path on
// the file system gives other codes, see win::isNotFound).
bool isNotFound(const Error& err);

// `name` below the key path `base`.
std::string join(std::string_view base, std::string_view name);

}  // namespace zam::win::reg
