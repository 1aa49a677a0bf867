; The Windows installer: installs Quillmark for the current user only (no administrator rights),
; under %LOCALAPPDATA%\Programs\Quillmark, with a Start-menu entry that starts the viewer in that
; folder, where the example g2.txt lies; the uninstaller, also in the Start menu and in the
; system's list of programs, takes away everything the installer put. Built by
; scripts/windows-package.sh with -DVERSION= and -DSTAGE= (the folder of the files to install)
; and -DOUTFILE=.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmark"

Name "Quillmark"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quillmark"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Quillmark"
VIAddVersionKey /LANG=1033 "FileDescription" "Quillmark setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "The Quillmark developers"
VIAddVersionKey /LANG=1033 "LegalCopyright" "The Quillmark developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Quillmark"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\quillmark.exe"
  File "${STAGE}\quillmark-render.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\g2.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ; The shortcut's working folder is the output path at the moment it is made: the install
  ; folder, which holds g2.txt.
  CreateDirectory "$SMPROGRAMS\Quillmark"
  CreateShortcut "$SMPROGRAMS\Quillmark\Quillmark.lnk" "$INSTDIR\quillmark.exe" "" \
    "$INSTDIR\quillmark.exe" 0 SW_SHOWNORMAL "" "Shows the tag structure of g2.txt in $INSTDIR"
  CreateShortcut "$SMPROGRAMS\Quillmark\Uninstall Quillmark.lnk" "$INSTDIR\Uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quillmark"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Quillmark developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillmark.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Quillmark\Quillmark.lnk"
  Delete "$SMPROGRAMS\Quillmark\Uninstall Quillmark.lnk"
  RMDir "$SMPROGRAMS\Quillmark"
  Delete "$INSTDIR\quillmark.exe"
  Delete "$INSTDIR\quillmark-render.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\g2.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
