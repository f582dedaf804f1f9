#pragma once
// Which of the machine's user profiles the tool cleans, and the name it
// mounts a user's registry under: text rules only.

#include <string>
#include <string_view>
#include <vector>

namespace zam {

struct UserProfile {
  std::string sid;     // "S-1-5-21-..." (or the running account's own, such as S-1-5-18)
  std::string folder;  // ProfileImagePath, environment references expanded
  bool current = false;  // the account the tool runs as
};

// One entry of the machine's profile list.
struct ProfileEntry {
  std::string sid;
  std::string folder;          // expanded
  bool folderPresent = false;  // something is there (a look that failed otherwise than "not found" counts)
};

// A user's SID: local or domain ("S-1-5-21") or Microsoft Entra
// ("S-1-12-1"), followed by one or more sub-authorities, each a decimal
// number that fits 32 bits, and nothing else (a leftover
// "S-1-5-21-...-1001.bak" key is no SID).
bool isUserSid(std::string_view sid);

// The profiles to clean, the running account's first: its own entry in
// `list` (kept even without its folder), or `currentFolder` when the list
// has none; then, in list order, every other user SID whose folder is a
// full path that is there. A system account's profile (S-1-5-18, -19, -20)
// is taken only as the running account's.
std::vector<UserProfile> chooseProfiles(const std::vector<ProfileEntry>& list, std::string_view currentSid,
                                        std::string_view currentFolder);

// Where we mount a user's registry below HKEY_USERS: our name and the SID,
// so an administrator can tell whose it is and whose doing; the dot keeps it
// from ever being a SID itself.
inline constexpr std::string_view kHiveMountPrefix = "ZAMProxyManagerRemover.";
std::string hiveMountName(std::string_view sid);

}  // namespace zam
