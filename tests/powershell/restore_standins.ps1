# Stand-ins for restore.ps1's block of Windows-only calls, put in that
# block's place by run_cases.ps1. The account, the profiles, the machine Path
# and the broadcasts are the case's ($ZamAccount, $ZamProfiles, $ZamState
# of standins.ps1); whether a user's registry is loaded is Wine's answer,
# through reg.exe. The raw registry API is not stood in for: a case whose
# undo.reg needs it fails here.
function Get-RunningAccount { $ZamAccount }

function Test-UserRegistryLoaded([string]$sid) {
  & $regExe query "HKU\$sid" *> $null
  $LASTEXITCODE -eq 0
}

function Get-ProfileFolder([string]$sid) { $ZamProfiles[$sid] }

function Get-MachinePath { if ($ZamState.HasPath) { $ZamState.Path } else { '' } }

function Set-MachinePath([string]$value) {
  $ZamState.HasPath = $true
  $ZamState.Path = $value
  $ZamState.PathType = 'ExpandString'
}

function Send-EnvironmentChange { $ZamState.Broadcasts++ }

function Open-RawKey([string]$path) { throw "the raw registry API has no stand-in ($path)" }
function Set-RawValue { throw 'the raw registry API has no stand-in' }
function Close-RawKey { throw 'the raw registry API has no stand-in' }
