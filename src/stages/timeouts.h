#pragma once
// How long each child program of the removal may run before it, and every
// process it started, is ended and the step reported as failed. Generous
// for the work each does on a slow machine, yet a run where every child
// hangs still ends. Seconds; test builds divide them (win/runner.h).

namespace zam::timeouts {

// sc.exe only hands the request to the service manager and returns (stop
// does not wait for the service to stop); a minute covers a manager that
// is busy or holds its database locked.
inline constexpr unsigned kServiceControl = 60;
// takeown /R, icacls /T and attrib /S visit every file of the install
// folder; a large tree on a slow disk, with a virus scanner looking at
// each change, takes minutes.
inline constexpr unsigned kTakeover = 300;
// PowerShell Remove-Item -Recurse deletes that tree file by file, after
// PowerShell's own start.
inline constexpr unsigned kFolderFallback = 300;
// netsh.exe deletes one program's firewall rules: seconds, even among
// thousands of rules.
inline constexpr unsigned kFirewall = 60;
// A query or a settings change (Defender, PATH, tasks): PowerShell's cold
// start with its modules loaded and a small type compiled is seconds to
// tens of seconds on a slow machine; the work itself is quick.
inline constexpr unsigned kPowerShell = 60;

}  // namespace zam::timeouts
