#pragma once
// The machine's user profiles and their registries, for the stages that
// clean per-user places: every profile, not only the account the tool runs
// as (a deployment tool runs it as SYSTEM, an administrator elevates as
// someone other than the user who installed the product).

#include <string>
#include <string_view>
#include <vector>

#include "core/user_profiles.h"
#include "win/hives.h"
#include "win/registry.h"

namespace zam {
class Logger;

// The registry of every user profile, for one run: the running account's
// own as HKCU, each other user's as HKEY_USERS\<SID> where Windows has it
// loaded, and otherwise the profile's NTUSER.DAT loaded by us under a
// temporary name below HKEY_USERS until this object goes. A hive that
// cannot be loaded or unloaded is reported through the log with the
// system's words, never left mounted silently; one that no run can load
// until the administrator acts (in use, no registry file, a broken profile
// entry) is also recorded with what to do (Logger::NeedsYou).
class UserHives {
 public:
  struct Hive {
    UserProfile profile;
    win::reg::Root root;    // where its keys are reached
    bool loadedByUs = false;
  };

  // Profiles from ProfileList with a user SID (S-1-5-21-...), and the
  // running account's own profile even when it is a system account; a
  // profile whose folder does not exist is left out. `l` must outlive this
  // object, which reports through it until it goes.
  explicit UserHives(Logger* l);
  // The profiles and hives as given, nothing loaded or unloaded: for callers
  // (tests) that make the user registries themselves.
  UserHives(std::vector<UserProfile> profiles, std::vector<Hive> hives);
  // Unloads what is still loaded by us (see unload()).
  ~UserHives();
  UserHives(const UserHives&) = delete;
  UserHives& operator=(const UserHives&) = delete;

  // Every profile found, the running account's first (its SID empty when
  // the token could not tell it).
  const std::vector<UserProfile>& profiles() const { return profiles_; }
  // Every profile's registry that could be reached, the running account's
  // (HKCU) first.
  const std::vector<Hive>& hives() const { return hives_; }
  // Why the profile list could not be read in full; empty when it was.
  const std::string& problem() const { return problem_; }
  // Why a profile's registry, which is there, could not be reached, one
  // text per such profile: nothing in it can be proven absent.
  const std::vector<std::string>& unreached() const { return unreached_; }

  // Unloads every hive loaded by us now, reporting each that stays loaded,
  // and drops them from hives(); for a run that wants it done before its
  // summary. No key below them may be open.
  void unload();

 private:
  struct Mount {
    std::string sid;
    win::LoadedHive hive;
  };
  void reach(const UserProfile& profile);
  // Unloads HKEY_USERS\<name>, saying so when it fails (and, for one an
  // earlier run left, when it succeeds).
  bool unloadMount(const std::string& sid, const std::string& name, bool earlierRun);
  // Says why the profile list is not read in full; problem() keeps the first.
  void listProblem(std::string text);
  void log(const std::string& line);
  // A profile whose registry no run can reach until the administrator acts.
  void needsYou(std::string trace, std::string_view action);

  Logger* l_;
  std::vector<UserProfile> profiles_;
  std::vector<Hive> hives_;
  std::string problem_;
  std::vector<std::string> unreached_;
  std::vector<Mount> mounts_;
};

}  // namespace zam
