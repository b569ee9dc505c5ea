; The Windows installer of the Quorvia player: a per-user install (no administrator rights) in
; the user's local programs folder, a Start-menu entry, the sign-in start and an uninstaller.
; scripts/build-windows.sh builds it:
;   makensis -DVERSION=0.1.0 -DPLAYER=<quorvia.exe> -DLOADER=<WebView2Loader.dll>
;            -DOUTFILE=<Quorvia-0.1.0-setup.exe> quorvia.nsi
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!ifndef VERSION | PLAYER | LOADER | OUTFILE
  !error "VERSION, PLAYER, LOADER and OUTFILE must be defined (see the top of this file)"
!endif

!define PRODUCT "Quorvia"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The Evergreen WebView2 Runtime registers its version ("pv") under this client of EdgeUpdate.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
; The class of the player's window (src/platform/windows/webview2/), to close a running player.
!define WINDOW_CLASS "QuorviaPlayerWindow"
; The web engine's files on this machine; the content cache and the token live in the roaming
; application data (com.quorvia.windows\content-cache) and are kept.
!define WEB_VIEW_DATA "$LOCALAPPDATA\com.quorvia.windows\web-view"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "quorvia"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "quorvia"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvia.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is the fallback; the user's own is chosen when it is one of these.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Spanish"

LangString NoRuntime ${LANG_ENGLISH} "Quorvia needs the Microsoft Edge WebView2 Runtime, and it is \
not installed on this PC.$\r$\n$\r$\nGet the Evergreen Runtime from Microsoft's WebView2 page, \
${WEBVIEW2_PAGE} (Download the WebView2 Runtime, Evergreen Bootstrapper), and install it. \
Quorvia starts once it is there.$\r$\n$\r$\nInstall Quorvia now anyway?"
LangString NoRuntime ${LANG_SPANISH} "Quorvia necesita Microsoft Edge WebView2 Runtime, que no \
está instalado en este PC.$\r$\n$\r$\nDescárguelo de la página de WebView2 de Microsoft, \
${WEBVIEW2_PAGE} (Download the WebView2 Runtime, Evergreen Bootstrapper), e instálelo. \
Quorvia arrancará en cuanto esté instalado.$\r$\n$\r$\n¿Instalar Quorvia de todos modos?"

; Leaves "1" on the stack when the Evergreen runtime is installed for the machine or the user.
Function HasWebView2Runtime
  Push $0
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 "0"
  ${Else}
    StrCpy $0 "1"
  ${EndIf}
  Exch $0
FunctionEnd

; A running player holds its files: ask its window to close and wait a little for it.
!macro CloseRunningPlayer
  FindWindow $0 "${WINDOW_CLASS}"
  ${If} $0 <> 0
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${For} $1 1 25
      Sleep 200
      FindWindow $0 "${WINDOW_CLASS}"
      ${If} $0 = 0
        ${Break}
      ${EndIf}
    ${Next}
    ; The process ends a moment after its window.
    Sleep 500
  ${EndIf}
!macroend

Function .onInit
  Call HasWebView2Runtime
  Pop $0
  ${If} $0 != "1"
    MessageBox MB_YESNO|MB_ICONEXCLAMATION "$(NoRuntime)" /SD IDYES IDYES +2
    Quit
  ${EndIf}
FunctionEnd

Section "Quorvia"
  !insertmacro CloseRunningPlayer
  SetOutPath "$INSTDIR"
  File "/oname=quorvia.exe" "${PLAYER}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quorvia.exe"
  ; The player rewrites this value at every start; written here too, so that it starts at the
  ; next sign-in even before its first run.
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\quorvia.exe"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "quorvia"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\quorvia.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  !insertmacro CloseRunningPlayer
  Delete "$INSTDIR\quorvia.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the folder may have been chosen with other files in it.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir /r "${WEB_VIEW_DATA}"
  RMDir "$LOCALAPPDATA\com.quorvia.windows"
SectionEnd
