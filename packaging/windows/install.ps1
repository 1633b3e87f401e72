<#
.SYNOPSIS
Installs QOLT Vorta XML, or upgrades it in place: the program, its state
folder and settings file, its event source and the scheduled task that runs an
export every 5 minutes.

.DESCRIPTION
Run from the unpacked zip in a PowerShell opened with "Run as administrator":

  powershell -ExecutionPolicy Bypass -File .\install.ps1 -Account .\vorta

It asks for the account's password, once, when it registers the task. A
deployment tool gives it as a PSCredential instead, and nothing is asked:

  powershell -NonInteractive -ExecutionPolicy Bypass -Command "& .\install.ps1 -Account .\vorta -Credential $credential -SettingsFile .\settings.txt"

(with $credential built from the tool's secret store, for example
New-Object Management.Automation.PSCredential('.\vorta', $securePassword)).

Steps:
  1. an earlier install's task is disabled, and a run in progress is waited
     for (-WaitMinutes, then stopped: the next run completes its export);
  2. vorta-xml.exe goes to "%ProgramFiles%\QOLT Vorta XML", replacing an
     earlier one in one rename (a copy still running keeps its own file);
  3. "%ProgramData%\QOLT Vorta XML" (the state folder) is made usable by
     Administrators, SYSTEM and the task's account only, with a metrics
     folder the task's account can write;
  4. settings.txt there: -SettingsFile's content, else the one there is kept,
     else a template is written;
  5. the event source "QOLT Vorta XML" of the Application log;
  6. the task's account gets write access to C:\QOLT_Tendaro_5 and
     C:\QOLT_Nodaris_2 (the databases and the outbox), unless
     -SkipStoreFolders;
  7. the task "\QOLT\QOLT Vorta XML" from vorta-xml-task.xml, run as the local
     account -Account names, or as SYSTEM with -System (the Access Database
     Engine is not supported under SYSTEM: only for a store without Access).
     An installed task of the same definition and account is kept with its
     stored logon and enabled again (unless it was disabled before); a new
     install, another account, a new definition or -Credential registers it
     again, which needs the password.

Run again, from the same or a newer zip, it is the upgrade: the state folder,
the run history, the claim journals and settings.txt are kept. Should a step
fail, the task is enabled again as it was.

.PARAMETER Account
The local account the task runs as, for example ".\vorta" (created beforehand;
an ordinary user, not an administrator). May be left out with -Credential.

.PARAMETER Credential
The account's name and password, for a run that asks nothing (-NonInteractive).
Kept by the Task Scheduler only; never written anywhere by this script.

.PARAMETER System
Runs the task as SYSTEM instead of an account.

.PARAMETER SettingsFile
A settings file to install as settings.txt, replacing the one there.

.PARAMETER SkipStoreFolders
Leaves the permissions of the store's folders alone.

.PARAMETER WaitMinutes
How long to wait for a run in progress before stopping it (default 10).
#>
[CmdletBinding()]
param(
  [string]$Account,
  [Management.Automation.PSCredential]$Credential,
  [switch]$System,
  [string]$SettingsFile,
  [switch]$SkipStoreFolders,
  [ValidateRange(1, 60)][int]$WaitMinutes = 10
)

Set-StrictMode -Version 3.0
$ErrorActionPreference = 'Stop'

$Name = 'QOLT Vorta XML'
$TaskPath = '\QOLT\'
$ProgramFolder = Join-Path $env:ProgramFiles $Name
$StateFolder = Join-Path $env:ProgramData $Name
$MetricsFolder = Join-Path $StateFolder 'metrics'
$Here = Split-Path -Parent $MyInvocation.MyCommand.Path
$AdministratorsSid = 'S-1-5-32-544'
$SystemSid = 'S-1-5-18'

