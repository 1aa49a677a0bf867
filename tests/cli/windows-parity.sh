#!/usr/bin/env bash
# Checks that quillmark-render.exe under Wine writes byte for byte what the Linux build writes,
# on inputs where the two systems' rules for reading a file agree: files with a byte-order mark,
# and ASCII files without one.
#   windows-parity.sh WINE_RUN WINEPREFIX EXE LINUX_BINARY FILE...
# Exits with 77 (skipped) when there is no Linux build to compare with.
set -euo pipefail
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") exe=$(realpath "$3") linux=$(realpath -m "$4")
shift 4
if [[ ! -x $linux ]]; then
  echo "no Linux build at $linux: nothing to compare with"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The real pages, as they are (ASCII) and with each mark.
inputs=()
n=0
add() { inputs+=("$1"); }
for file in "$@"; do
  if [[ ! -f $file ]]; then
    echo "not found, left out: $file"
    continue
  fi
  n=$((n + 1))
  cp "$file" "$work/page$n.html"
  add "page$n.html"
  { printf '\xEF\xBB\xBF'; cat "$file"; } >"$work/page$n-utf8.html"
  add "page$n-utf8.html"
  { printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE "$file"; } >"$work/page$n-utf16le.html"
  add "page$n-utf16le.html"
  { printf '\xFE\xFF'; iconv -f UTF-8 -t UTF-16BE "$file"; } >"$work/page$n-utf16be.html"
  add "page$n-utf16be.html"
done

# Generated pages: nested and unclosed tags, comments, every kind of line end, long lines, a NUL
# (ASCII); many scripts and characters outside the BMP (with a UTF-8 mark); lone surrogates
# (UTF-16 with its mark).
awk 'BEGIN {
  srand(12); split("div p b i ul li table tr td span a em", names, " ")
  for (i = 0; i < 40000; ++i) {
    r = int(rand() * 10); name = names[1 + int(rand() * 12)]
    if (r < 3) printf "<%s class=\"c%d\">", name, i
    else if (r < 5) printf "</%s>", name
    else if (r < 6) printf "<!-- note %d -->", i
    else if (r < 7) printf (rand() < 0.5 ? "\r\n" : (rand() < 0.5 ? "\r" : "\n"))
    else if (r < 8) printf "<br>"
    else printf "text %d  ", i
  }
  printf "%c<p>after the NUL</p>", 0
}' >"$work/generated-ascii.html"
add generated-ascii.html
{
  printf '\xEF\xBB\xBF'
  for i in $(seq 1 3000); do
    printf '<p id=%d>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xB8\x96\xE7\x95\x8C ' "$i"
    printf '\xF0\x9F\x98\x80 \xC3\xA9\xE2\x82\xAC</p>\r\n<ul><li>\xCE\xB1\xCE\xB2<li>\xD7\xA9</ul>\n'
  done
} >"$work/generated-utf8.html"
add generated-utf8.html
printf '\xFF\xFE<\0b\0>\0\0\xD8x\0\x00\xDC<\0/\0b\0>\0=\xD8\0\xDE\r\0' >"$work/generated-utf16.html"
add generated-utf16.html

cd "$work"
failed=0
for input in "${inputs[@]}"; do
  for options in "--outline" "--text" "--tree" "--outline --crlf" "--text --crlf" "--tree --crlf"; do
    # shellcheck disable=SC2086
    "$linux" $options "$input" >linux.out
    # shellcheck disable=SC2086
    if ! "$wine_run" "$prefix" "$exe" $options "$input" >windows.out 2>windows.err; then
      echo "FAILED under Wine: $input $options: $(head -c 500 windows.err)"
      failed=1
    elif ! cmp -s linux.out windows.out; then
      echo "DIFFERS: $input $options ($(stat -c %s linux.out) and $(stat -c %s windows.out) bytes)"
      failed=1
    fi
  done
done
((failed == 0)) && echo "${#inputs[@]} inputs, 6 renderings each: the same bytes"
exit $failed
