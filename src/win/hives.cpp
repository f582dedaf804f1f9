/*
 * Reads the machine's profile list, one entry per SID subkey with its expanded profile folder. It
 * also loads and unloads user registry files under HKEY_USERS, holding the backup and restore
 * privileges only for the call. LoadedHive owns a hive by its name: an empty name owns nothing,
 * and unload empties the name before trying.
 */
#include "win/hives.h"

#include "win/registry.h"
#include "win/system.h"
#include "win/text.h"
#include "win/token.h"
#include "win/winapi.h"

namespace zam::win {

ProfileListing readProfileList() {
  ProfileListing out;
  KeyHandle list;
  if (Error err = reg::openKey(HKEY_LOCAL_MACHINE, kProfileListPath, reg::kRead, list)) {
    out.error = std::move(err);
    return out;
  }
  reg::Names sids = reg::listSubkeys(list.get());
  // A listing cut short still yields the entries read before it.
  out.error = std::move(sids.error);
  for (std::string& sid : sids.names) {
    ProfileListEntry entry;
    Result<std::string> path = reg::readRegString(list.get(), sid, "ProfileImagePath");
    // A failure belongs to its entry alone; the remaining SIDs are still read.
    if (path.error) {
      entry.error = std::move(path.error);
    } else {
      Result<std::string> expanded = expandEnvironment(path.value);
      entry.folder = std::move(expanded.value);
      entry.error = std::move(expanded.error);
    }
    entry.sid = std::move(sid);
    out.entries.push_back(std::move(entry));
  }
  return out;
}

Error unloadUserHive(std::string_view name) {
  BackupRestorePrivileges privileges;  // RegLoadKey and RegUnLoadKey need both
  LSTATUS rc = RegUnLoadKeyW(HKEY_USERS, widen(name).c_str());
  return rc == ERROR_SUCCESS ? Error{} : Error::win32(static_cast<uint32_t>(rc));
}

LoadedHive& LoadedHive::operator=(LoadedHive&& other) noexcept {
  if (this != &other) {
    (void)unload();
    name_ = std::exchange(other.name_, {});
  }
  return *this;
}

Error LoadedHive::load(std::string name, std::string_view file, LoadedHive& out) {
  LSTATUS rc;
  {
    BackupRestorePrivileges privileges;  // RegLoadKey and RegUnLoadKey need both
    rc = RegLoadKeyW(HKEY_USERS, widen(name).c_str(), widen(file).c_str());
  }
  if (rc != ERROR_SUCCESS) return Error::win32(static_cast<uint32_t>(rc));
  // Move-assigning a fresh object unloads any hive `out` held, and only once the load has
  // succeeded.
  out = LoadedHive();
  out.name_ = std::move(name);
  return {};
}

Error LoadedHive::unload() {
  if (name_.empty()) return {};
  return unloadUserHive(std::exchange(name_, {}));
}

}  // namespace zam::win
