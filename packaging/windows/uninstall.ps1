<#
.SYNOPSIS
Removes QOLT Vorta XML: the scheduled task, the program, the event source and
the rights install.ps1 gave the task's account. The state folder
(settings.txt, run history, claim journals) is kept unless -RemoveData is
given.

.DESCRIPTION
Run in a PowerShell opened with "Run as administrator":

  powershell -ExecutionPolicy Bypass -File .\uninstall.ps1 [-RemoveData]

The task is disabled first, and a run in progress is waited for (up to 10
minutes, then stopped). The write access install.ps1 gave the task's account
on C:\QOLT_Tendaro_5, C:\QOLT_Nodaris_2 and the state folder is taken back;
the account is told by the task (or, with the task gone, by the state
folder's rules), and -Account names one more (an account an earlier install
used).

A claim journal in the state folder is an export a run did not finish: the
next run completes it. -RemoveData refuses to delete such a folder unless
-Force is given too, since the claimed rows then stay claimed (the operator
releases them with vorta-xml release, see README.txt).

.PARAMETER RemoveData
Also deletes "%ProgramData%\QOLT Vorta XML".

.PARAMETER Force
With -RemoveData: deletes the state folder even when it holds claim journals.

.PARAMETER Account
A local account whose rights on the store folders are taken back too.
#>
[CmdletBinding()]
param(
  [switch]$RemoveData,
  [switch]$Force,
  [string]$Account
)

Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'

$Name = 'QOLT Vorta XML'
$TaskFolder = 'QOLT'
$ProgramFolder = Join-Path $env:ProgramFiles $Name
$StateFolder = Join-Path $env:ProgramData $Name
$Claims = Join-Path $StateFolder 'claims'
$AdministratorsSid = 'S-1-5-32-544'
$SystemSid = 'S-1-5-18'

$principal = New-Object Security.Principal.WindowsPrincipal(
  [Security.Principal.WindowsIdentity]::GetCurrent())
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
  throw 'Run this script in a PowerShell opened with "Run as administrator".'
}

function Test-Journals {
  (Test-Path -LiteralPath $Claims) -and
    @(Get-ChildItem -Recurse -File -Path $Claims -Filter '*.journal').Count -gt 0
}

# ".\name" is an account of this machine.
function Get-Sid([string]$accountName) {
  if ($accountName.StartsWith('.\')) { $accountName = "$env:COMPUTERNAME\$($accountName.Substring(2))" }
  (New-Object Security.Principal.NTAccount($accountName)).Translate(
    [Security.Principal.SecurityIdentifier]).Value
}

# Checked before anything is removed, so a refusal leaves the install whole.
if ($RemoveData -and -not $Force -and (Test-Journals)) {
  throw "$Claims holds journals of unfinished exports: let a run complete them, or add -Force."
}
$accounts = @()
if ($Account) {
  try {
    $accounts += Get-Sid $Account
  } catch {
    throw "-Account: no account $Account on this machine ($($_.Exception.Message))"
  }
}

# 1. The task (in its folder, or at the root where an earlier version put
# it): disabled, a run in progress waited for, then removed.
$tasks = @(@((Get-ScheduledTask -TaskPath "\$TaskFolder\" -TaskName $Name -ErrorAction SilentlyContinue),
    (Get-ScheduledTask -TaskPath '\' -TaskName $Name -ErrorAction SilentlyContinue)) | Where-Object { $_ })
foreach ($task in $tasks) {
  try {
    $accounts += Get-Sid $task.Principal.UserId
  } catch {
    Write-Warning "The task's account $($task.Principal.UserId) is not known: give -Account to take its rights back."
  }
  Disable-ScheduledTask -TaskPath $task.TaskPath -TaskName $Name | Out-Null
  for ($waited = 0; (Get-ScheduledTask -TaskPath $task.TaskPath -TaskName $Name).State -eq 'Running'; $waited++) {
    if ($waited -eq 300) {
      Write-Warning 'The run in progress still runs after 10 minutes: stopped.'
      Stop-ScheduledTask -TaskPath $task.TaskPath -TaskName $Name
    } elseif ($waited -gt 330) {
      throw "The task $($task.TaskPath)$Name does not stop: the program and the state folder were left alone."
    }
    Start-Sleep -Seconds 2
  }
  Unregister-ScheduledTask -TaskPath $task.TaskPath -TaskName $Name -Confirm:$false
  Write-Host "1. task `"$($task.TaskPath)$Name`" removed"
}
if ($tasks.Count -eq 0) { Write-Host "1. no task `"$Name`"" }
# The task folder goes with it when nothing else is in it.
try {
  $scheduler = New-Object -ComObject Schedule.Service
  $scheduler.Connect()
  $scheduler.GetFolder('\').DeleteFolder($TaskFolder, 0)
} catch {
  # Not there, or it holds other tasks.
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

# 4. The rights install.ps1 gave: its Modify rule for the task's account on
# the store folders and the state folder. The accounts install.ps1 put on the
# state folder count too (the task may be gone already); other rights stay.
if (Test-Path -LiteralPath $StateFolder) {
  foreach ($rule in @((Get-Acl -Path $StateFolder).Access | Where-Object { -not $_.IsInherited })) {
    $sid = $rule.IdentityReference.Translate([Security.Principal.SecurityIdentifier]).Value
    if ($sid -ne $AdministratorsSid -and $sid -ne $SystemSid) { $accounts += $sid }
  }
}
$accounts = @($accounts | Where-Object { $_ -ne $SystemSid } | Select-Object -Unique)
foreach ($folder in @('C:\QOLT_Tendaro_5', 'C:\QOLT_Nodaris_2', $StateFolder)) {
  if (-not (Test-Path -LiteralPath $folder) -or $accounts.Count -eq 0) { continue }
  $folderAcl = Get-Acl -Path $folder
  foreach ($sid in $accounts) {
    [void]$folderAcl.RemoveAccessRule((New-Object Security.AccessControl.FileSystemAccessRule(
      (New-Object Security.Principal.SecurityIdentifier($sid)), 'Modify',
      'ContainerInherit, ObjectInherit', 'None', 'Allow')))
  }
  Set-Acl -Path $folder -AclObject $folderAcl
  Write-Host "4. $folder no longer writable by the task's account"
}
if ($accounts.Count -eq 0) { Write-Host '4. no account rights to take back' }

# 5. The state folder, only when asked, and never with the journal of an
# export the run stopped above left unfinished (unless -Force).
if ($RemoveData -and -not $Force -and (Test-Journals)) {
  Write-Warning "$StateFolder kept: the run stopped above left the journal of an unfinished export in $Claims."
} elseif ($RemoveData) {
  if (Test-Path -LiteralPath $StateFolder) {
    Remove-Item -Recurse -Force -LiteralPath $StateFolder
  }
  Write-Host "5. $StateFolder removed"
} else {
  Write-Host "5. $StateFolder kept (settings.txt, run history); -RemoveData deletes it"
}
