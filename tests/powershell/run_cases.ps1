# Runs each case folder below $Cases through PowerShell itself: the script
# (script.ps1, as the remover sends it) is parsed, its syntax tree searched
# for what Windows PowerShell 5.1 lacks, and it is run in a runspace of its
# own against the stand-ins of standins.ps1, starting from state.txt. What
# came of it goes beside, for the test to read (tests/powershell/
# script_cases.cpp): pwsh.parse, pwsh.flaws, pwsh.out, pwsh.status,
# pwsh.errors and pwsh.state. A folder with restore.ps1 (and undo.reg, as a
# removal wrote them) is run as a file, with restore_standins.ps1 in place of
# its block of Windows-only calls and reg.sh as its reg.exe, starting from
# restore-state.txt (also "account <SID>" and "profile <SID> <folder>");
# it leaves pwsh.reg too, the reg.exe calls. One process for every case:
# each start of pwsh costs more than all the cases together.
param([Parameter(Mandatory)][string]$Cases)

$ErrorActionPreference = 'Stop'
$standIns = Get-Content -Raw -LiteralPath (Join-Path $PSScriptRoot 'standins.ps1')
$utf8 = New-Object System.Text.UTF8Encoding $false

function Write-Text([string]$path, [string]$text) { [IO.File]::WriteAllText($path, $text, $utf8) }

# What the syntax tree shows that Windows PowerShell 5.1 cannot parse or run.
function Find-NewerSyntax([System.Management.Automation.Language.Ast]$ast, $tokens) {
  $L = 'System.Management.Automation.Language'
  foreach ($n in $ast.FindAll({ $true }, $true)) {
    $t = $n.GetType().Name
    if ($t -eq 'PipelineChainAst') { "pipeline chain ($($n.Operator)): $n" }
    elseif ($t -eq 'TernaryExpressionAst') { "ternary operator: $n" }
    elseif ($t -eq 'BinaryExpressionAst' -and "$($n.Operator)" -eq 'QuestionQuestion') { "?? operator: $n" }
    elseif ($t -eq 'AssignmentStatementAst' -and "$($n.Operator)" -eq 'QuestionQuestionEquals') { "??= operator: $n" }
    elseif (($t -eq 'MemberExpressionAst' -or $t -eq 'InvokeMemberExpressionAst') -and $n.NullConditional) { "?. member access: $n" }
    elseif ($t -eq 'IndexExpressionAst' -and $n.NullConditional) { "?[] index: $n" }
    elseif ($t -eq 'ScriptBlockAst' -and $n.CleanBlock) { "clean block: $($n.CleanBlock.Extent.Text)" }
    elseif ($t -eq 'CommandParameterAst' -and @('Parallel', 'AsByteStream', 'ThrottleLimit') -contains $n.ParameterName) {
      "parameter -$($n.ParameterName) (PowerShell 6 and later): $($n.Parent)"
    }
    elseif ($t -eq 'StringConstantExpressionAst' -and @('utf8BOM', 'utf8NoBOM') -contains $n.Value -and $n.Parent -is "$L.CommandAst") {
      "encoding name $($n.Value) (PowerShell 6 and later): $($n.Parent)"
    }
  }
  foreach ($k in $tokens) {
    if ($k.Kind -eq 'StringExpandable' -and $k.Text -match '`u\{') { "escape ``u{} (PowerShell 6 and later): $($k.Text)" }
  }
}

function Read-State([string]$file, $state) {
  if (-not (Test-Path -LiteralPath $file)) { return }
  foreach ($line in [IO.File]::ReadAllLines($file, $utf8)) {
    if ($line -eq '') { continue }
    $f = $line.Split("`t")
    switch ($f[0]) {
      'exclusion' { $state.Exclusions.Add($f[1]) }
      'path' { $state.HasPath = $true; $state.Path = $f[1] }
      'task' {
        $actions = @($f[3..($f.Count - 1)] | ForEach-Object { [pscustomobject]@{ Execute = $_ } })
        $state.Tasks.Add([pscustomobject]@{ TaskPath = $f[1]; TaskName = $f[2]; Actions = $actions })
      }
      'filter' { $state.Filters.Add($f[1]) }
      'account' { }
      'profile' { }
      default { throw "state.txt of ${file}: unknown line $line" }
    }
  }
}