# Everything is checked, and the password obtained, before anything changes.
$principal = New-Object Security.Principal.WindowsPrincipal(
  [Security.Principal.WindowsIdentity]::GetCurrent())
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
  throw 'Run this script in a PowerShell opened with "Run as administrator".'
}
if ($Credential -and -not $Account) { $Account = $Credential.UserName }
if ($System -and $Account) { throw 'Give -Account (or -Credential) or -System, not both.' }
if (-not $System -and -not $Account) {
  throw 'Name the local account the task runs as: -Account .\<name> (or -System, for a store without Access).'
}
if ($SettingsFile -and -not (Test-Path -LiteralPath $SettingsFile -PathType Leaf)) {
  throw "-SettingsFile: $SettingsFile is not a file."
}
foreach ($file in @('vorta-xml.exe', 'vorta-xml-task.xml')) {
  if (-not (Test-Path -LiteralPath (Join-Path $Here $file) -PathType Leaf)) {
    throw "$file is missing beside install.ps1: run it from the unpacked zip."
  }
}

# ".\name" is an account of this machine.
function Get-Sid([string]$accountName) {
  if ($accountName.StartsWith('.\')) { $accountName = "$env:COMPUTERNAME\$($accountName.Substring(2))" }
  (New-Object Security.Principal.NTAccount($accountName)).Translate(
    [Security.Principal.SecurityIdentifier]).Value
}

function New-Rule([string]$sid, [string]$rights) {
  New-Object Security.AccessControl.FileSystemAccessRule(
    (New-Object Security.Principal.SecurityIdentifier($sid)), $rights,
    'ContainerInherit, ObjectInherit', 'None', 'Allow')
}

# The SID of the account an installed task runs as; $null when it cannot be told.
function Get-TaskSid([object]$scheduled) {
  try {
    return Get-Sid $scheduled.Principal.UserId
  } catch {
    return $null
  }
}

if ($System) {
  $taskSid = $SystemSid
  $runAs = 'SYSTEM'
} else {
  try {
    $taskSid = Get-Sid $Account
  } catch {
    throw "-Account: no account $Account on this machine ($($_.Exception.Message))"
  }
  if ($Credential -and (Get-Sid $Credential.UserName) -ne $taskSid) {
    throw "-Credential is the password of $($Credential.UserName), not of $Account."
  }
  $runAs = (New-Object Security.Principal.SecurityIdentifier($taskSid)).Translate(
    [Security.Principal.NTAccount]).Value
}

# The task as installed now: in its folder, or at the root (an earlier version).
[xml]$definition = Get-Content -Raw -Encoding Unicode -Path (Join-Path $Here 'vorta-xml-task.xml')
$definitionVersion = $definition.Task.RegistrationInfo.Version
$current = Get-ScheduledTask -TaskPath $TaskPath -TaskName $Name -ErrorAction SilentlyContinue
$legacy = Get-ScheduledTask -TaskPath '\' -TaskName $Name -ErrorAction SilentlyContinue
$keepTask = $current -and -not $legacy -and -not $Credential -and
  $current.Version -eq $definitionVersion -and (Get-TaskSid $current) -eq $taskSid
if (-not $keepTask -and -not $System -and -not $Credential) {
  try {
    $Credential = Get-Credential -UserName $runAs -Message "Password of $runAs, kept by the Task Scheduler to run the task"
  } catch {
    throw "The task must be registered with the password of ${runAs}: give -Credential ($($_.Exception.Message))"
  }
  if (-not $Credential) { throw 'No password given: nothing was changed.' }
}
$installed = @(@($current, $legacy) | Where-Object { $_ })
$wasEnabled = $installed.Count -eq 0 -or @($installed | Where-Object { $_.Settings.Enabled }).Count -gt 0

# 1. No new run starts; a run in progress ends first.
function Stop-Export([object]$scheduled) {
  Disable-ScheduledTask -TaskPath $scheduled.TaskPath -TaskName $scheduled.TaskName | Out-Null
  $deadline = (Get-Date).AddMinutes($WaitMinutes)
  $stopped = $false
  while ((Get-ScheduledTask -TaskPath $scheduled.TaskPath -TaskName $scheduled.TaskName).State -eq 'Running') {
    if ((Get-Date) -gt $deadline) {
      if ($stopped) { throw "The task $($scheduled.TaskPath)$($scheduled.TaskName) does not stop." }
      Write-Warning "The run in progress still runs after $WaitMinutes minutes: stopped (the next run completes its export)."
      Stop-ScheduledTask -TaskPath $scheduled.TaskPath -TaskName $scheduled.TaskName
      $stopped = $true
      $deadline = (Get-Date).AddMinutes(1)
    }
    Start-Sleep -Seconds 2
  }
}
foreach ($scheduled in $installed) {
  Stop-Export $scheduled
  Write-Host "1. task `"$($scheduled.TaskPath)$Name`" disabled, no run in progress"
}
if ($installed.Count -eq 0) { Write-Host '1. no task installed yet' }

# On a failure from here on, the installed task runs again as it did.
function Restore-Task {
  if (-not $wasEnabled) { return }
  foreach ($scheduled in $installed) {
    Enable-ScheduledTask -TaskPath $scheduled.TaskPath -TaskName $scheduled.TaskName -ErrorAction SilentlyContinue | Out-Null
  }
}

try {
  # 2. The program: the new exe beside the old one, then renamed over it (a
  # running exe may be renamed, not overwritten). Old copies that a process
  # still ran at an earlier upgrade go once they can.
  New-Item -ItemType Directory -Force -Path $ProgramFolder | Out-Null
  $exe = Join-Path $ProgramFolder 'vorta-xml.exe'
  Get-ChildItem -LiteralPath $ProgramFolder -Filter 'vorta-xml.exe.old-*' | ForEach-Object {
    Remove-Item -LiteralPath $_.FullName -Force -ErrorAction SilentlyContinue
  }
  Copy-Item -Force -LiteralPath (Join-Path $Here 'vorta-xml.exe') -Destination "$exe.new"
  if (Test-Path -LiteralPath $exe) {
    $old = "$exe.old-$([DateTime]::UtcNow.ToString('yyyyMMddHHmmss'))"
    Move-Item -LiteralPath $exe -Destination $old
    try {
      Move-Item -LiteralPath "$exe.new" -Destination $exe
    } catch {
      Move-Item -LiteralPath $old -Destination $exe
      throw
    }
    Remove-Item -LiteralPath $old -Force -ErrorAction SilentlyContinue
  } else {
    Move-Item -LiteralPath "$exe.new" -Destination $exe
  }
  Write-Host "2. $exe"

  # 3. The state folder: run lock, claim journals, run history and
  # settings.txt, which holds the passwords. Only Administrators, SYSTEM and
  # the task's account; nothing inherited from ProgramData (where Users may
  # read).
  New-Item -ItemType Directory -Force -Path $StateFolder | Out-Null
  $acl = New-Object Security.AccessControl.DirectorySecurity
  $acl.SetAccessRuleProtection($true, $false)
  $acl.SetOwner((New-Object Security.Principal.SecurityIdentifier($AdministratorsSid)))
  $acl.AddAccessRule((New-Rule $AdministratorsSid 'FullControl'))
  $acl.AddAccessRule((New-Rule $SystemSid 'FullControl'))
  if ($taskSid -ne $SystemSid) { $acl.AddAccessRule((New-Rule $taskSid 'Modify')) }
  Set-Acl -Path $StateFolder -AclObject $acl
  # Files already there take the folder's rules (an earlier install's).
  Get-ChildItem -Force -Recurse -Path $StateFolder | ForEach-Object {
    $fileAcl = Get-Acl -Path $_.FullName
    $fileAcl.SetAccessRuleProtection($false, $false)
    foreach ($rule in @($fileAcl.Access | Where-Object { -not $_.IsInherited })) {
      [void]$fileAcl.RemoveAccessRule($rule)
    }
    Set-Acl -Path $_.FullName -AclObject $fileAcl
  }
  # The metrics file's folder, which the task's account writes and a
  # collector running as SYSTEM (windows_exporter) reads.
  New-Item -ItemType Directory -Force -Path $MetricsFolder | Out-Null
  Write-Host "3. $StateFolder (Administrators, SYSTEM and the task's account only)"

  # 4. The settings file, written in place so that it keeps the folder's rules.
  $settings = Join-Path $StateFolder 'settings.txt'
  if ($SettingsFile) {
    [IO.File]::WriteAllBytes($settings, [IO.File]::ReadAllBytes((Resolve-Path -LiteralPath $SettingsFile).ProviderPath))
    Write-Host "4. $settings from $SettingsFile"
  } elseif (Test-Path -LiteralPath $settings) {
    Write-Host "4. $settings kept"
  } else {
    $template = @(
      '# Settings of QOLT Vorta XML: one NAME=value per line; # starts a comment.',
      '# The environment wins over this file. See README.txt, "Settings".',
      '#VORTA_POS_PASSWORD=',
      '#VORTA_DC_PASSWORD=',
      '#VORTA_DATABASE=access',
      '#VORTA_LOCK_TIMEOUT=10',
      '#VORTA_FORMAT_SETTINGS=',
      '# A folder the task can write; give it to windows_exporter as',
      "# --collector.textfile.directories `"$MetricsFolder`"",
      "#VORTA_METRICS_FILE=$MetricsFolder\vorta-xml.prom",
      '# A send archive for "vorta-xml.exe resend FILE...": a folder the task can write,',
      '# on the outbox''s volume and not under this state folder (README.txt)',
      '#VORTA_ARCHIVE_DIR=C:\QOLT_Nodaris_2\Enviados',
      '#VORTA_ARCHIVE_DAYS=30',
      '')
    [IO.File]::WriteAllText($settings, ($template -join "`r`n"), (New-Object Text.UTF8Encoding($false)))
    Write-Host "4. $settings written: edit it (notepad `"$settings`")"
  }

  # 5. The event source. The .NET message file shows each event's text as
  # given: event 1 a failure, 2 a run that published files, 3 a recovered
  # export.
  if (-not [Diagnostics.EventLog]::SourceExists($Name)) {
    [Diagnostics.EventLog]::CreateEventSource($Name, 'Application')
  }
  Write-Host "5. event source `"$Name`" of the Application log"

  # 6. The store's folders: the account writes the databases' lock files, the
  # activity log and the outbox. uninstall.ps1 removes this rule again.
  if ($SkipStoreFolders -or $taskSid -eq $SystemSid) {
    Write-Host '6. store folders left as they are'
  } else {
    foreach ($folder in @('C:\QOLT_Tendaro_5', 'C:\QOLT_Nodaris_2')) {
      if (-not (Test-Path -LiteralPath $folder)) {
        Write-Warning "$folder does not exist: give $runAs write access to it once it does"
        continue
      }
      $folderAcl = Get-Acl -Path $folder
      $folderAcl.AddAccessRule((New-Rule $taskSid 'Modify'))
      Set-Acl -Path $folder -AclObject $folderAcl
      Write-Host "6. $folder writable by $runAs"
    }
  }

  # 7. The task, in its folder: kept with its stored logon, or registered from
  # the definition in the zip (replacing an earlier one, at the root too).
  if ($keepTask) {
    Restore-Task
    Write-Host "7. task `"$TaskPath$Name`" kept (as $runAs, its stored logon)$(if (-not $wasEnabled) { ', left disabled as it was' })"
  } else {
    if ($legacy) { Unregister-ScheduledTask -TaskPath '\' -TaskName $Name -Confirm:$false }
    if ($System) {
      Register-ScheduledTask -TaskPath $TaskPath -TaskName $Name -Xml $definition.OuterXml -User 'SYSTEM' -Force | Out-Null
    } else {
      Register-ScheduledTask -TaskPath $TaskPath -TaskName $Name -Xml $definition.OuterXml -User $runAs `
        -Password $Credential.GetNetworkCredential().Password -Force | Out-Null
    }
    if (-not $wasEnabled) { Disable-ScheduledTask -TaskPath $TaskPath -TaskName $Name | Out-Null }
    Write-Host "7. task `"$TaskPath$Name`" every 5 minutes as $runAs$(if (-not $wasEnabled) { ', disabled as the earlier one was' })"
  }
} catch {
  Restore-Task
  throw
}
Write-Host ''
Write-Host "Next: edit settings.txt, then try a run: schtasks /Run /TN `"$TaskPath$Name`""
