<#
.SYNOPSIS
Installs QOLT Vorta XML: the program, its state folder and settings file, its
event source and the scheduled task that runs an export every 5 minutes.

.DESCRIPTION
Run from the unpacked zip in a PowerShell opened with "Run as administrator":

  powershell -ExecutionPolicy Bypass -File .\install.ps1 -Account .\vorta

Steps, each repeatable (running the script again updates the program and the
task and keeps settings.txt):
  1. copies vorta-xml.exe to "%ProgramFiles%\QOLT Vorta XML";
  2. creates "%ProgramData%\QOLT Vorta XML" (the state folder) that only
     Administrators, SYSTEM and the task's account may use;
  3. writes a settings.txt template there, unless one exists;
  4. registers the event source "QOLT Vorta XML" of the Application log;
  5. gives the task's account write access to C:\QOLT_Tendaro_5 and
     C:\QOLT_Nodaris_2 (the databases and the outbox), unless -SkipStoreFolders;
  6. creates the task "QOLT Vorta XML" from vorta-xml-task.xml, run as the
     local account -Account names (its password is asked once and kept by the
     Task Scheduler), or as SYSTEM with -System: the Access Database Engine is
     not supported under SYSTEM, so only a store without Access may use it.

.PARAMETER Account
The local account the task runs as, for example ".\vorta" (created beforehand;
an ordinary user, not an administrator).

.PARAMETER System
Runs the task as SYSTEM instead of an account.

.PARAMETER SkipStoreFolders
Leaves the permissions of the store's folders alone.
#>
[CmdletBinding()]
param(
  [string]$Account,
  [switch]$System,
  [switch]$SkipStoreFolders
)

Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'

$Name = 'QOLT Vorta XML'
$ProgramFolder = Join-Path $env:ProgramFiles $Name
$StateFolder = Join-Path $env:ProgramData $Name
$Here = Split-Path -Parent $MyInvocation.MyCommand.Path
$AdministratorsSid = 'S-1-5-32-544'
$SystemSid = 'S-1-5-18'

$principal = New-Object Security.Principal.WindowsPrincipal(
  [Security.Principal.WindowsIdentity]::GetCurrent())
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
  throw 'Run this script in a PowerShell opened with "Run as administrator".'
}
if ($System -and $Account) { throw 'Give -Account or -System, not both.' }
if (-not $System -and -not $Account) {
  throw 'Name the local account the task runs as: -Account .\<name> (or -System, for a store without Access).'
}

# The task's account: its SID, and its password for the Task Scheduler.
$credential = $null
if ($System) {
  $taskSid = $SystemSid
} else {
  $taskSid = (New-Object Security.Principal.NTAccount($Account)).Translate(
    [Security.Principal.SecurityIdentifier]).Value
  $credential = Get-Credential -UserName $Account -Message "Password of $Account, kept by the Task Scheduler to run the task"
}

# 1. The program.
New-Item -ItemType Directory -Force -Path $ProgramFolder | Out-Null
Copy-Item -Force -Path (Join-Path $Here 'vorta-xml.exe') -Destination $ProgramFolder
Write-Host "1. $ProgramFolder\vorta-xml.exe"

