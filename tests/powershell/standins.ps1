# Stand-ins for the Windows-only commands the remover's scripts call, for
# PowerShell 7 on Linux. They keep their state in $global:ZamState and give
# back objects shaped as Windows gives them: ExclusionPath a string array or
# $null, a task's Actions an array of actions with Execute, an application
# filter's Program a path, Any or System. Loaded into each case's runspace
# before its script; functions take precedence over cmdlets of the same name.

$global:ZamState = @{
  Exclusions = [System.Collections.Generic.List[string]]::new()
  HasPath = $false
  Path = ''
  PathType = ''
  Tasks = [System.Collections.Generic.List[object]]::new()
  Filters = [System.Collections.Generic.List[string]]::new()
  Removed = [System.Collections.Generic.List[string]]::new()
  Broadcasts = 0
  Raw = [System.Collections.Generic.List[string]]::new()
}

$global:ZamEnvironmentKey = 'HKLM:\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'

function global:Get-MpPreference {
  [CmdletBinding()] param()
  $paths = $null
  if ($ZamState.Exclusions.Count -gt 0) { $paths = [string[]]$ZamState.Exclusions.ToArray() }
  [pscustomobject]@{ ExclusionPath = $paths }
}

function global:Remove-MpPreference {
  [CmdletBinding()] param([string[]]$ExclusionPath, [switch]$Force)
  foreach ($p in $ExclusionPath) {
    # Defender compares paths without regard to case.
    $i = 0
    while ($i -lt $ZamState.Exclusions.Count) {
      if ([string]::Equals($ZamState.Exclusions[$i], $p, 'OrdinalIgnoreCase')) { $ZamState.Exclusions.RemoveAt($i) } else { $i++ }
    }
  }
}

function global:Add-MpPreference {
  [CmdletBinding()] param([string[]]$ExclusionPath, [switch]$Force)
  foreach ($p in $ExclusionPath) {
    if (-not ($ZamState.Exclusions | Where-Object { [string]::Equals($_, $p, 'OrdinalIgnoreCase') })) { $ZamState.Exclusions.Add($p) }
  }
}

function global:Get-ScheduledTask {
  [CmdletBinding()] param()
  foreach ($t in @($ZamState.Tasks)) { $t }
}

# Name and folder are wildcard patterns, as Windows takes them; a piped task
# is that task alone.
function global:Unregister-ScheduledTask {
  [CmdletBinding(SupportsShouldProcess, ConfirmImpact = 'High')]
  param([Parameter(ValueFromPipeline)]$InputObject, [string[]]$TaskName, [string[]]$TaskPath)
  process {
    $doomed = @()
    if ($InputObject) {
      $doomed = @($ZamState.Tasks | Where-Object { [object]::ReferenceEquals($_, $InputObject) })
    } else {
      $doomed = @($ZamState.Tasks | Where-Object {
        $t = $_
        (@($TaskName | Where-Object { $t.TaskName -like $_ }).Count -gt 0) -and
        ((-not $TaskPath) -or @($TaskPath | Where-Object { $t.TaskPath -like $_ }).Count -gt 0)
      })
    }
    if ($doomed.Count -eq 0) {
      Write-Error "No MSFT_ScheduledTask objects found with property 'TaskName' equal to '$TaskName'."
      return
    }
    foreach ($t in $doomed) { [void]$ZamState.Tasks.Remove($t) }
  }
}

function global:Get-NetFirewallApplicationFilter {
  [CmdletBinding()] param([switch]$All)
  foreach ($p in @($ZamState.Filters)) { [pscustomobject]@{ Program = $p } }
}

# The registry provider's item for the Environment key alone; its GetValue
# is RegistryKey.GetValue(name, default, options).
function global:Get-Item {
  [CmdletBinding()] param([Parameter(Position = 0)][string]$Path, [string]$LiteralPath)
  $p = if ($LiteralPath) { $LiteralPath } else { $Path }
  # Any other spelling of the key is refused as the registry provider
  # refuses a key that is not there: with an error that does not end the
  # script.
  if ($p -ne $ZamEnvironmentKey) {
    Write-Error -Category ObjectNotFound "Cannot find path '$p' because it does not exist."
    return
  }
  $item = [pscustomobject]@{ Name = 'HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' }
  $item | Add-Member -MemberType ScriptMethod -Name GetValue -Value {
    param([string]$name, $default, [Microsoft.Win32.RegistryValueOptions]$options)
    if ($options -ne [Microsoft.Win32.RegistryValueOptions]::DoNotExpandEnvironmentNames) { throw 'GetValue would expand references' }
    if ($name -eq 'Path' -and $ZamState.HasPath) { return $ZamState.Path }
    $default
  }
  $item
}

function global:Set-ItemProperty {
  [CmdletBinding()] param([string]$Path, [string]$LiteralPath, [string]$Name, $Value, [string]$Type)
  $p = if ($LiteralPath) { $LiteralPath } else { $Path }
  if ($p -ne $ZamEnvironmentKey -or $Name -ne 'Path') {
    Write-Error -Category ObjectNotFound "Cannot find path '$p' because it does not exist."
    return
  }
  $ZamState.HasPath = $true
  $ZamState.Path = [string]$Value
  $ZamState.PathType = $Type
}

# Records the one tree the folder fallback asks to delete.
function global:Remove-Item {
  [CmdletBinding()] param([string[]]$LiteralPath, [switch]$Recurse, [switch]$Force)
  foreach ($p in $LiteralPath) { $ZamState.Removed.Add($p) }
}
