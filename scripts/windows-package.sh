#!/usr/bin/env bash
# Makes the Windows packages from a Windows build (make windows-package):
#   scripts/windows-package.sh BUILD_DIR
# leaves in BUILD_DIR/package: Quillmark-VERSION-windows-x64.zip (both programs, README, LICENSE
# and an example g2.txt, in one folder), Quillmark-VERSION-setup.exe (NSIS, per user) and, for
# comparison, Quillmark-VERSION.msi (msitools' wixl); then installs and uninstalls the setup
# silently in a Wine prefix of its own and checks what each leaves. Prints sizes and times.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
out=$build/package
stage=$out/Quillmark-$version
rm -rf "$out"
mkdir -p "$stage"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f s", b - a }'; }

# The programs stripped of their symbols; the texts with Windows line ends.
for program in app/quillmark.exe cli/quillmark-render.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$(basename "$program")" "$build/$program"
done
sed 's/$/\r/' "$here/README.md" >"$stage/README.txt"
sed 's/$/\r/' "$here/LICENSE" >"$stage/LICENSE.txt"
cp "$here/examples/g2.txt" "$stage/g2.txt"
# The same bytes from the same files: the times in the archive are the version's, not today's.
touch -d 2026-12-01T00:00:00Z "$stage" "$stage"/*

zip_file=$out/Quillmark-$version-windows-x64.zip
start=$(now)
(cd "$out" && zip -q -X -9 -r "$zip_file" "Quillmark-$version")
echo "zip: $(stat -c %s "$zip_file") bytes in $(elapsed "$start")"

setup=$out/Quillmark-$version-setup.exe
start=$(now)
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup" \
  "$here/packaging/windows/quillmark.nsi" >/dev/null
echo "NSIS setup: $(stat -c %s "$setup") bytes in $(elapsed "$start")"

if command -v wixl >/dev/null; then
  msi=$out/Quillmark-$version.msi
  start=$(now)
  # wixl takes the sources by relative names only.
  (cd "$stage" && wixl -a x64 -D Version="$version" -D Stage=. -o "$msi" \
    "$here/packaging/windows/quillmark.wxs")
  echo "wixl MSI: $(stat -c %s "$msi") bytes in $(elapsed "$start")"
fi

# ---- The setup, installed and uninstalled in a prefix of its own ----
prefix=$build/wine-package
wine_run=$here/scripts/wine-run.sh
bash "$wine_run" --stop "$prefix"
rm -rf "$prefix"
bash "$wine_run" --start "$prefix"
trap 'bash "$wine_run" --stop "$prefix"' EXIT
user_dir=$prefix/drive_c/users/$(id -un)
install_dir="$user_dir/AppData/Local/Programs/Quillmark"
menu_dir="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Quillmark"
start=$(now)
bash "$wine_run" "$prefix" "$setup" /S </dev/null
echo "NSIS install: $(elapsed "$start")"
for file in quillmark.exe quillmark-render.exe README.txt LICENSE.txt g2.txt Uninstall.exe; do
  [[ -f $install_dir/$file ]] || { echo "FAILED: the setup did not install $file" >&2; exit 1; }
done
[[ -f $menu_dir/Quillmark.lnk ]] || { echo "FAILED: no Start-menu entry" >&2; exit 1; }
# The entry's working folder is the install folder, where g2.txt is.
if ! iconv -f UTF-16LE -t UTF-8 <"$menu_dir/Quillmark.lnk" 2>/dev/null | grep -aq 'Programs\\Quillmark' &&
  ! grep -aq 'Programs\\Quillmark' "$menu_dir/Quillmark.lnk"; then
  echo "FAILED: the Start-menu entry does not name the install folder" >&2
  exit 1
fi
# The uninstaller copies itself away and runs from there; it is waited for by polling.
start=$(now)
bash "$wine_run" "$prefix" "$install_dir/Uninstall.exe" /S </dev/null
for ((i = 0; i < 600; ++i)); do
  [[ -e $install_dir || -e $menu_dir ]] || break
  sleep 0.05
done
echo "NSIS uninstall: $(elapsed "$start")"
if [[ -e $install_dir || -e $menu_dir ]]; then
  echo "FAILED: the uninstaller left files behind" >&2
  exit 1
fi
if bash "$wine_run" "$prefix" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmark' \
  </dev/null >/dev/null 2>&1; then
  echo "FAILED: the uninstaller left its registry key" >&2
  exit 1
fi
echo "install and uninstall ok: nothing left"
