#pragma once
// Users' registries below HKEY_USERS, and the machine's list of user
// profiles that says where each user's registry file is.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace zam::win {

// Below HKLM: one subkey per profile, named by its SID.
inline constexpr std::string_view kProfileListPath = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

struct ProfileListEntry {
  std::string sid;     // the subkey's name
  std::string folder;  // ProfileImagePath, environment references expanded; empty with an error
  Error error;         // the folder could not be read
};
struct ProfileListing {
  std::vector<ProfileListEntry> entries;
  Error error;  // the list could not be opened or read to its end
};
// Every subkey of the profile list in the system's order.
ProfileListing readProfileList();

// RegUnLoadKey of HKEY_USERS\<name>, with the backup and restore privileges
// enabled for the call. Windows refuses while any key below it is open.
Error unloadUserHive(std::string_view name);

// A registry file we loaded as HKEY_USERS\<name>; unloaded when it goes.
// Every key opened below it must be closed first.
class LoadedHive {
 public:
  LoadedHive() = default;
  LoadedHive(LoadedHive&& other) noexcept : name_(std::exchange(other.name_, {})) {}
  LoadedHive& operator=(LoadedHive&& other) noexcept;
  LoadedHive(const LoadedHive&) = delete;
  LoadedHive& operator=(const LoadedHive&) = delete;
  // A failure here goes unsaid: callers that report call unload() first.
  ~LoadedHive() { (void)unload(); }

  // RegLoadKey of `file` as HKEY_USERS\<name>, with the backup and restore
  // privileges enabled for the call; `out` is left as it was on failure.
  static Error load(std::string name, std::string_view file, LoadedHive& out);

  // Unloads it now. Tried once: afterwards it is no longer ours, whatever
  // the outcome.
  Error unload();

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace zam::win
