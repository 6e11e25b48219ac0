; The Quorvane Print Agent installer: per user by default (no administrator
; rights), machine-wide with /ALLUSERS (administrators only), silent with /S.
; It starts the agent at every login, survives upgrades (the key and the log
; stay) and leaves cleanly. It starts the agent right away only in a per-user
; install by a user who is not elevated: an agent started by an elevated or
; SYSTEM installer would run under the wrong account, hold the port, and see
; neither the user's printers nor their default printer.
; makensis -DEXE=path\to\quorvane-agent.exe -DOUTFILE=setup.exe quorvane-agent.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define APP "Quorvane Print Agent"
; VERSION comes from the build (-DVERSION=...), the project version.
!define PUBLISHER "Quorvane"
!define EXENAME "quorvane-agent.exe"
!define RUNKEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvanePrintAgent"

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"
!include "MUI2.nsh"

; The installer and the uninstaller inside it are signed by scripts/sign.sh
; (a no-op without a certificate).
!ifdef SIGN
  !finalize '"${SIGN}" "%1"'
  !uninstfinalize '"${SIGN}" "%1"'
!endif

Name "${APP}"
OutFile "${OUTFILE}"
RequestExecutionLevel highest
InstallDir "$LOCALAPPDATA\Programs\Quorvane"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} setup"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Var AllUsers
Var RemoveKey
Var RemoveKeyBox

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
UninstPage custom un.KeyPage un.KeyPageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Ends the installing user's running agents: the supervisor first, so that
; it starts nothing new, then the service process. Other users' agents (a
; shared till, a Remote Desktop host) are left alone. wine's taskkill knows no
; /FI: there, the only user's agents are ended by name.
!macro StopOwnAgent
  ReadEnvStr $1 "USERNAME"
  EnumRegKey $2 HKLM "Software\Wine" 0
  ${If} $2 == ""
    StrCpy $2 '/FI "USERNAME eq $1" '
  ${Else}
    StrCpy $2 ""
  ${EndIf}
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F $2/IM ${EXENAME}'
  Pop $0
  Sleep 500
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F $2/IM ${EXENAME}'
  Pop $0
  Sleep 500
!macroend

; Every user's agents, for a machine-wide uninstall: the program goes away.
!macro StopAllAgents
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXENAME}'
  Pop $0
  Sleep 500
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXENAME}'
  Pop $0
  Sleep 500
!macroend

; An executable that running agents still map cannot be overwritten, but it
; can be renamed: the old one moves aside (removed now, or at the next restart)
; and the new one takes its name. Running agents go on until they end.
!macro PutExe
  IfFileExists "$INSTDIR\${EXENAME}.old" 0 +2
    Delete "$INSTDIR\${EXENAME}.old"
  IfFileExists "$INSTDIR\${EXENAME}" 0 +3
    Rename "$INSTDIR\${EXENAME}" "$INSTDIR\${EXENAME}.old"
    Delete /REBOOTOK "$INSTDIR\${EXENAME}.old"
  File "/oname=${EXENAME}" "${EXE}"
!macroend

; $0: 1 when this process runs with administrator rights (elevated, or as
; SYSTEM), else 0.
!macro Elevated
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 == "Admin"
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
!macroend

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
    SetShellVarContext all
    StrCpy $INSTDIR "$PROGRAMFILES64\Quorvane"
    !insertmacro Elevated
    ${If} $0 != 1
      MessageBox MB_ICONSTOP "Installing for all users needs administrator rights." /SD IDOK
      SetErrorLevel 740
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Install"
  ; Machine-wide, nobody's agent is stopped: the new version starts at each
  ; user's next login.
  ${If} $AllUsers != 1
    !insertmacro StopOwnAgent
  ${EndIf}
  SetOutPath "$INSTDIR"
  !insertmacro PutExe
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} $AllUsers == 1
    WriteRegStr HKLM "${RUNKEY}" "${APP}" '"$INSTDIR\${EXENAME}"'
  ${Else}
    WriteRegStr HKCU "${RUNKEY}" "${APP}" '"$INSTDIR\${EXENAME}"'
  ${EndIf}
  ${If} $AllUsers == 1
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "${APP}"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\${EXENAME}"
    WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /ALLUSERS'
    WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /ALLUSERS /S'
    WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
  ${Else}
    WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\${EXENAME}"
    WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
  ${EndIf}
  ; Start it now, as the next login would, only as the user themself.
  !insertmacro Elevated
  ${If} $AllUsers != 1
  ${AndIf} $0 != 1
    Exec '"$INSTDIR\${EXENAME}"'
  ${EndIf}
SectionEnd

Function un.onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
    SetShellVarContext all
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/REMOVEKEY" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveKey 1
  ${EndIf}
FunctionEnd

Function un.KeyPage
  !insertmacro MUI_HEADER_TEXT "Uninstall ${APP}" "The agent stops and its files are removed."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "The pairing key stays, so that web apps paired with this computer keep working if the agent is installed again."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "Also remove the pairing key (web apps must pair again)"
  Pop $RemoveKeyBox
  nsDialogs::Show
FunctionEnd

Function un.KeyPageLeave
  ${NSD_GetState} $RemoveKeyBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveKey 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ${If} $AllUsers == 1
    !insertmacro StopAllAgents
  ${Else}
    !insertmacro StopOwnAgent
  ${EndIf}
  ${If} $AllUsers == 1
    DeleteRegValue HKLM "${RUNKEY}" "${APP}"
    DeleteRegKey HKLM "${UNINSTKEY}"
  ${Else}
    DeleteRegValue HKCU "${RUNKEY}" "${APP}"
    DeleteRegKey HKCU "${UNINSTKEY}"
  ${EndIf}
  Delete /REBOOTOK "$INSTDIR\${EXENAME}"
  Delete "$INSTDIR\${EXENAME}.old"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ${If} $RemoveKey == 1
    ReadEnvStr $0 "ProgramData"
    Delete "$0\Quorvane\agent.json"
    RMDir "$0\Quorvane"
  ${EndIf}
SectionEnd