# 2. The state folder: run lock, claim journals, run history and settings.txt,
# which holds the passwords. Only Administrators, SYSTEM and the task's
# account; nothing inherited from ProgramData (where Users may read).
function New-Rule([string]$sid, [string]$rights) {
  New-Object Security.AccessControl.FileSystemAccessRule(
    (New-Object Security.Principal.SecurityIdentifier($sid)), $rights,
    'ContainerInherit, ObjectInherit', 'None', 'Allow')
}
New-Item -ItemType Directory -Force -Path $StateFolder | Out-Null
$acl = New-Object Security.AccessControl.DirectorySecurity
$acl.SetAccessRuleProtection($true, $false)
$acl.SetOwner((New-Object Security.Principal.SecurityIdentifier($AdministratorsSid)))
$acl.AddAccessRule((New-Rule $AdministratorsSid 'FullControl'))
$acl.AddAccessRule((New-Rule $SystemSid 'FullControl'))
if ($taskSid -ne $SystemSid) { $acl.AddAccessRule((New-Rule $taskSid 'Modify')) }
Set-Acl -Path $StateFolder -AclObject $acl
# Files already there take the folder's rules (settings.txt of an earlier install).
Get-ChildItem -Force -Recurse -Path $StateFolder | ForEach-Object {
  $fileAcl = Get-Acl -Path $_.FullName
  $fileAcl.SetAccessRuleProtection($false, $false)
  foreach ($rule in @($fileAcl.Access | Where-Object { -not $_.IsInherited })) {
    [void]$fileAcl.RemoveAccessRule($rule)
  }
  Set-Acl -Path $_.FullName -AclObject $fileAcl
}
Write-Host "2. $StateFolder (Administrators, SYSTEM and the task's account only)"

# 3. The settings file, UTF-8 without BOM, kept when it exists.
$settings = Join-Path $StateFolder 'settings.txt'
if (Test-Path -LiteralPath $settings) {
  Write-Host "3. $settings kept"
} else {
  $template = @(
    '# Settings of QOLT Vorta XML: one NAME=value per line; # starts a comment.',
    '# The environment wins over this file. See README.txt, "Settings".',
    '#VORTA_POS_PASSWORD=',
    '#VORTA_DC_PASSWORD=',
    '#VORTA_DATABASE=access',
    '#VORTA_LOCK_TIMEOUT=10',
    '#VORTA_FORMAT_SETTINGS=',
    '#VORTA_METRICS_FILE=C:\Program Files\windows_exporter\textfile_inputs\vorta-xml.prom',
    '')
  [IO.File]::WriteAllText($settings, ($template -join "`r`n"), (New-Object Text.UTF8Encoding($false)))
  Write-Host "3. $settings written: edit it (notepad `"$settings`")"
}

# 4. The event source. The .NET message file shows each event's text as given:
# event 1 a failure, 2 a run that published files, 3 a recovered export.
if (-not [Diagnostics.EventLog]::SourceExists($Name)) {
  [Diagnostics.EventLog]::CreateEventSource($Name, 'Application')
}
Write-Host "4. event source `"$Name`" of the Application log"

# 5. The store's folders: the account writes the databases' lock files, the
# activity log and the outbox.
if ($SkipStoreFolders -or $taskSid -eq $SystemSid) {
  Write-Host '5. store folders left as they are'
} else {
  foreach ($folder in @('C:\QOLT_Tendaro_5', 'C:\QOLT_Nodaris_2')) {
    if (-not (Test-Path -LiteralPath $folder)) {
      Write-Warning "$folder does not exist: give $Account write access to it once it does"
      continue
    }
    $folderAcl = Get-Acl -Path $folder
    $folderAcl.AddAccessRule((New-Rule $taskSid 'Modify'))
    Set-Acl -Path $folder -AclObject $folderAcl
    Write-Host "5. $folder writable by $Account"
  }
}

# 6. The task, from the definition in the zip, under the chosen account.
[xml]$task = Get-Content -Raw -Encoding Unicode -Path (Join-Path $Here 'vorta-xml-task.xml')
$existing = Get-ScheduledTask -TaskName $Name -ErrorAction SilentlyContinue
if ($existing) { Unregister-ScheduledTask -TaskName $Name -Confirm:$false }
if ($System) {
  Register-ScheduledTask -TaskName $Name -Xml $task.OuterXml -User 'SYSTEM' | Out-Null
} else {
  Register-ScheduledTask -TaskName $Name -Xml $task.OuterXml -User $credential.UserName `
    -Password $credential.GetNetworkCredential().Password | Out-Null
}
Write-Host "6. task `"$Name`" every 5 minutes as $(if ($System) { 'SYSTEM' } else { $Account })"
Write-Host ''
Write-Host "Next: edit settings.txt, then try a run: schtasks /Run /TN `"$Name`""