function Format-State($state) {
  $lines = @()
  foreach ($p in $state.Exclusions) { $lines += "exclusion`t$p" }
  if ($state.HasPath) { $lines += "path`t$($state.Path)" }
  if ($state.PathType) { $lines += "pathtype`t$($state.PathType)" }
  foreach ($t in $state.Tasks) { $lines += (@('task', $t.TaskPath, $t.TaskName) + @($t.Actions | ForEach-Object { $_.Execute })) -join "`t" }
  foreach ($p in $state.Filters) { $lines += "filter`t$p" }
  foreach ($p in $state.Removed) { $lines += "removed`t$p" }
  foreach ($r in $state.Raw) { $lines += $r }
  if ($state.Broadcasts) { $lines += "broadcasts`t$($state.Broadcasts)" }
  ($lines | ForEach-Object { "$_`n" }) -join ''
}

# Parses `text`, writes pwsh.parse and pwsh.flaws; false on a parse error.
function Test-Script([string]$dir, [string]$text) {
  $tokens = $null
  $errors = $null
  $ast = [System.Management.Automation.Language.Parser]::ParseInput($text, [ref]$tokens, [ref]$errors)
  Write-Text (Join-Path $dir 'pwsh.parse') (($errors | ForEach-Object { "$($_.Extent.StartLineNumber):$($_.Extent.StartColumnNumber): $($_.Message)`n" }) -join '')
  Write-Text (Join-Path $dir 'pwsh.flaws') ((Find-NewerSyntax $ast $tokens | ForEach-Object { "$_`n" }) -join '')
  $errors.Count -eq 0
}

function Invoke-Case([string]$dir) {
  $text = [IO.File]::ReadAllText((Join-Path $dir 'script.ps1'), $utf8)
  if (-not (Test-Script $dir $text)) { return }

  $ps = [powershell]::Create()
  try {
    [void]$ps.AddScript($standIns).Invoke()
    $ps.Commands.Clear()
    Read-State (Join-Path $dir 'state.txt') $ps.Runspace.SessionStateProxy.GetVariable('ZamState')
    # As powershell.exe -Command: the script's output formatted as text,
    # exit status 1 when an error ended it.
    [void]$ps.AddScript($text).AddCommand('Out-String').AddParameter('Stream')
    $out = New-Object 'System.Management.Automation.PSDataCollection[psobject]'
    $status = 0
    try { $ps.Invoke($null, $out) } catch { $status = 1; $ps.Streams.Error.Add($_.Exception.InnerException.ErrorRecord) }
    Write-Text (Join-Path $dir 'pwsh.out') (($out | ForEach-Object { "$_`r`n" }) -join '')
    Write-Text (Join-Path $dir 'pwsh.status') "$status"
    Write-Text (Join-Path $dir 'pwsh.errors') (($ps.Streams.Error | Where-Object { $_ } | ForEach-Object { "$($_.ToString())`n" }) -join '')
    Write-Text (Join-Path $dir 'pwsh.state') (Format-State $ps.Runspace.SessionStateProxy.GetVariable('ZamState'))
  } finally {
    $ps.Dispose()
  }
}

$restoreStandIns = [IO.File]::ReadAllText((Join-Path $PSScriptRoot 'restore_standins.ps1'), $utf8)
$blockStart = '# ---- Windows-only calls '
$blockEnd = '# ---- end of Windows-only calls '

