; 拓瓦洛 Pro (Tovalo Pro) for Windows: a per-user install (no administrator rights), Start-menu and desktop
; shortcuts named as the program calls itself, an "Apps" entry, and an uninstaller that leaves the user's
; settings, engine and logs alone unless asked to remove them.
; makensis -INPUTCHARSET UTF8 -DVERSION=x.y.z -DSTAGE=<portable folder> -DICON=<tovalo.ico> -DOUTFILE=<setup.exe>
;   [-DSIGN=<command that signs the file named after it>] [-DCOMPRESSOR=zlib|bzip2|lzma] installer.nsi
; Exit codes beyond NSIS's own (1 cancelled, 2 aborted): 3 when the program is running and the install or
; uninstall is silent, so that it never overwrites or removes a running program.
; A 64-bit installer for a 64-bit program (and the only kind a 64-bit-only wine runs).
Unicode true
Target amd64-unicode
; The smallest download for a release; the tests build with -DCOMPRESSOR=zlib, several times faster to make.
!ifdef COMPRESSOR
  SetCompressor /SOLID ${COMPRESSOR}
!else
  SetCompressor /SOLID lzma
!endif
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

; The name the program gives itself in Chinese: the shortcuts and the Apps entry carry it in every language,
; so that searching for it finds the program; the English name is their description and the English
; installer's name.
!define SHORTCUT_NAME "拓瓦洛 Pro"
!define APP_NAME_EN "Tovalo Pro"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TovaloPro"
!define EXIT_RUNNING 3

Name "$(APP_NAME)"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\TovaloPro"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "$(APP_NAME) ${VERSION}"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tovalo.exe"
!define MUI_COMPONENTSPAGE_NODESC

!ifdef SIGN
  ; The installer and, before it is packed, its uninstaller (NSIS 3.08).
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is the one used where Windows' own is neither of these.
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString APP_NAME ${LANG_SIMPCHINESE} "拓瓦洛 Pro"
LangString APP_NAME ${LANG_ENGLISH} "${APP_NAME_EN}"
LangString SEC_PROGRAM ${LANG_SIMPCHINESE} "拓瓦洛 Pro"
LangString SEC_PROGRAM ${LANG_ENGLISH} "${APP_NAME_EN}"
LangString SEC_DESKTOP ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString SEC_DESKTOP ${LANG_ENGLISH} "Desktop shortcut"
LangString SEC_PURGE ${LANG_SIMPCHINESE} "同时删除设置、下载组件和日志"
LangString SEC_PURGE ${LANG_ENGLISH} "Also remove settings, the download engine and logs"
LangString RUNNING ${LANG_SIMPCHINESE} "拓瓦洛 Pro 正在运行（可能包括飞书机器人）。请先关闭它，然后点击“重试”。"
LangString RUNNING ${LANG_ENGLISH} "Tovalo Pro is running (perhaps as the Feishu bot). Close it, then click Retry."

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${APP_NAME_EN}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${APP_NAME_EN} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Tovalo"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Tovalo"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "拓瓦洛 Pro"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "拓瓦洛 Pro 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "Tovalo"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Tovalo"

; Sets $1 to NAME when that program of the install folder runs: Windows refuses to open a running program for
; writing.
!macro CHECK_RUNNING NAME
  ${If} $1 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${NAME}"
    ClearErrors
    FileOpen $0 "$INSTDIR\${NAME}" a
    ${If} ${Errors}
      StrCpy $1 "${NAME}"
    ${Else}
      FileClose $0
    ${EndIf}
  ${EndIf}
!macroend

; Waits until no program of the install folder runs, asking the user to close it: the window, the bot worker
; (a second tovalo.exe) and the console companion. Silent, or when the user cancels: exit code 3.
!macro WAIT_UNTIL_CLOSED UN
Function ${UN}wait_until_closed
  ${Do}
    StrCpy $1 ""
    !insertmacro CHECK_RUNNING "tovalo.exe"
    !insertmacro CHECK_RUNNING "tovalo-worker.exe"
    ${If} $1 == ""
      Return
    ${EndIf}
    ${If} ${Silent}
      SetErrorLevel ${EXIT_RUNNING}
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(RUNNING)" IDRETRY +3
    SetErrorLevel ${EXIT_RUNNING}
    Quit
  ${Loop}
FunctionEnd
!macroend
!insertmacro WAIT_UNTIL_CLOSED ""
!insertmacro WAIT_UNTIL_CLOSED "un."

Section "$(SEC_PROGRAM)" sec_program
  SectionIn RO
  SetShellVarContext current
  Call wait_until_closed
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${SHORTCUT_NAME}.lnk" "$INSTDIR\tovalo.exe" "" "$INSTDIR\tovalo.exe" 0 \
    SW_SHOWNORMAL "" "${APP_NAME_EN}"
  ; An earlier version's English-named shortcut would stand beside the new one.
  Delete "$SMPROGRAMS\${APP_NAME_EN}.lnk"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${SHORTCUT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Tovalo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Comments" "${APP_NAME_EN}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tovalo.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "$(SEC_DESKTOP)" sec_desktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${SHORTCUT_NAME}.lnk" "$INSTDIR\tovalo.exe" "" "$INSTDIR\tovalo.exe" 0 \
    SW_SHOWNORMAL "" "${APP_NAME_EN}"
SectionEnd

; Only what the installer put there: the folder may be one the user chose, and downloads are the user's.
Section "un.$(SEC_PROGRAM)" un_sec_program
  SectionIn RO
  SetShellVarContext current
  Call un.wait_until_closed
  Delete "$SMPROGRAMS\${SHORTCUT_NAME}.lnk"
  Delete "$DESKTOP\${SHORTCUT_NAME}.lnk"
  Delete "$INSTDIR\tovalo.exe"
  Delete "$INSTDIR\tovalo-worker.exe"
  Delete "$INSTDIR\*.dll"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\resources"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless chosen (or "/PURGE" on the command line): the settings (%APPDATA%\Tovalo, the bot's configuration
; and download list included), and the engine and logs (%LOCALAPPDATA%\TovaloPro).
Section /o "un.$(SEC_PURGE)" un_sec_purge
  SetShellVarContext current
  RMDir /r "$APPDATA\Tovalo"
  RMDir /r "$LOCALAPPDATA\TovaloPro"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    SectionGetFlags ${un_sec_purge} $1
    IntOp $1 $1 | ${SF_SELECTED}
    SectionSetFlags ${un_sec_purge} $1
  ${EndIf}
FunctionEnd
