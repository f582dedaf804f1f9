# Stand-ins for restore.ps1's block of Windows-only calls, put in that
# block's place by run_cases.ps1. The account, the profiles, the machine Path
# and the broadcasts are the case's ($ZamAccount, $ZamProfiles, $ZamState
# of standins.ps1); whether a user's registry is loaded is Wine's answer,
# through reg.exe; the raw registry API records its calls.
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

# The raw registry API records what it is given, line breaks shown as \n
# and data as hex: "rawopen <path>", "rawset <path> <name> <type> <data>".
function Show-Raw([string]$text) { $text.Replace("`r", '\r').Replace("`n", '\n') }

function Open-RawKey([string]$path) {
  $ZamState.Raw.Add("rawopen`t$(Show-Raw $path)")
  $script:zamRawKey = $path
  [IntPtr]1
}

function Set-RawValue([IntPtr]$key, [string]$name, [uint32]$type, [byte[]]$data) {
  $ZamState.Raw.Add("rawset`t$(Show-Raw $script:zamRawKey)`t$(Show-Raw $name)`t$type`t$(($data | ForEach-Object { $_.ToString('x2') }) -join '')")
  0
}

function Close-RawKey([IntPtr]$key) { }
