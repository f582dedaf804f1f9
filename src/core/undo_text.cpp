/*
 * Produces the two texts of the undo folder. collectRestoreData reduces the action records to the
 * lists restore.ps1 needs; it does not touch runStamp or runAccount, which the caller fills.
 * restoreScript writes a byte order mark, then a header that sets every variable the fixed body
 * reads ($undoFile, $regExe, $problems, $runAccount and one array per list), then the body. The
 * body restores undo.reg (through reg import, and through the registry API for the ;zam-raw-
 * lines), Defender exclusions and PATH entries, and names what it cannot restore. deletedFilesText
 * lists the removed paths one per line.
 */
#include "core/undo_text.h"

#include <algorithm>
#include <string_view>

#include "core/powershell.h"
#include "core/profile.h"
#include "core/text.h"

namespace zam {

namespace {

// The UTF-8 byte order mark both files begin with; without it Windows PowerShell would read
// restore.ps1 in the ANSI code page instead of as UTF-8.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The script's fixed part, after the data. The lines marked in undo.reg as
// ;zam-raw-... hold what reg import cannot read (a name with a line break);
// they are set through the registry API itself.
constexpr std::string_view kRestoreBody = R"ps(
# ---- Windows-only calls ------------------------------------------------------
# Every call that only Windows can answer is one small function here, so that
# a test can put stand-ins in place of this block and run the rest as it is.
function Get-RunningAccount { [Security.Principal.WindowsIdentity]::GetCurrent().User.Value }

function Test-UserRegistryLoaded([string]$sid) { Test-Path -LiteralPath "Registry::HKEY_USERS\$sid" }

# The user's profile folder as ProfileList names it, references expanded;
# $null when no profile of that SID is known.
function Get-ProfileFolder([string]$sid) {
  $key = "Registry::HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\$sid"
  if (-not (Test-Path -LiteralPath $key)) { return $null }
  [Environment]::ExpandEnvironmentVariables((Get-ItemProperty -LiteralPath $key).ProfileImagePath)
}

# The machine-wide Path, read and written unexpanded, so that references such
# as %SystemRoot% stay.
function Get-MachinePath {
  $key = [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey('SYSTEM\CurrentControlSet\Control\Session Manager\Environment')
  try { [string]$key.GetValue('Path', '', 'DoNotExpandEnvironmentNames') } finally { $key.Close() }
}

function Set-MachinePath([string]$value) {
  $key = [Microsoft.Win32.Registry]::LocalMachine.OpenSubKey('SYSTEM\CurrentControlSet\Control\Session Manager\Environment', $true)
  try { $key.SetValue('Path', $value, [Microsoft.Win32.RegistryValueKind]::ExpandString) } finally { $key.Close() }
}

# Tells running programs that the environment changed.
function Send-EnvironmentChange {
  Add-Type -Namespace ZamUndo -Name Broadcast -MemberDefinition '[DllImport("user32.dll", CharSet = CharSet.Unicode)] public static extern IntPtr SendMessageTimeout(IntPtr window, uint message, IntPtr wParam, string lParam, uint flags, uint timeout, out IntPtr result);'
  $result = [IntPtr]::Zero
  [void][ZamUndo.Broadcast]::SendMessageTimeout([IntPtr]0xffff, 0x1A, [IntPtr]::Zero, 'Environment', 2, 5000, [ref]$result)
}

# The registry API itself, for what reg import cannot read: a key opened for
# writing by its full path ("HKEY_LOCAL_MACHINE\...") and created when
# missing, or [IntPtr]::Zero; a value set in it (0 or the system's error
# code); the key closed.
function Open-RawKey([string]$path) {
  if (-not ('ZamUndo.Registry' -as [type])) {
    Add-Type -Namespace ZamUndo -Name Registry -MemberDefinition @'
[DllImport("advapi32.dll", CharSet = CharSet.Unicode)]
public static extern int RegCreateKeyExW(IntPtr hive, string path, int reserved, string keyClass, int options, int access, IntPtr security, out IntPtr key, out int disposition);
[DllImport("advapi32.dll", CharSet = CharSet.Unicode)]
public static extern int RegSetValueExW(IntPtr key, string name, int reserved, uint type, byte[] data, int size);
[DllImport("advapi32.dll")]
public static extern int RegCloseKey(IntPtr key);
'@
  }
  # The predefined keys, sign-extended as the API takes them.
  $hives = @{ 'HKEY_CLASSES_ROOT' = -2147483648; 'HKEY_CURRENT_USER' = -2147483647; 'HKEY_LOCAL_MACHINE' = -2147483646; 'HKEY_USERS' = -2147483645 }
  $hive, $rest = $path -split '\\', 2
  $key = [IntPtr]::Zero
  $disposition = 0
  if (-not $hives.ContainsKey($hive)) { return [IntPtr]::Zero }
  # KEY_WRITE in the 64-bit view.
  $rc = [ZamUndo.Registry]::RegCreateKeyExW([IntPtr]::new([long]$hives[$hive]), $rest, 0, $null, 0, 0x20106, [IntPtr]::Zero, [ref]$key, [ref]$disposition)
  if ($rc -ne 0) { return [IntPtr]::Zero }
  $key
}

function Set-RawValue([IntPtr]$key, [string]$name, [uint32]$type, [byte[]]$data) {
  [ZamUndo.Registry]::RegSetValueExW($key, $name, 0, $type, $data, $data.Length)
}

function Close-RawKey([IntPtr]$key) { [void][ZamUndo.Registry]::RegCloseKey($key) }
# ---- end of Windows-only calls -----------------------------------------------

function Problem([string]$text) {
  Write-Host $text
  $script:problems++
}

function ConvertFrom-HexUnits([string]$hex) {
  $text = New-Object Text.StringBuilder
  for ($i = 0; $i -lt $hex.Length; $i += 4) { [void]$text.Append([char][Convert]::ToUInt16($hex.Substring($i, 4), 16)) }
  $text.ToString()
}

function ConvertFrom-HexBytes([string]$hex) {
  $bytes = New-Object byte[] ($hex.Length / 2)
  for ($i = 0; $i -lt $bytes.Length; $i++) { $bytes[$i] = [Convert]::ToByte($hex.Substring(2 * $i, 2), 16) }
  , $bytes
}

# ---- Registry: undo.reg ------------------------------------------------------
$lines = @(Get-Content -LiteralPath $undoFile -Encoding Unicode)
$keyPaths = @()
$rawKeys = @()
$rawValues = @()
foreach ($line in $lines) {
  if ($line.StartsWith('[', 'Ordinal') -and $line.EndsWith(']', 'Ordinal')) {
    $keyPaths += $line.Substring(1, $line.Length - 2)
  } elseif ($line.StartsWith(';zam-raw-key:', 'Ordinal')) {
    $rawKeys += ConvertFrom-HexUnits $line.Substring(13)
  } elseif ($line.StartsWith(';zam-raw-value:', 'Ordinal')) {
    $f = $line.Substring(15) -split ':'
    $rawValues += , @((ConvertFrom-HexUnits $f[0]), (ConvertFrom-HexUnits $f[1]), [Convert]::ToUInt32($f[2], 16), (ConvertFrom-HexBytes $f[3]))
  }
}
$allPaths = @($keyPaths) + @($rawKeys) + @($rawValues | ForEach-Object { $_[0] })

# HKEY_CURRENT_USER is the registry of whoever runs this: only the account
# the removal ran as gets its own keys back.
$me = Get-RunningAccount
if (@($allPaths | Where-Object { $_.StartsWith('HKEY_CURRENT_USER\', 'Ordinal') }).Count -gt 0 -and $me -ne $runAccount) {
  Write-Host "undo.reg holds keys of HKEY_CURRENT_USER of the account $runAccount, which the removal ran as."
  Write-Host "This script runs as $me. Run it as $runAccount. Nothing was restored."
  exit 1
}

# Users who are not signed in: their registry is loaded for the import and
# unloaded after it.
$loadedHives = @()
$sids = @($allPaths | Where-Object { $_.StartsWith('HKEY_USERS\', 'Ordinal') } | ForEach-Object { ($_ -split '\\')[1] } | Sort-Object -Unique)
foreach ($sid in $sids) {
  if (Test-UserRegistryLoaded $sid) { continue }
  $profileFolder = $null
  if ($sid -match '^S-1-[0-9-]+$') { $profileFolder = Get-ProfileFolder $sid }
  if (-not $profileFolder) {
    Problem "the registry of $sid is not loaded and no profile of that name is known: its keys are not restored"
    continue
  }
  # Not Join-Path, which refuses a folder on a drive that is not there now.
  $hiveFile = $profileFolder.TrimEnd('\') + '\NTUSER.DAT'
  & $regExe load "HKU\$sid" $hiveFile
  if ($LASTEXITCODE -eq 0) { $loadedHives += $sid } else { Problem "could not load the registry of $sid from ${hiveFile}: its keys are not restored" }
}

if ($keyPaths.Count -gt 0) {
  & $regExe import $undoFile
  if ($LASTEXITCODE -eq 0) { Write-Host 'restored the registry keys and values of undo.reg' } else { Problem "reg import of undo.reg failed (exit status $LASTEXITCODE)" }
}

if ($rawKeys.Count + $rawValues.Count -gt 0) {
  foreach ($path in $rawKeys) {
    $key = Open-RawKey $path
    if ($key -eq [IntPtr]::Zero) { Problem "could not restore the key $path"; continue }
    Close-RawKey $key
  }
  foreach ($v in $rawValues) {
    $key = Open-RawKey $v[0]
    if ($key -eq [IntPtr]::Zero) { Problem "could not restore the key $($v[0])"; continue }
    $rc = Set-RawValue $key $v[1] $v[2] $v[3]
    Close-RawKey $key
    if ($rc -ne 0) { Problem "could not restore a value of $($v[0]) (error $rc)" }
  }
  Write-Host 'restored the keys and values undo.reg keeps in ;zam-raw- lines'
}

foreach ($sid in $loadedHives) {
  & $regExe unload "HKU\$sid"
  if ($LASTEXITCODE -ne 0) { Problem "could not unload the registry of ${sid}: unload HKEY_USERS\$sid with reg unload" }
}

# ---- Microsoft Defender exclusions -------------------------------------------
foreach ($path in $defenderExclusions) {
  if (@((Get-MpPreference -ErrorAction SilentlyContinue).ExclusionPath) -contains $path) { Write-Host "Defender already excludes $path"; continue }
  try {
    Add-MpPreference -ExclusionPath $path -ErrorAction Stop
    Write-Host "restored Defender exclusion $path"
  } catch {
    Problem "could not restore Defender exclusion ${path}: $($_.Exception.Message)"
  }
}

# ---- System PATH -------------------------------------------------------------
if ($pathEntries.Count -gt 0) {
  foreach ($entry in $pathEntries) {
    $entries = @((Get-MachinePath) -split ';' | Where-Object { $_ -ne '' })
    if ($entries -contains $entry) { Write-Host "the system PATH already holds $entry"; continue }
    Set-MachinePath ((@($entries) + $entry) -join ';')
    Write-Host "restored PATH entry $entry (at the end of the system PATH)"
  }
  Send-EnvironmentChange
}

# ---- What no script can put back ---------------------------------------------
Write-Host ''
Write-Host 'Not restored:'
Write-Host '  the files and folders the removal deleted, listed in deleted-files.txt: reinstall the product or take them from a backup'
foreach ($p in $endedProcesses) { Write-Host "  the process it ended: $p" }
foreach ($t in $scheduledTasks) { Write-Host "  scheduled task $t" }
foreach ($r in $firewallRules) { Write-Host "  firewall rules of $r" }
if ($deletedServices.Count -gt 0) {
  Write-Host ('The services ' + ($deletedServices -join ', ') + ' are registered again by undo.reg and exist again after a restart.')
}
if ($problems -gt 0) {
  Write-Host "$problems problem(s), see above."
  exit 1
}
Write-Host 'Restart Windows so that the restored services and settings take effect.'
)ps";

// Turns each LF into CRLF. The text must hold bare LFs only, since a CRLF already there would
// become CR CR LF.
std::string crlf(std::string_view text) { return replaceAll(text, "\n", "\r\n"); }

// `name` = @( one literal per line ), an empty array when there is none;
// the `attempted` ones after the others, each marked so.
std::string psArray(std::string_view name, const std::vector<std::string>& items,
                    const std::vector<std::string>& attempted = {}) {
  // Example: psArray("pathEntries", {a}, {b}) writes "$pathEntries = @(", a's literal, b's literal
  // with the attempted comment, then ")". With no items it writes an empty @(), whose Count of 0
  // the body's Count tests rely on.
  std::string out = "$";
  out.append(name).append(" = @(\r\n");
  for (const std::string& item : items) out.append("  ").append(powerShellLiteral(item)).append("\r\n");
  // The mark is only a PowerShell comment: the body sees an ordinary element and tries to restore
  // it like the others.
  for (const std::string& item : attempted) {
    out.append("  ").append(powerShellLiteral(item)).append("  # attempted, not confirmed removed\r\n");
  }
  out += ")\r\n";
  return out;
}

// Keeps the first occurrence and its position; std::find compares exact text, so items that differ
// only in letter case both stay.
void addOnce(std::vector<std::string>& list, const std::string& item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

void collectRestoreData(const std::vector<ActionRecord>& actions, RestoreData& data,
                        const std::vector<Target>& attempted) {
  // Only actions with outcome Done count, and kinds not listed below add nothing. Repeated calls
  // add to what data already holds, still without duplicates.
  for (const ActionRecord& a : actions) {
    if (a.outcome != Outcome::Done) continue;
    switch (a.kind) {
      // DefenderExclusion and PathEntry feed the lists the body puts back; the other four only
      // feed its "Not restored" part and the services message.
      case ActionKind::DefenderExclusion: addOnce(data.defenderExclusions, a.target); break;
      case ActionKind::PathEntry: addOnce(data.pathEntries, a.target); break;
      case ActionKind::Process: addOnce(data.endedProcesses, a.target); break;
      case ActionKind::Service: addOnce(data.deletedServices, a.target); break;
      case ActionKind::ScheduledTask: addOnce(data.scheduledTasks, a.target); break;
      case ActionKind::FirewallRule: addOnce(data.firewallRules, a.target); break;
      default: break;
    }
  }
  // This loop needs the done lists complete, so it must run after the first. Example: an attempted
  // PATH entry C:\t stays only in pathEntries when a Done PathEntry names C:\t, and otherwise goes
  // to pathAttempted.
  for (const Target& t : attempted) {
    // notDone looks in the done list of its kind, and addOnce keeps an attempted target given
    // twice to one entry.
    auto notDone = [&](const std::vector<std::string>& done, std::vector<std::string>& list) {
      if (std::find(done.begin(), done.end(), t.target) == done.end()) addOnce(list, t.target);
    };
    // Only these two kinds have attempted lists; attempted targets of any other kind are dropped.
    if (t.kind == ActionKind::DefenderExclusion) notDone(data.defenderExclusions, data.defenderAttempted);
    if (t.kind == ActionKind::PathEntry) notDone(data.pathEntries, data.pathAttempted);
  }
}

// Takes data as collectRestoreData and the caller left it; nothing is checked here, and every list
// goes into the script as it stands, in its order.
std::string restoreScript(const RestoreData& data) {
  // The mark must come first in the file, ahead of the header's first comment line.
  std::string out(kBom);
  // The assignments here, like the data lines below, must come before kRestoreBody, which reads
  // all of them. #Requires -RunAsAdministrator stops a run that is not elevated before any line
  // executes.
  out += crlf(
      "# Puts back what the forced removal of " + std::string(profile::ProductName) + " (run " + data.runStamp +
      ") deleted,\n"
      "# as far as that can be done: the registry keys and values kept in undo.reg beside this script,\n"
      "# the Microsoft Defender exclusions and the system PATH entries. It cannot bring back the deleted\n"
      "# files (listed in deleted-files.txt), the ended processes, the scheduled tasks or the firewall\n"
      "# rules; it names them at the end.\n"
      "#\n"
      "# Run it in an elevated PowerShell:\n"
      "#   powershell.exe -NoProfile -ExecutionPolicy Bypass -File <this folder>\\restore.ps1\n"
      "# undo.reg can also be imported on its own (reg import undo.reg): the registry of a user who is not\n"
      "# signed in must then be loaded first, under HKEY_USERS\\<the user's SID>, as this script does.\n"
      "#Requires -RunAsAdministrator\n"
      "\n"
      "$here = Split-Path -Parent $MyInvocation.MyCommand.Path\n"
      "$undoFile = Join-Path $here 'undo.reg'\n"
      "$regExe = Join-Path $env:SystemRoot 'System32\\reg.exe'\n"
      "$problems = 0\n"
      "\n"
      "# What the removal took away, as it recorded it. Each item is recorded before its removal starts:\n"
      "# one marked \"attempted\" was being removed when the run stopped, or was not confirmed gone. Putting\n"
      "# back one that is still there does nothing.\n");
  // When undo.reg holds HKEY_CURRENT_USER keys and this SID differs from the account running the
  // script, the body stops with exit 1 before restoring anything.
  out += "$runAccount = " + powerShellLiteral(data.runAccount) + "\r\n";
  // These array names are the variables the body reads: renaming one on this side alone leaves the
  // body's variable unset, and that list is then silently skipped.
  out += psArray("defenderExclusions", data.defenderExclusions, data.defenderAttempted);
  // The body restores PATH entries in this order, appending each at the end of the system PATH
  // unless it is already there.
  out += psArray("pathEntries", data.pathEntries, data.pathAttempted);
  // Processes, services, tasks and firewall rules have no attempted lists: the body only names
  // them, or, for services, says undo.reg registers them again.
  out += psArray("endedProcesses", data.endedProcesses);
  out += psArray("deletedServices", data.deletedServices);
  out += psArray("scheduledTasks", data.scheduledTasks);
  out += psArray("firewallRules", data.firewallRules);
  // The body goes last and is converted to CRLF here; the $runAccount and array lines above
  // already end in CRLF and must not pass through crlf.
  out += crlf(kRestoreBody);
  return out;
}

std::string deletedFilesText(const std::string& runStamp, const std::vector<std::string>& deleted,
                             const std::vector<std::string>& scheduled, const std::vector<std::string>& underWay) {
  // The [deleted] and scheduled sections are always written, even when empty; the third only when
  // underWay holds a path.
  std::string out(kBom);
  out += "# Files and folders the forced removal of " + std::string(profile::ProductName) + " (run " + runStamp +
         ") deleted.\r\n"
         "# They are not kept: reinstall the product, or take them from a backup.\r\n"
         "\r\n[deleted]\r\n";
  // Shown as the log shows them: a name with an unpaired surrogate is no UTF-8.
  for (const std::string& path : deleted) out += shownText(path) + "\r\n";
  // shownText escapes line breaks and other controls, so each path stays on one line of the list
  // even when its name holds one.
  out += "\r\n[scheduled for deletion at the next restart]\r\n";
  for (const std::string& path : scheduled) out += shownText(path) + "\r\n";
  if (!underWay.empty()) {
    out += "\r\n[being deleted when the run stopped: gone in whole or in part, with everything below it]\r\n";
    for (const std::string& path : underWay) out += shownText(path) + "\r\n";
  }
  return out;
}

}  // namespace zam
