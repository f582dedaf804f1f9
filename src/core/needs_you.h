#pragma once
// What the administrator must do about a trace that neither a restart nor
// another run removes by itself: the summary's "Needs you" lines and the
// report's `needs_you`, text rules only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

// One such trace and what to do about it.
struct NeedsYouRecord {
  std::string trace;
  std::string action;
  bool operator==(const NeedsYouRecord&) const = default;
};

inline constexpr std::string_view kByHandAction = "remove it by hand: ";
inline constexpr std::string_view kPolicyAction =
    "remove it from the policy that sets it (Group Policy or device management)";
inline constexpr std::string_view kSignOutAction = "sign that user out (or restart), then run again";
inline constexpr std::string_view kStaleProfileAction = "repair or remove this stale profile";

// "  Needs you: <trace>: <action>"
std::string needsYouLine(const NeedsYouRecord& record);

// What to do about a user's registry file that RegLoadKey refused with the
// Win32 `code`: the file in use, or no registry file. Empty for any other
// cause, which another run may not meet again.
std::string_view hiveLoadAction(uint32_t code);

// The product's paths in the PolicyManager's ExcludedPaths value, where the
// paths are separated by "|"; each without the space around it.
std::vector<std::string> productPolicyPaths(std::string_view excludedPaths);
// A Defender exclusion path names the product (as the removal's -like
// pattern matches it: anywhere, whatever the case).
bool namesProduct(std::string_view path);

}  // namespace zam
