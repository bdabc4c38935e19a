; The Windows installer: installs Hadrel-Seekwell for the current user alone, without administrator
; rights, into the user's own programs folder (%LOCALAPPDATA%\Programs\Hadrel-Seekwell), with a
; Start-menu entry and an uninstaller listed under "Installed apps". The folder holds the console
; program hadrel-seekwell-scan.exe beside the window; it gets no Start-menu entry (it runs from a
; terminal, by its full path). Both run silently with /S.
;
; It never leaves a broken installation:
; - Before it touches a file, the installer and the uninstaller ask whether a program of that folder
;   runs: the window and the scan program hold a named mutex for their folder while they run
;   (discovery/platform/windows/RunningMark.h builds the same name as RunningMarkName below). Then
;   the user is asked to close it (Retry/Cancel); silent, nothing is changed and the exit status is
;   2.
; - An installed version (the listing's InstallLocation) is upgraded in its own folder, whatever
;   folder was asked for: its own uninstaller first takes away what it installed (in place, waited
;   for), so the folder then holds only the new version's files. Each uninstaller removes exactly the
;   files its version installed, the entry and the listing; the folders go when nothing else is left
;   in them, so whatever the user keeps there stays.
; - A file that Windows holds open (another program reading it) is replaced or removed at the
;   user's next sign-in: each file is written beside its place and renamed into it, and what cannot
;   be done now is written into a script that Windows runs once then (AtNextStart). Then the finish
;   page asks for a restart, and the exit status is 3010 (ERROR_SUCCESS_REBOOT_REQUIRED, as
;   msiexec's).
;
; tools/windows/build makes it from the folder that the zip holds too:
;   makensis -DVERSION=1.0.0 -DDIST_DIR=<folder> -DFILES_NSH=<file> -DICON=<program icon .ico>
;            -DOUTFILE=<setup.exe> installer.nsi
; FILES_NSH (tools/windows/installer-files) defines two macros made from that folder's listing:
; InstallFiles (SetOutPath for each folder and InstallFile for each file) and UninstallFiles
; (RemoveFile for each file, then RemoveFolder for each folder, deepest first).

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
!include "LogicLib.nsh"

; Windows' own delayed renames (MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT, which Rename and Delete
; /REBOOTOK use) are for administrators alone, and this installer runs with the user's rights. What a
; file held open keeps from happening now is written instead into a script that Windows runs once at
; the user's next sign-in (the RunOnce key of the user's registry), in the order it was written; the
; script then deletes itself.
!define FINISH_KEY "Software\Microsoft\Windows\CurrentVersion\RunOnce"
!define FINISH_SCRIPT "$TEMP\${PRODUCT}-finish.cmd"
!macro AtNextStart LINE
  Push `${LINE}`
  !ifdef __UNINSTALL__
    Call un.AtNextStart
  !else
    Call AtNextStart
  !endif
!macroend

; Puts the file SOURCE at NAME (relative to $INSTDIR): written beside its place first, then renamed
; into it; a file that Windows holds open is replaced at the next sign-in.
!macro InstallFile NAME SOURCE
  ClearErrors
  File "/oname=$INSTDIR\${NAME}.new" "${SOURCE}"
  ${If} ${Errors}
    !insertmacro FailInstall "$(CannotWrite) $INSTDIR\${NAME}"
  ${EndIf}
  Delete "$INSTDIR\${NAME}"
  ClearErrors
  Rename "$INSTDIR\${NAME}.new" "$INSTDIR\${NAME}"
  ${If} ${Errors}
    !insertmacro AtNextStart `move /y "$INSTDIR\${NAME}.new" "$INSTDIR\${NAME}" >nul`
  ${EndIf}
