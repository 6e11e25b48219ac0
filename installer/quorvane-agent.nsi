; The Quorvane Print Agent installer: per user by default (no administrator
; rights), machine-wide with /ALLUSERS, silent with /S. It starts the agent at
; every login, survives upgrades (the key and the log stay) and leaves cleanly.
; makensis -DEXE=path\to\quorvane-agent.exe -DOUTFILE=setup.exe quorvane-agent.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define APP "Quorvane Print Agent"
!define VERSION "1.0.0"
!define PUBLISHER "Quorvane"
!define EXENAME "quorvane-agent.exe"
!define RUNKEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorvanePrintAgent"

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "nsDialogs.nsh"
!include "MUI2.nsh"

Name "${APP}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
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

; Ends every running agent: the supervisor first, so that it starts nothing
; new, then the service process.
!macro StopAgent
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXENAME}'
  Pop $0
  Sleep 500
  nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXENAME}'
  Pop $0
  Sleep 500
!macroend

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ALLUSERS" $R1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
    SetShellVarContext all
    StrCpy $INSTDIR "$PROGRAMFILES64\Quorvane"
  ${EndIf}
FunctionEnd

Section "Install"
  !insertmacro StopAgent
  SetOutPath "$INSTDIR"
  File "/oname=${EXENAME}" "${EXE}"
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
  ; Start it now, as the next login would.
  Exec '"$INSTDIR\${EXENAME}"'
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
  !insertmacro StopAgent
  ${If} $AllUsers == 1
    DeleteRegValue HKLM "${RUNKEY}" "${APP}"
    DeleteRegKey HKLM "${UNINSTKEY}"
  ${Else}
    DeleteRegValue HKCU "${RUNKEY}" "${APP}"
    DeleteRegKey HKCU "${UNINSTKEY}"
  ${EndIf}
  Delete "$INSTDIR\${EXENAME}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ${If} $RemoveKey == 1
    ReadEnvStr $0 "ProgramData"
    Delete "$0\Quorvane\agent.json"
    RMDir "$0\Quorvane"
  ${EndIf}
SectionEnd
