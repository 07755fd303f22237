; The Windows installer: a per-user install into %LOCALAPPDATA%\Programs\Talvoro without an
; administrator prompt, a Start-menu shortcut and an entry in the user's installed apps. Made by
; scripts/windows/installer.sh, which defines VERSION, SOURCE (the unpacked package), ICON,
; LICENSE_FILE and OUTFILE. /S installs and uninstalls silently; the uninstaller's /REMOVEDATA
; removes the user's settings and models too.
; A 64-bit installer for a 64-bit program (and one that a 64-bit-only Wine runs).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
; COMPRESSOR: lzma for a release; a test's installer takes the quicker zlib
!ifndef COMPRESSOR
    !define COMPRESSOR "lzma"
!endif
SetCompressor /SOLID ${COMPRESSOR}

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define APP "Talvoro"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
; where an earlier install went
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${APP}"
VIAddVersionKey /LANG=1033 "CompanyName" "${APP}"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "the ${APP} authors"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\talvoro.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP}"
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "${APP} is removed. Your settings, history and downloaded models stay unless you tick the box below."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A copy that runs holds its files open: it is asked to quit through its one-copy channel
; (talvoro.exe --quit returns once it has gone, 1 when it still runs after its bound).
!macro QUIT_RUNNING_COPY un
Function ${un}quit_running_copy
    IfFileExists "$INSTDIR\talvoro.exe" 0 done
    retry:
        ExecWait '"$INSTDIR\talvoro.exe" --quit' $0
        ${If} $0 != 0
            MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${APP} is still running and did not quit. Quit it from its tray icon, then retry." /SD IDCANCEL IDRETRY retry
            Abort "${APP} is still running."
        ${EndIf}
    done:
FunctionEnd
!macroend
!insertmacro QUIT_RUNNING_COPY ""
!insertmacro QUIT_RUNNING_COPY "un."

Section "${APP}" program
    SectionIn RO
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    Call quit_running_copy
    ; A newer version replaces the program's files whole, so that no DLL or plugin of an older
    ; one stays behind; the settings live elsewhere (%APPDATA%) and are not touched.
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\licenses"
    Delete "$INSTDIR\*.dll"
    File /r "${SOURCE}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortCut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\talvoro.exe" "" "$INSTDIR\talvoro.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\talvoro.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "the ${APP} authors"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.${APP}" un_program
    SectionIn RO
    SetShellVarContext current
    Call un.quit_running_copy
    Delete "$SMPROGRAMS\${APP}.lnk"
    ; the sign-in launcher that the program's settings may have made starts a program now gone
    Delete "$APPDATA\Microsoft\Windows\Start Menu\Programs\Startup\${APP}.vbs"
    RMDir /r "$INSTDIR\platforms"
    RMDir /r "$INSTDIR\styles"
    RMDir /r "$INSTDIR\licenses"
    Delete "$INSTDIR\*.dll"
    Delete "$INSTDIR\talvoro.exe"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Unticked unless the user ticks it or the uninstaller is given /REMOVEDATA (also with /S).
Section /o "un.Also remove my settings, history and downloaded models" un_user_data
    SetShellVarContext current
    RMDir /r "$APPDATA\${APP}"
    ; The speech models are in the model hub's cache, which other programs may share: only the
    ; repositories the program downloads from go (its model table names them).
    ReadEnvStr $0 HF_HUB_CACHE
    ${If} $0 == ""
        ReadEnvStr $0 HF_HOME
        ${If} $0 != ""
            StrCpy $0 "$0\hub"
        ${Else}
            StrCpy $0 "$PROFILE\.cache\huggingface\hub"
        ${EndIf}
    ${EndIf}
    RMDir /r "$0\models--ggerganov--whisper.cpp"
    RMDir /r "$0\models--ggml-org--whisper-vad"
    RMDir /r "$0\models--distil-whisper--distil-large-v3-ggml"
SectionEnd

Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/REMOVEDATA" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${un_user_data}
    ${EndIf}
FunctionEnd
