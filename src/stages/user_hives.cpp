#include "stages/user_hives.h"

#include <utility>

#include "core/needs_you.h"
#include "core/winpath.h"
#include "sink/logger.h"
#include "stages/erase.h"
#include "win/error.h"
#include "win/files.h"
#include "win/system.h"
#include "win/token.h"

namespace zam {

namespace {

// The names people know a user's registry by, whatever it is mounted as.
win::reg::Root userRoot(const std::string& sid, std::string mountedAs) {
  return {HKEY_USERS, std::move(mountedAs), "HKU\\" + sid, "HKEY_USERS\\" + sid};
}

// Something is mounted as HKEY_USERS\<name>.
bool mounted(const std::string& name) {
  return keyExists({HKEY_USERS, "", "HKU", "HKEY_USERS"}, name);
}

// "the registry of S-1-5-21-... (HKEY_USERS\ZAMProxyManagerRemover.S-1-5-21-...)": whose,
// and where it stays mounted should it not go.
std::string mountText(const std::string& sid, const std::string& name, bool earlierRun) {
  return "the registry of " + sid + (earlierRun ? " left loaded by an earlier run" : "") + " (HKEY_USERS\\" + name +
         ")";
}

}  // namespace

UserHives::UserHives(Logger* l) : l_(l) {
  Result<std::string> own = win::currentUserSid();
  if (own.error) log("could not tell the account this tool runs as: " + win::errorText(own.error));

  win::ProfileListing listing = win::readProfileList();
  if (listing.error) listProblem(win::errorText(listing.error));
  std::vector<ProfileEntry> entries;
  for (const win::ProfileListEntry& entry : listing.entries) {
    if (entry.error) {
      // An entry without ProfileImagePath names no registry file; one whose
      // ProfileImagePath cannot be read may hide a user's.
      if (!win::isNotFound(entry.error)) listProblem(entry.sid + ": " + win::errorText(entry.error));
      // A ProfileImagePath that is no text stays broken for every run.
      if (entry.error.kind() == Error::Kind::Win32 && entry.error.code() == ERROR_UNSUPPORTED_TYPE) {
        needsYou("the profile entry of " + entry.sid + " is broken (" + win::errorText(entry.error) + ")",
                 kStaleProfileAction);
      }
      continue;
    }
    Error look = win::statPath(entry.folder);
    entries.push_back({entry.sid, entry.folder, !look || !win::isNotFound(look)});
  }
  profiles_ = chooseProfiles(entries, own.value, win::getEnv("USERPROFILE"));

  hives_.push_back({profiles_.front(), win::reg::currentUserRoot(), false});
  for (size_t i = 1; i < profiles_.size(); ++i) reach(profiles_[i]);
}

UserHives::UserHives(std::vector<UserProfile> profiles, std::vector<Hive> hives)
    : l_(nullptr), profiles_(std::move(profiles)), hives_(std::move(hives)) {}

UserHives::~UserHives() { unload(); }

void UserHives::reach(const UserProfile& profile) {
  const std::string name = hiveMountName(profile.sid);
  // A run that ended without unloading left the file locked under our name.
  bool stuck = mounted(name) && !unloadMount(profile.sid, name, true);
  // The user is logged on (or something runs as them): Windows has it.
  if (mounted(profile.sid)) {
    hives_.push_back({profile, userRoot(profile.sid, profile.sid), false});
    return;
  }
  if (stuck) {
    unreached_.push_back("the registry of " + profile.sid + " is still loaded by an earlier run");
    return;
  }

  const std::string file = joinPath({profile.folder, "NTUSER.DAT"});
  // No registry file, nothing of the user's to clean; RegLoadKey is not
  // given the chance to make an empty one.
  if (win::isNotFound(win::statPath(file))) return;

  win::LoadedHive hive;
  if (Error err = win::LoadedHive::load(name, file, hive)) {
    log("could not load the registry of " + profile.sid + " from " + file + ": " + win::errorText(err));
    unreached_.push_back("the registry of " + profile.sid + " could not be loaded: " + win::errorText(err));
    // A file the user's session holds, or that is no registry file, stops
    // every run alike until someone acts.
    if (err.kind() == Error::Kind::Win32) {
      std::string_view action = hiveLoadAction(err.code());
      if (!action.empty()) {
        needsYou("the registry of " + profile.sid + " in " + profile.folder + " could not be loaded (" +
                     win::errorText(err) + ")",
                 action);
      }
    }
    // Wine leaves a key under the name when the file is no registry file.
    if (mounted(name)) unloadMount(profile.sid, name, false);
    return;
  }
  log("loaded the registry of " + profile.sid + " from " + file);
  hives_.push_back({profile, userRoot(profile.sid, name), true});
  mounts_.push_back({profile.sid, std::move(hive)});
}

bool UserHives::unloadMount(const std::string& sid, const std::string& name, bool earlierRun) {
  Error err = win::unloadUserHive(name);
  if (err) {
    log("could not unload " + mountText(sid, name, earlierRun) + ": " + win::errorText(err));
  } else if (earlierRun) {
    log("unloaded " + mountText(sid, name, earlierRun));
  }
  return !err;
}

void UserHives::unload() {
  for (Mount& mount : mounts_) {
    const std::string name = mount.hive.name();
    if (Error err = mount.hive.unload()) {
      log("could not unload " + mountText(mount.sid, name, false) + ": " + win::errorText(err));
    }
  }
  mounts_.clear();
  std::erase_if(hives_, [](const Hive& h) { return h.loadedByUs; });
}

void UserHives::listProblem(std::string text) {
  log("could not read the list of user profiles: " + text);
  if (problem_.empty()) problem_ = std::move(text);
}

void UserHives::log(const std::string& line) {
  if (l_) l_->Log(line);
}

void UserHives::needsYou(std::string trace, std::string_view action) {
  if (l_) l_->NeedsYou(std::move(trace), std::string(action));
}

}  // namespace zam
