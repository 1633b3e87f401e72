<#
.SYNOPSIS
Removes QOLT Vorta XML: the scheduled task, the program and the event source.
The state folder (settings.txt, run history, claim journals) is kept unless
-RemoveData is given.

.DESCRIPTION
Run in a PowerShell opened with "Run as administrator":

  powershell -ExecutionPolicy Bypass -File .\uninstall.ps1 [-RemoveData]

A claim journal in the state folder is an export a run did not finish: the
next run completes it. -RemoveData refuses to delete such a folder unless
-Force is given too, since the claimed rows then stay claimed (the operator
releases them with vorta-xml release, see README.txt).

.PARAMETER RemoveData
Also deletes "%ProgramData%\QOLT Vorta XML".

.PARAMETER Force
With -RemoveData: deletes the state folder even when it holds claim journals.
#>
[CmdletBinding()]
param(
  [switch]$RemoveData,
  [switch]$Force
)

Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'

$Name = 'QOLT Vorta XML'
$ProgramFolder = Join-Path $env:ProgramFiles $Name
$StateFolder = Join-Path $env:ProgramData $Name

$principal = New-Object Security.Principal.WindowsPrincipal(
  [Security.Principal.WindowsIdentity]::GetCurrent())
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
  throw 'Run this script in a PowerShell opened with "Run as administrator".'
}

# Checked before anything is removed, so a refusal leaves the install whole.
if ($RemoveData -and -not $Force) {
  $claims = Join-Path $StateFolder 'claims'
  if ((Test-Path -LiteralPath $claims) -and
      @(Get-ChildItem -Recurse -File -Path $claims -Filter '*.journal').Count -gt 0) {
    throw "$claims holds journals of unfinished exports: let a run complete them, or add -Force."
  }
}

# 1. The task: stopped when running, then removed.
$task = Get-ScheduledTask -TaskName $Name -ErrorAction SilentlyContinue
if ($task) {
  Stop-ScheduledTask -TaskName $Name -ErrorAction SilentlyContinue
  Unregister-ScheduledTask -TaskName $Name -Confirm:$false
  Write-Host "1. task `"$Name`" removed"
} else {
  Write-Host "1. no task `"$Name`""
}

# 2. The program.
if (Test-Path -LiteralPath $ProgramFolder) {
  Remove-Item -Recurse -Force -LiteralPath $ProgramFolder
}
Write-Host "2. $ProgramFolder removed"

# 3. The event source (the events already logged stay in the log).
if ([Diagnostics.EventLog]::SourceExists($Name)) {
  [Diagnostics.EventLog]::DeleteEventSource($Name)
}
Write-Host "3. event source `"$Name`" removed"

# 4. The state folder, only when asked.
if ($RemoveData) {
  if (Test-Path -LiteralPath $StateFolder) {
    Remove-Item -Recurse -Force -LiteralPath $StateFolder
  }
  Write-Host "4. $StateFolder removed"
} else {
  Write-Host "4. $StateFolder kept (settings.txt, run history); -RemoveData deletes it"
}
