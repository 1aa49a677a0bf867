#!/usr/bin/env bash
# check-package.sh deb|install BUILD_DIR WORK_DIR VERSION GUI
#   deb:     builds the .deb from BUILD_DIR with CPack and checks its control fields and contents.
#   install: installs BUILD_DIR with --strip into a prefix whose name holds a blank and checks it.
# Exits 0 when everything holds, 1 with a line per fault otherwise, 77 when a tool is missing.
set -uo pipefail
mode=$1 build=$2 work=$3 version=$4
gui=$([[ ${5^^} =~ ^(ON|1|TRUE|YES)$ ]] && echo 1 || echo 0)

faults=0
fail() {
  echo "FAIL: $*" >&2
  faults=$((faults + 1))
}
need() {
  for tool; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing" >&2; exit 77; }
  done
}

# check_tree ROOT PREFIX EXEC: the install under ROOT/PREFIX, whose menu entry must say Exec=EXEC.
check_tree() {
  local root=$1 prefix=$2 exec=$3
  local top="$root$prefix"
  local programs=(quillmark-render) pages=(quillmark-render)
  ((gui)) && programs+=(quillmark) && pages+=(quillmark)

  for program in "${programs[@]}"; do
    local file="$top/bin/$program"
    if [[ ! -x $file ]]; then
      fail "bin/$program is missing"
      continue
    fi
    readelf -S --wide "$file" | grep -q '\.symtab' && fail "bin/$program is not stripped"
    readelf -S --wide "$file" | grep -q '\.debug_' && fail "bin/$program holds debug sections"
  done
  # The stripped program still runs (and a failure here would show a strip that went wrong).
  local render="$top/bin/quillmark-render"
  if [[ -x $render ]]; then
    "$render" --version | grep -qF "$version" || fail "quillmark-render --version lacks $version"
    [[ $(printf '<p>x</p>' | "$render" --text -) == x ]] || fail "quillmark-render --text is wrong"
  fi

  for page in "${pages[@]}"; do
    local file="$top/share/man/man1/$page.1.gz"
    if [[ ! -f $file ]]; then
      fail "the manual page $page(1) is missing"
      continue
    fi
    gzip -t "$file" || fail "$page.1.gz is not a valid gzip file"
    local text warnings
    text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$file" 2>"$work/man.err")
    warnings=$(<"$work/man.err")
    [[ -n $warnings ]] && fail "man $page warns: $warnings"
    for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" "SEE ALSO"; do
      grep -q "^$section" <<<"$text" || fail "$page(1) has no $section section"
    done
    grep -qF "Quillmark $version" <<<"$text" || fail "$page(1) does not name version $version"
  done
  if [[ -x $render && -f $top/share/man/man1/quillmark-render.1.gz ]]; then
    # Every option that --help lists is in the manual page.
    local manual
    manual=$(zcat "$top/share/man/man1/quillmark-render.1.gz" | sed 's/\\-/-/g')
    for option in $("$render" --help | grep -oE '^  --[a-z]+'); do
      grep -qF -- "$option" <<<"$manual" || fail "quillmark-render(1) lacks $option"
    done
  fi

  local doc="$top/share/doc/quillmark"
  grep -q 'Permission is hereby granted' "$doc/copyright" 2>/dev/null ||
    fail "share/doc/quillmark/copyright does not hold the MIT licence"
  [[ $(zcat "$doc/changelog.gz" 2>/dev/null | head -n 1) == "quillmark ($version) "* ]] ||
    fail "share/doc/quillmark/changelog.gz does not start with version $version"

  ((gui)) || return 0
  local desktop="$top/share/applications/quillmark.desktop"
  if [[ -f $desktop ]]; then
    local line
    line=$(grep '^Exec=' "$desktop")
    [[ $line == "Exec=$exec" ]] || fail "the menu entry says '$line', not 'Exec=$exec'"
    if command -v desktop-file-validate >/dev/null; then
      desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry"
    fi
  else
    fail "share/applications/quillmark.desktop is missing"
  fi
  local metainfo="$top/share/metainfo/invalid.quillmark.Quillmark.metainfo.xml"
  if [[ -f $metainfo ]]; then
    grep -q "<release version=\"$version\"" "$metainfo" ||
      fail "the metainfo has no release $version"
    grep -q '<project_license>MIT</project_license>' "$metainfo" ||
      fail "the metainfo does not name the MIT licence"
    if command -v appstreamcli >/dev/null; then
      appstreamcli validate --no-net "$metainfo" >"$work/appstream.out" ||
        fail "appstreamcli rejects the metainfo: $(<"$work/appstream.out")"
    fi
  else
    fail "the metainfo is missing"
  fi
  local icons="$top/share/icons/hicolor"
  [[ -f $icons/scalable/apps/quillmark.svg ]] || fail "the scalable icon is missing"
  for size in 48 256; do
    local png="$icons/${size}x${size}/apps/quillmark.png"
    # A PNG's width and height are the 4-byte numbers at offsets 16 and 20.
    local dims
    dims=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | tr -s ' ' | sed 's/^ //')
    [[ $dims == "0 0 $((size >> 8)) $((size & 255)) 0 0 $((size >> 8)) $((size & 255))" ]] ||
      fail "the ${size} px icon is missing or not ${size}x${size}"
  done
}