!macroend
; Removes NAME (relative to $INSTDIR), and the new file that an installation left beside it to
; replace it. A file that Windows holds open is removed at the next sign-in, unless an installation
; has come back by then (the listing is there again), which owns the file again: an upgrade that
; follows this uninstaller has put its own file there, or will at that sign-in (InstallFile), and a
; file of the older version alone that was held open stays.
!macro RemoveFile NAME
  Delete "$INSTDIR\${NAME}.new"
  Delete "$INSTDIR\${NAME}"
  ${If} ${FileExists} "$INSTDIR\${NAME}"
    !insertmacro AtNextStart `reg query "HKCU\${UNINSTALL_KEY}" >nul 2>&1 || del /f /q "$INSTDIR\${NAME}"`
  ${EndIf}
!macroend
; Removes the folder DIR when it is empty; where files wait for the next sign-in, then too.
!macro RemoveFolder DIR
  RMDir "${DIR}"
  ${If} ${RebootFlag}
  ${AndIf} ${FileExists} "${DIR}\*.*"
    !insertmacro AtNextStart `rmdir "${DIR}" 2>nul`
  ${EndIf}
!macroend
!macro FailInstall TEXT
  DetailPrint "${TEXT}"
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

!include "${FILES_NSH}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_EXE}"

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipDirectoryOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

LangString ProgramRunning ${LANG_ENGLISH} "${PRODUCT} is running from $INSTDIR (its window or hadrel-seekwell-scan.exe). Close it, then choose Retry. Cancel leaves everything as it is."
LangString ProgramRunning ${LANG_GERMAN} "${PRODUCT} l${U+00E4}uft aus $INSTDIR (sein Fenster oder hadrel-seekwell-scan.exe). Schlie${U+00DF}en Sie es, und w${U+00E4}hlen Sie dann Wiederholen. Abbrechen l${U+00E4}sst alles, wie es ist."
LangString CannotWrite ${LANG_ENGLISH} "Could not write"
LangString CannotWrite ${LANG_GERMAN} "Konnte nicht schreiben:"
LangString OldNotRemoved ${LANG_ENGLISH} "The installed version in $INSTDIR could not be removed (status $0)."
LangString OldNotRemoved ${LANG_GERMAN} "Die installierte Version in $INSTDIR konnte nicht entfernt werden (Status $0)."
LangString AtNextStart ${LANG_ENGLISH} "At the next sign-in:"
LangString AtNextStart ${LANG_GERMAN} "Bei der n${U+00E4}chsten Anmeldung:"
LangString RestartNeeded ${LANG_ENGLISH} "Some files are in use: they are replaced or removed when you next sign in to Windows (after a restart)."
LangString RestartNeeded ${LANG_GERMAN} "Einige Dateien sind in Gebrauch: Sie werden bei der n${U+00E4}chsten Anmeldung an Windows (nach einem Neustart) ersetzt oder entfernt."

; "Global\Hadrel-Seekwell:" and $INSTDIR's long path in lower case (invariant locale), "/" for "\":
; the mark that the programs of $INSTDIR hold while they run (RunningMark.h). Into $R9.
!macro RunningMarkFunctions UN
Function ${UN}RunningMarkName
  Push $0
  Push $1
  Push $2
  Push $3
  System::Call 'kernel32::GetLongPathNameW(w "$INSTDIR", w .r0, i ${NSIS_MAX_STRLEN}) i .r1'
  ${If} $1 = 0
  ${OrIf} $1 >= ${NSIS_MAX_STRLEN}
    StrCpy $0 $INSTDIR
  ${EndIf}
  ; LOCALE_INVARIANT, LCMAP_LOWERCASE
  System::Call 'kernel32::LCMapStringW(i 0x7f, i 0x100, w r0, i -1, w .r1, i ${NSIS_MAX_STRLEN}) i .r2'
  ${If} $2 = 0
    StrCpy $1 $0
  ${EndIf}
  StrCpy $R9 ""
  StrCpy $2 0
  ${Do}
    StrCpy $3 $1 1 $2
    ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
    ${IfThen} $3 == "\" ${|} StrCpy $3 "/" ${|}
    StrCpy $R9 "$R9$3"
    IntOp $2 $2 + 1
  ${Loop}
  StrCpy $R9 "Global\${PRODUCT}:$R9"
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Returns once no program of $INSTDIR runs. While one does: interactive, the user is asked to
; close it (Retry) or to leave (Cancel); silent, the installer or uninstaller ends at once with
; status 2. Either way nothing has been changed.
Function ${UN}RefuseWhileRunning
  Push $0
  Push $1
  Push $R9
  Call ${UN}RunningMarkName
  ${Do}
    ; SYNCHRONIZE. Access denied: another user's program holds the mark, which also counts.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w R9) p .r0 ?e'
    Pop $1
    ${If} $0 P= 0
    ${AndIf} $1 <> 5
      ${ExitDo}
    ${EndIf}
    ${If} $0 P<> 0
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    DetailPrint "$(ProgramRunning)"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
    retry:
  ${Loop}
  Pop $R9
  Pop $1
  Pop $0
