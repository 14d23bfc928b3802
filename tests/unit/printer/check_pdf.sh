#!/usr/bin/env bash
# Checks the test page that the printer tests print: waits until the queue
# has no jobs left, finds the PDF whose text starts with TITLE, and checks its
# page size, text, face and lines.
#   check_pdf.sh PDF_DIR TITLE
set -eu
dir=$1
title=$2
fail() { echo "check_pdf: $*" >&2; exit 1; }

pdf=""
for _ in $(seq 300); do
  if [ -z "$(lpstat -o 2>/dev/null)" ]; then
    for f in "$dir"/*.pdf; do
      [ -s "$f" ] && pdftotext "$f" - 2>/dev/null | grep -q "^$title" && pdf=$f
    done
    [ -n "$pdf" ] && break
  fi
  sleep 0.1
done
[ -n "$pdf" ] || fail "no PDF with \"$title\" in $dir"
echo "checking $pdf"

pdfinfo "$pdf" | grep -q '^Pages: *1$' || fail "not one page"
pdfinfo "$pdf" | grep -Eq '^Page size: *595(\.[0-9]+)? x 84[12](\.[0-9]+)? pts' || fail "not A4: $(pdfinfo "$pdf" | grep 'Page size')"
text=$(pdftotext "$pdf" -)
for want in "$title" "Large" "Small caf"$'\303\203\302\251'; do
  grep -qF "$want" <<<"$text" || fail "text \"$want\" missing in: $text"
done
pdffonts "$pdf" | grep -q 'LiberationSerif' || fail "not in Liberation Serif: $(pdffonts "$pdf")"

# Word boxes: heights of the sizes 10 (the title's first word), 20 and 5 as
# 2:4:1; the width of the word drawn from the bytes of "café", in pixels.
first=${title%% *}
boxes=$(pdftotext -bbox "$pdf" - | sed -n 's/.*xMin="\([0-9.]*\)" yMin="\([0-9.]*\)" xMax="\([0-9.]*\)" yMax="\([0-9.]*\)">\([^<]*\)<.*/\5 \1 \2 \3 \4/p')
awk -v first="$first" '
  $1 == first || $1 == "Large" || $1 == "Small" { h[$1 == first ? "title" : $1] = $5 - $3 }
  $1 == "caf\303\203\302\251" { printf "width cafe=%.1f px\n", ($4 - $2) * 300 / 72 }
  END {
    printf "word heights (pt): title=%.1f Large=%.1f Small=%.1f\n", h["title"], h["Large"], h["Small"];
    if (!(h["title"] > 0 && h["Small"] > 0)) exit 1;
    r1 = h["Large"] / h["title"]; r2 = h["title"] / h["Small"];
    exit !(r1 > 1.9 && r1 < 2.1 && r2 > 1.9 && r2 < 2.1) }' <<<"$boxes" || fail "font sizes not 4:2:1: $boxes"

# The horizontal line at y 1500 from x 300 to 2179, the vertical one at x 1000 from y 1600.
png=$(mktemp -d)
trap 'rm -rf "$png"' EXIT
pdftoppm -r 300 -gray -png "$pdf" "$png/page"
dark() { convert "$png"/page*.png -format "%[fx:p{$1,$2}.intensity<0.5]" info:; }
[ "$(dark 1200 1500)" = 1 ] || fail "no horizontal line at (1200, 1500)"
[ "$(dark 1200 1510)" = 0 ] || fail "dark below the horizontal line"
[ "$(dark 1000 2000)" = 1 ] || fail "no vertical line at (1000, 2000)"
[ "$(dark 1010 2000)" = 0 ] || fail "dark beside the vertical line"
echo "PDF as printed"