rm -rf "$work"
mkdir -p "$work"
need readelf man gzip od

case $mode in
  deb)
    need dpkg-deb dpkg-shlibdeps cpack
    if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
      cat "$work/cpack.log" >&2
      echo "FAIL: cpack could not build the package" >&2
      exit 1
    fi
    debs=("$work"/quillmark_"$version"_*.deb)
    [[ -f ${debs[0]} ]] || { echo "FAIL: no quillmark_${version}_*.deb in $work" >&2; exit 1; }
    deb=${debs[0]}
    field() { dpkg-deb --field "$deb" "$1"; }
    [[ $(field Package) == quillmark ]] || fail "Package is '$(field Package)'"
    [[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', not $version"
    [[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "wrong Architecture"
    [[ $(field Maintainer) == *'<'*'@'*'>' ]] || fail "Maintainer '$(field Maintainer)' has no address"
    [[ -n $(field Section) ]] || fail "Section is empty"
    [[ $(field Recommends) == 'fonts-wine, fonts-wqy-microhei | fonts-noto-cjk' ]] || fail "Recommends is '$(field Recommends)'"
    depends=$(field Depends)
    for library in libc6 libstdc++6 $( ((gui)) && echo libqt6widgets6); do
      grep -qE "(^|, )${library//+/\\+}( |,|$)" <<<"$depends" || fail "Depends '$depends' lacks $library"
    done
    description=$(field Description)
    [[ $(head -n 1 <<<"$description") =~ ^[a-z] ]] || fail "the synopsis does not start in lower case"
    (($(wc -l <<<"$description") >= 5)) || fail "the long description is missing"
    # Every entry of the archive belongs to root, and nothing lies outside /usr.
    dpkg-deb --contents "$deb" >"$work/contents"
    awk '$2 != "root/root"' "$work/contents" | grep . && fail "entries not owned by root/root"
    awk '{print $6}' "$work/contents" | grep -vE '^\./(usr(/.*)?)?$' && fail "entries outside /usr"
    dpkg-deb --extract "$deb" "$work/root"
    check_tree "$work/root" /usr /usr/bin/quillmark
    ;;
  install)
    need cmake
    prefix="$work/pre fix"
    if ! cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" 2>&1; then
      cat "$work/install.log" >&2
      echo "FAIL: cmake --install failed" >&2
      exit 1
    fi
    check_tree "" "$prefix" "\"$prefix/bin/quillmark\""
    ;;
  *)
    echo "usage: check-package.sh deb|install BUILD_DIR WORK_DIR VERSION GUI" >&2
    exit 2
    ;;
esac

if ((faults > 0)); then
  echo "$faults faults" >&2
  exit 1
fi
echo "package $mode: all checks hold"