FunctionEnd

; Appends the command on the stack to the script of the next sign-in (made with the system's code
; page, in which the file is written) and sets the reboot flag.
Function ${UN}AtNextStart
  Exch $0
  Push $1
  Push $2
  ${If} ${FileExists} "${FINISH_SCRIPT}"
    FileOpen $1 "${FINISH_SCRIPT}" a
    FileSeek $1 0 END
  ${Else}
    System::Call 'kernel32::GetACP() i .r2'
    FileOpen $1 "${FINISH_SCRIPT}" w
    FileWrite $1 "@echo off$\r$\nchcp $2 >nul$\r$\n"
  ${EndIf}
  FileWrite $1 "$0$\r$\n"
  FileClose $1
  WriteRegStr HKCU "${FINISH_KEY}" "${PRODUCT}" '"$SYSDIR\cmd.exe" /c call "${FINISH_SCRIPT}" & del "${FINISH_SCRIPT}"'
  DetailPrint "$(AtNextStart) $0"
  SetRebootFlag true
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro RunningMarkFunctions ""
!insertmacro RunningMarkFunctions "un."

Var Upgrade

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${PUBLISHER}"

Function .onInit
  SetShellVarContext current
  ; An installed version is upgraded where it is, whatever folder was asked for (/D or the page).
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
    StrCpy $Upgrade 1
  ${EndIf}
FunctionEnd

Function SkipDirectoryOnUpgrade
  ${If} $Upgrade == 1
    Abort
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${If} ${RebootFlag}
    SetErrorLevel 3010
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Function un.onUninstSuccess
  ${If} ${RebootFlag}
    SetErrorLevel 3010
  ${EndIf}
FunctionEnd

Section "Install"
  Call RefuseWhileRunning
  ; The installed version's own uninstaller takes away what that version installed, in place (it
  ; cannot remove itself there: the new one takes its place) and waited for. It asks for the running
  ; programs again, which no longer run.
  ${If} $Upgrade == 1
  ${AndIf} ${FileExists} "$INSTDIR\${UNINSTALL_EXE}"
    ExecWait '"$INSTDIR\${UNINSTALL_EXE}" /S _?=$INSTDIR' $0
    ${If} $0 = 3010
      SetRebootFlag true
    ${ElseIf} $0 <> 0
      !insertmacro FailInstall "$(OldNotRemoved)"
    ${EndIf}
    Delete "$INSTDIR\${UNINSTALL_EXE}"
  ${EndIf}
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
  ${If} ${RebootFlag}
    DetailPrint "$(RestartNeeded)"
  ${EndIf}
SectionEnd

Section "Uninstall"
  Call un.RefuseWhileRunning
  Delete "${START_MENU_ENTRY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  !insertmacro UninstallFiles
  Delete "$INSTDIR\${UNINSTALL_EXE}"
  ; Only when empty: whatever else the user keeps there stays. The same for the programs folder,
  ; which this installer made when it was the user's first program installed there.
  !insertmacro RemoveFolder "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"
  ${If} ${RebootFlag}
    DetailPrint "$(RestartNeeded)"
  ${EndIf}
SectionEnd
