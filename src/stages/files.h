#pragma once
// Stage 4: install folders, data folder, shortcuts and backups, in every
// user profile: in the default places and where each user's (and the
// machine's) User Shell Folders put the Desktop, the Start Menu Programs and
// Temp.

#include <string>
#include <string_view>
#include <vector>

#include "stages/probe.h"

namespace zam {
class Logger;
class UserHives;

// Deletes every install folder and further path that is there; what cannot
// be deleted now is scheduled for deletion at the next restart.
void DeleteFiles(Logger* l, const UserHives& hives);

// One "would delete <path>" line per install folder and further path that
// DeleteFiles would delete now; changes nothing.
void PreviewFiles(Logger* l, const UserHives& hives);

// "Install folders removed": every install folder is proven absent (a link
// in a folder's place, even one to nothing, is present). With the paths
// this run `scheduled` for deletion at the restart, one that is there with
// everything below it among them is there only until the restart.
Probe installFoldersProbe(const std::vector<std::string>& scheduled = {});
// "Start Menu shortcut removed": the all-users shortcut and every profile's own.
Probe startMenuProbe(const UserHives& hives, const std::vector<std::string>& scheduled = {});
// "Data folder, shortcuts and backups removed": every further path the
// stage knows, in every profile.
Probe furtherPathsProbe(const UserHives& hives, const std::vector<std::string>& scheduled = {});

// The PowerShell fallback for an install folder that ordinary deletion left
// behind; the folder is a literal PowerShell reads back unchanged.
std::string fallbackScript(std::string_view dir);

}  // namespace zam
