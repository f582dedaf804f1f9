#include "core/user_profiles.h"

#include <cstdint>

#include "core/text.h"
#include "core/winpath.h"

namespace zam {

namespace {

// One sub-authority: 1 to 10 digits, at most 4294967295.
bool isSubAuthority(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= UINT32_MAX;
}

}  // namespace

bool isUserSid(std::string_view sid) {
  // Local and domain accounts; Microsoft Entra (Azure AD) accounts, the
  // users of the machines a fleet tool like Intune manages.
  for (std::string_view prefix : {"S-1-5-21-", "S-1-12-1-"}) {
    if (!startsWith(sid, prefix)) continue;
    sid.remove_prefix(prefix.size());
    for (const std::string& part : split(sid, '-')) {
      if (!isSubAuthority(part)) return false;
    }
    return true;
  }
  return false;
}

std::vector<UserProfile> chooseProfiles(const std::vector<ProfileEntry>& list, std::string_view currentSid,
                                        std::string_view currentFolder) {
  std::vector<UserProfile> out;
  out.push_back({std::string(currentSid), std::string(currentFolder), true});
  for (const ProfileEntry& entry : list) {
    if (!currentSid.empty() && entry.sid == currentSid) {
      out.front().folder = entry.folder;
      continue;
    }
    // A relative folder would be looked for below our own current folder.
    if (!isUserSid(entry.sid) || !entry.folderPresent || !isAbsolutePath(entry.folder)) continue;
    out.push_back({entry.sid, entry.folder, false});
  }
  return out;
}

std::string hiveMountName(std::string_view sid) { return std::string(kHiveMountPrefix) + std::string(sid); }

}  // namespace zam
