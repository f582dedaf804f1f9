#pragma once
// How long each child program of the removal may run before it, and every
// process it started, is ended and the step reported as failed. Generous
// for the work each does on a slow machine, yet a run where every child
// hangs still ends.

namespace zam::timeouts {

inline constexpr unsigned kServiceControl = 60;  // sc.exe stop / delete
inline constexpr unsigned kTakeover = 600;       // takeown /R, icacls /T, attrib /S on a large tree
inline constexpr unsigned kFolderFallback = 600; // PowerShell Remove-Item -Recurse on a large tree
inline constexpr unsigned kFirewall = 60;        // netsh.exe, one program's rules
inline constexpr unsigned kPowerShell = 120;     // a query or a settings change (Defender, PATH, tasks)

}  // namespace zam::timeouts
