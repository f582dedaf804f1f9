#include "core/needs_you.h"

#include "core/casefold.h"
#include "core/profile.h"
#include "core/text.h"

namespace zam {

namespace {

// The Win32 codes of a registry file that cannot be loaded, by cause.
constexpr uint32_t kSharingViolation = 32;  // ERROR_SHARING_VIOLATION: the user's session holds it
constexpr uint32_t kLockViolation = 33;     // ERROR_LOCK_VIOLATION
constexpr uint32_t kBadDb = 1009;           // ERROR_BADDB: the file is damaged
constexpr uint32_t kCorrupt = 1015;         // ERROR_REGISTRY_CORRUPT
constexpr uint32_t kNotRegistry = 1017;     // ERROR_NOT_REGISTRY_FILE

}  // namespace

std::string needsYouLine(const NeedsYouRecord& record) { return "  Needs you: " + record.trace + ": " + record.action; }

std::string_view hiveLoadAction(uint32_t code) {
  switch (code) {
    case kSharingViolation:
    case kLockViolation: return kSignOutAction;
    case kBadDb:
    case kCorrupt:
    case kNotRegistry: return kStaleProfileAction;
    default: return {};
  }
}

bool namesProduct(std::string_view path) { return contains(foldCase(path), foldCase(profile::ProductName)); }

std::vector<std::string> productPolicyPaths(std::string_view excludedPaths) {
  std::vector<std::string> out;
  for (const std::string& piece : split(excludedPaths, '|')) {
    std::string path = trimSpace(piece);
    if (namesProduct(path)) out.push_back(std::move(path));
  }
  return out;
}

}  // namespace zam
