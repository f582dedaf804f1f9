/*
 * Decides whether a path belongs to the product by a case-insensitive prefix match against the
 * install folders, or by the product name appearing anywhere in it.
 */
#include "core/install_match.h"

#include "core/casefold.h"
#include "core/profile.h"
#include "core/text.h"
#include "core/winpath.h"

namespace zam {

bool isUnderInstallDir(std::string_view path) {
  const std::string p = toLower(cleanPath(path));
  for (std::string_view dir : profile::InstallDirs) {
    if (startsWith(p, toLower(dir))) return true;
  }
  return contains(p, toLower(profile::ProductName));
}

}  // namespace zam
