; The Windows installer: installs Hadrel-Seekwell for the current user alone, without administrator
; rights, into the user's own programs folder (%LOCALAPPDATA%\Programs\Hadrel-Seekwell), with a
; Start-menu entry and an uninstaller listed under "Installed apps". The uninstaller removes exactly
; the files the installer put there, the entry and the listing; the folder goes when nothing else is
; left in it. Both run silently with /S. The folder holds the console program hadrel-seekwell-scan.exe
; beside the window; it gets no Start-menu entry (it runs from a terminal, by its full path).
;
; tools/windows/build makes it from the folder that the zip holds too:
;   makensis -DVERSION=1.0.0 -DDIST_DIR=<folder> -DFILES_NSH=<file> -DICON=<program icon .ico>
;            -DOUTFILE=<setup.exe> installer.nsi
; FILES_NSH defines two macros made from that folder's listing: InstallFiles (SetOutPath and File for
; each file) and UninstallFiles (Delete for each file, then RMDir for each folder, deepest first).

; A 64-bit installer for the 64-bit program: it runs wherever the program runs.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION | DIST_DIR | FILES_NSH | OUTFILE | ICON
  !error "VERSION, DIST_DIR, FILES_NSH, ICON and OUTFILE must be defined (-D)"
!endif

; Signed when tools/windows/build is given a certificate: -DSIGN=<tools/windows/sign> signs the
; uninstaller as makensis stores it in the installer, and the installer once written.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

!define PRODUCT "Hadrel-Seekwell"
!define PUBLISHER "Hadrel"
!define PROGRAM_EXE "hadrel-seekwell.exe"
!define UNINSTALL_EXE "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define START_MENU_ENTRY "$SMPROGRAMS\${PRODUCT}.lnk"

!include "MUI2.nsh"
!include "${FILES_NSH}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_EXE}"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Install"
  !insertmacro InstallFiles
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALL_EXE}"
  ; The entry starts the program in its own folder, with the program's icon.
  CreateShortcut "${START_MENU_ENTRY}" "$INSTDIR\${PROGRAM_EXE}" "" "$INSTDIR\${PROGRAM_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALL_EXE}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALL_EXE}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  Delete "${START_MENU_ENTRY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  !insertmacro UninstallFiles
  Delete "$INSTDIR\${UNINSTALL_EXE}"
  ; Only when empty: whatever else the user keeps there stays. The same for the programs folder,
  ; which this installer made when it was the user's first program installed there.
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"
SectionEnd
