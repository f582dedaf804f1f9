# Runs each case folder below $Cases through PowerShell itself: the script
# (script.ps1, as the remover sends it) is parsed, its syntax tree searched
# for what Windows PowerShell 5.1 lacks, and it is run in a runspace of its
# own against the stand-ins of standins.ps1, starting from state.txt. What
# came of it goes beside, for the test to read (tests/powershell/
# script_cases.cpp): pwsh.parse, pwsh.flaws, pwsh.out, pwsh.status,
# pwsh.errors and pwsh.state. One process for every case: each start of
# pwsh costs more than all the cases together.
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
  ($lines | ForEach-Object { "$_`n" }) -join ''
}

function Invoke-Case([string]$dir) {
  $text = [IO.File]::ReadAllText((Join-Path $dir 'script.ps1'), $utf8)
  $tokens = $null
  $errors = $null
  $ast = [System.Management.Automation.Language.Parser]::ParseInput($text, [ref]$tokens, [ref]$errors)
  Write-Text (Join-Path $dir 'pwsh.parse') (($errors | ForEach-Object { "$($_.Extent.StartLineNumber):$($_.Extent.StartColumnNumber): $($_.Message)`n" }) -join '')
  Write-Text (Join-Path $dir 'pwsh.flaws') ((Find-NewerSyntax $ast $tokens | ForEach-Object { "$_`n" }) -join '')
  if ($errors.Count -gt 0) { return }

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

foreach ($dir in Get-ChildItem -LiteralPath $Cases -Directory | Sort-Object Name) {
  if (Test-Path -LiteralPath (Join-Path $dir.FullName 'script.ps1')) { Invoke-Case $dir.FullName }
}