function Invoke-RestoreCase([string]$dir) {
  # As Windows PowerShell reads a file: the byte order mark says UTF-8.
  $text = [IO.File]::ReadAllText((Join-Path $dir 'restore.ps1'))
  if (-not (Test-Script $dir $text)) { return }
  $start = $text.IndexOf($blockStart, [StringComparison]::Ordinal)
  $end = $text.IndexOf($blockEnd, [StringComparison]::Ordinal)
  if ($start -lt 0 -or $end -lt $start) { throw "restore.ps1 in $dir has no block of Windows-only calls" }
  $end = $text.IndexOf("`n", $end) + 1
  $testCopy = Join-Path $dir 'restore-test.ps1'
  [IO.File]::WriteAllText($testCopy, $text.Substring(0, $start) + $restoreStandIns + $text.Substring($end), (New-Object System.Text.UTF8Encoding $true))

  $account = ''
  $profiles = @{}
  foreach ($line in [IO.File]::ReadAllLines((Join-Path $dir 'restore-state.txt'), $utf8)) {
    $f = $line.Split("`t")
    if ($f[0] -eq 'account') { $account = $f[1] }
    if ($f[0] -eq 'profile') { $profiles[$f[1]] = $f[2] }
  }
  $env:ZAM_REG_LOG = Join-Path $dir 'pwsh.reg'
  Write-Text $env:ZAM_REG_LOG ''
  $ps = [powershell]::Create()
  try {
    [void]$ps.AddScript($standIns).Invoke()
    $ps.Commands.Clear()
    Read-State (Join-Path $dir 'restore-state.txt') $ps.Runspace.SessionStateProxy.GetVariable('ZamState')
    $ps.Runspace.SessionStateProxy.SetVariable('ZamAccount', $account)
    $ps.Runspace.SessionStateProxy.SetVariable('ZamProfiles', $profiles)
    # exit N in the script sets $LASTEXITCODE; without it, the last reg.exe
    # call's status stands, which is 0 or was a problem that exits 1.
    [void]$ps.AddScript("`$global:LASTEXITCODE = 0; & '$($testCopy.Replace("'", "''"))'; `$LASTEXITCODE")
    $out = New-Object 'System.Management.Automation.PSDataCollection[psobject]'
    $status = 'none'
    try { $ps.Invoke($null, $out) } catch { $ps.Streams.Error.Add($_.Exception.InnerException.ErrorRecord) }
    if ($out.Count -gt 0) { $status = "$($out[$out.Count - 1])" }
    Write-Text (Join-Path $dir 'pwsh.out') (($ps.Streams.Information | ForEach-Object { "$($_.MessageData)`n" }) -join '')
    Write-Text (Join-Path $dir 'pwsh.status') $status
    Write-Text (Join-Path $dir 'pwsh.errors') (($ps.Streams.Error | Where-Object { $_ } | ForEach-Object { "$($_.ToString())`n" }) -join '')
    Write-Text (Join-Path $dir 'pwsh.state') (Format-State $ps.Runspace.SessionStateProxy.GetVariable('ZamState'))
  } finally {
    $ps.Dispose()
  }
}

# reg.exe where restore.ps1 looks for it: $env:SystemRoot\System32.
$system32 = Join-Path $Cases 'SystemRoot/System32'
[void](New-Item -ItemType Directory -Force -Path $system32)
Copy-Item -LiteralPath (Join-Path $PSScriptRoot 'reg.sh') -Destination (Join-Path $system32 'reg.exe')
chmod +x (Join-Path $system32 'reg.exe')
$env:SystemRoot = Join-Path $Cases 'SystemRoot'

foreach ($dir in Get-ChildItem -LiteralPath $Cases -Directory | Sort-Object Name) {
  if (Test-Path -LiteralPath (Join-Path $dir.FullName 'script.ps1')) { Invoke-Case $dir.FullName }
  if (Test-Path -LiteralPath (Join-Path $dir.FullName 'restore.ps1')) { Invoke-RestoreCase $dir.FullName }
}
