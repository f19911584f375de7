; Installer of the VRDataServer service for 64-bit Windows. The Windows
; build makes it (target windows_installer, packaging/windows/CMakeLists.txt):
;
;   makensis -DVR_BIN_DIR=<folder of the Windows build's programs> \
;            -DVR_OUT_FILE=<installer to write> packaging/windows/VRDataServer.nsi
;
; VR_BIN_DIR holds ZIDoviviv.exe, VRSensor.dll, VRSensorReplay.dll (the replay
; headset, used in VRSensor.dll's place), VRInterProcess.dll,
; vrctl.exe, vrconfig.exe, the default settings in etc\ (VRConfig.xml,
; VRDovra.xml, VRDovra.data) and vrinstallacl.exe, the installer's own
; step that sets the installation folder's access list (run from the
; installer's temporary folder, not installed). Silent install and uninstall with /S (tests
; run it so under Wine); /D=<folder> installs elsewhere.
;
; What the uninstaller leaves: nothing of the installation folder, the
; logs in its Log\ included (the folder is the program's, and a user who
; removes the program expects Program Files clean; there is no "remove but
; keep settings" on Windows as a Debian package's remove and purge make).
; Crash dumps in <drive>\Morvanic\dump\ stay: that folder is the vendor's,
; shared by its programs, and outside what the installer made.

; The amd64 stubs: an x86 installer does not start under the 64-bit-only
; Wine of the test machines, and a 64-bit one sees the 64-bit registry and
; Program Files by default.
Target amd64-unicode
Unicode true

!ifndef VR_BIN_DIR
  !error "define VR_BIN_DIR, the folder of the programs to install"
!endif
!ifndef VR_OUT_FILE
  !define VR_OUT_FILE "VRDataServer-setup.exe"
!endif

!include LogicLib.nsh

!define VR_SERVICE "VRDataServer"
!define VR_EXE "ZIDoviviv.exe"
; Where the service reads its installation folder: the 32-bit registry view
; (Wow6432Node on a 64-bit system), as the service has always read it.
!define VR_REG_KEY "SOFTWARE\Morvanic"
!define VR_REG_VALUE "AppPath"
!define VR_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VRDataServer"

Name "VRDataServer"
OutFile "${VR_OUT_FILE}"
InstallDir "$PROGRAMFILES64\VRDataServer"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Var ScResult
Var AclResult

; Runs sc.exe with the given arguments; its exit code lands in $ScResult.
!macro RunSc ARGS
  nsExec::ExecToLog '"$SYSDIR\sc.exe" ${ARGS}'
  Pop $ScResult
!macroend

; Functions on the service for the installer and, with UN "un.", the
; uninstaller (NSIS keeps their functions apart).
!macro ServiceFunctions UN
  ; Stops the service if it runs and waits until it has stopped: its
  ; executable cannot be replaced or deleted while it runs, and "sc stop"
  ; answers before the stop is complete.
  Function ${UN}StopService
    !insertmacro RunSc "stop ${VR_SERVICE}"
    Push "STOPPED"
    Call ${UN}AwaitService
  FunctionEnd

  ; Deletes the service and waits until the service manager no longer knows
  ; it: a service marked for deletion lingers until its process has gone, and
  ; a "sc create" of the same name fails meanwhile (Wine's sc has no "config"
  ; to update a service in place).
  Function ${UN}DeleteService
    !insertmacro RunSc "delete ${VR_SERVICE}"
    Push ""
    Call ${UN}AwaitService
  FunctionEnd

  ; AwaitService: pops a state word; polls "sc query" every 0.5 s, 30 s at
  ; most, until the service is unknown or (with a word) its state line holds
  ; the word. A failed query (1060 on Windows when there is no such service,
  ; 1 under Wine) leaves nothing to wait for.
  Function ${UN}AwaitService
    Exch $R0
    Push $R1
    Push $R2
    Push $R3
    StrCpy $R3 0
    ${Do}
      ; Exit code, then the output.
      nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${VR_SERVICE}'
      Pop $R1
      Pop $R2
      ${If} $R1 != 0
        ${Break}
      ${EndIf}
      ${If} $R0 != ""
        Push $R2
        Push $R0
        Call ${UN}StrContains
        Pop $R1
        ${If} $R1 == 1
          ${Break}
        ${EndIf}
      ${EndIf}
      IntOp $R3 $R3 + 1
      ${If} $R3 >= 60
        DetailPrint "${VR_SERVICE}: still not '$R0' (or gone) after 30 s"
        ${Break}
      ${EndIf}
      Sleep 500
    ${Loop}
    Pop $R3
    Pop $R2
    Pop $R1
    Pop $R0
  FunctionEnd

  ; StrContains: pops the needle, then the haystack; pushes 1 or 0.
  Function ${UN}StrContains
    Exch $R0 ; needle
    Exch
    Exch $R1 ; haystack
    Push $R2
    Push $R3
    Push $R4
    Push $R5
    StrLen $R2 $R0
    StrCpy $R3 0
    StrCpy $R4 0
    ${Do}
      StrCpy $R5 $R1 $R2 $R3
      ${If} $R5 == $R0
        StrCpy $R4 1
        ${Break}
      ${EndIf}
      ${If} $R5 == ""
        ${Break}
      ${EndIf}
      IntOp $R3 $R3 + 1
    ${Loop}
    StrCpy $R0 $R4
    Pop $R5
    Pop $R4
    Pop $R3
    Pop $R2
    Pop $R1
    Exch $R0
  FunctionEnd
!macroend
!insertmacro ServiceFunctions ""
!insertmacro ServiceFunctions "un."

Section "VRDataServer"
  ; The installation folder becomes the administration's before anything is
  ; put in it, whatever folder /D= names: a protected access list
  ; (LocalSystem and Administrators every right, Users reading and running,
  ; nothing inherited from a parent that may let every user change files),
  ; the same list and the Administrators as owner on whatever is in it
  ; already (an earlier installation, loosened since, is reset). The service
  ; runs as LocalSystem from this folder: a folder an ordinary user can
  ; write must not be used, so the installation stops here, with the
  ; earlier one (if any) left running as it was.
  CreateDirectory "$INSTDIR"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\vrinstallacl.exe" "${VR_BIN_DIR}\vrinstallacl.exe"
  nsExec::ExecToLog '"$PLUGINSDIR\vrinstallacl.exe" "$INSTDIR"'
  Pop $AclResult
  ${If} $AclResult != 0
    DetailPrint "The access list of $INSTDIR could not be set ($AclResult): nothing was installed"
    SetErrorLevel 4
    Abort
  ${EndIf}

  ; An earlier installation's service is stopped and removed first, so that
  ; its files can be replaced and the new one is created with today's path.
  Call StopService
  Call DeleteService

  SetOutPath "$INSTDIR"
  File "${VR_BIN_DIR}\ZIDoviviv.exe"
  File "${VR_BIN_DIR}\VRSensor.dll"
  File "${VR_BIN_DIR}\VRSensorReplay.dll"
  File "${VR_BIN_DIR}\VRInterProcess.dll"
  File "${VR_BIN_DIR}\vrctl.exe"
  File "${VR_BIN_DIR}\vrconfig.exe"
  ; Settings an administrator edited survive an installation over an
  ; earlier one (as a Debian package's conffiles do); a new installation
  ; gets the defaults.
  SetOutPath "$INSTDIR\etc"
  SetOverwrite off
  File "${VR_BIN_DIR}\etc\*.*"
  SetOverwrite on
  ; For client authors: the client library with its C header and import
  ; library, and the C# binding with its example (docs/protocol.md).
  SetOutPath "$INSTDIR\sdk"
  File "${VR_BIN_DIR}\sdk\vrclient.dll"
  File "${VR_BIN_DIR}\sdk\vrclient.lib"
  File "${VR_BIN_DIR}\sdk\vrclient.h"
  File "${VR_BIN_DIR}\sdk\VrClient.cs"
  File "${VR_BIN_DIR}\sdk\OrientationExample.cs"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; Without a trailing backslash: the service adds one where it needs the
  ; folder, and appends "\etc\<file>" to the value as stored (a trailing
  ; backslash would double the separator there).
  SetRegView 32
  WriteRegStr HKLM "${VR_REG_KEY}" "${VR_REG_VALUE}" "$INSTDIR"
  SetRegView 64
  WriteRegStr HKLM "${VR_UNINSTALL_KEY}" "DisplayName" "VRDataServer"
  WriteRegStr HKLM "${VR_UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${VR_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'

  ; The path is quoted inside binPath: Program Files has a blank.
  !insertmacro RunSc 'create ${VR_SERVICE} binPath= "\"$INSTDIR\${VR_EXE}\"" start= auto DisplayName= "${VR_SERVICE}"'
  ${If} $ScResult != 0
    DetailPrint "sc create ${VR_SERVICE} failed: $ScResult"
    SetErrorLevel 2
    Abort
  ${EndIf}
  ; Recovery: a service that stops because a part it cannot do without failed
  ; (service-specific exit code 2) or that ends without reporting its stop is
  ; restarted after 2 s, each time; the count resets after a day. The
  ; failure flag makes the manager count a stop with an exit code as a
  ; failure too. Wine's sc lacks "failureflag": a failure here is reported,
  ; not fatal.
  !insertmacro RunSc "failure ${VR_SERVICE} reset= 86400 actions= restart/2000/restart/2000/restart/2000"
  ${If} $ScResult != 0
    DetailPrint "sc failure ${VR_SERVICE} failed: $ScResult"
  ${EndIf}
  !insertmacro RunSc "failureflag ${VR_SERVICE} 1"
  ${If} $ScResult != 0
    DetailPrint "sc failureflag ${VR_SERVICE} failed: $ScResult"
  ${EndIf}
  ; The same settings as the service manager keeps them under the service's
  ; key (what the two sc calls above store on Windows, byte for byte):
  ; FailureActions is SERVICE_FAILURE_ACTIONS with 32-bit place holders for
  ; its pointers (reset period 86400 s, no reboot message, no command, 3
  ; actions, the actions' place 0x14), then the 3 SC_ACTIONs (1 restart,
  ; 2000 ms). Wine's sc answers success for "failure" and stores nothing,
  ; and has no "failureflag": there the values are what can be read back
  ; of what the installer asked for, which Wine's manager does not act on.
  WriteRegBin HKLM "SYSTEM\CurrentControlSet\Services\${VR_SERVICE}" "FailureActions" \
    805101000000000000000000030000001400000001000000d007000001000000d007000001000000d0070000
  WriteRegDWORD HKLM "SYSTEM\CurrentControlSet\Services\${VR_SERVICE}" "FailureActionsOnNonCrashFailures" 1
  ; sc start may answer START_PENDING; the service reports RUNNING later.
  !insertmacro RunSc "start ${VR_SERVICE}"
  ${If} $ScResult != 0
    DetailPrint "sc start ${VR_SERVICE} failed: $ScResult"
    SetErrorLevel 3
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.StopService
  Call un.DeleteService

  Delete "$INSTDIR\ZIDoviviv.exe"
  Delete "$INSTDIR\VRSensor.dll"
  Delete "$INSTDIR\VRSensorReplay.dll"
  Delete "$INSTDIR\VRInterProcess.dll"
  Delete "$INSTDIR\vrctl.exe"
  Delete "$INSTDIR\vrconfig.exe"
  Delete "$INSTDIR\etc\VRConfig.xml"
  Delete "$INSTDIR\etc\VRDovra.xml"
  Delete "$INSTDIR\etc\VRDovra.data"
  Delete "$INSTDIR\sdk\vrclient.dll"
  Delete "$INSTDIR\sdk\vrclient.lib"
  Delete "$INSTDIR\sdk\vrclient.h"
  Delete "$INSTDIR\sdk\VrClient.cs"
  Delete "$INSTDIR\sdk\OrientationExample.cs"
  RMDir "$INSTDIR\sdk"
  ; The service's own log folder goes with it; etc\ and the installation
  ; folder only when nothing else lies in them.
  RMDir /r "$INSTDIR\Log"
  RMDir "$INSTDIR\etc"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  ; The service's runtime folder (ProgramData\VRDataServer): its two files
  ; by name, then the folder if that left it empty; only when the name
  ; holds a folder itself, not a junction (0x400, a reparse point), so that
  ; nothing it leads to is touched. Never /r.
  SetShellVarContext all
  Push $0
  Push $1
  System::Call 'kernel32::GetFileAttributesW(w "$APPDATA\VRDataServer") i .r0'
  IntOp $1 $0 & 0x410
  ${If} $0 <> -1
  ${AndIf} $1 = 0x10
    Delete "$APPDATA\VRDataServer\status.json"
    Delete "$APPDATA\VRDataServer\status.json.new"
    RMDir "$APPDATA\VRDataServer"
  ${EndIf}
  Pop $1
  Pop $0
  SetShellVarContext current

  SetRegView 32
  DeleteRegValue HKLM "${VR_REG_KEY}" "${VR_REG_VALUE}"
  DeleteRegKey /ifempty HKLM "${VR_REG_KEY}"
  SetRegView 64
  DeleteRegKey HKLM "${VR_UNINSTALL_KEY}"
SectionEnd
