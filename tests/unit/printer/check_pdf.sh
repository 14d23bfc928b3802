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
for want in "$title" "Large" "Small caf"$'\u00c3\u00a9'; do
  grep -qF "$want" <<<"$text" || fail "text \"$want\" missing in: $text"
done
pdffonts "$pdf" | grep -q 'LiberationSerif' || fail "not in Liberation Serif: $(pdffonts "$pdf")"

# Word heights: sizes 20, 10 and 5 scale as 4:2:1.
heights=$(pdftotext -bbox "$pdf" - | sed -n 's/.*yMin="\([0-9.]*\)".*yMax="\([0-9.]*\)">\(Wine\|Large\|Small\)<.*/\3 \1 \2/p' |
  awk '{printf "%s=%.1f ", $1, $3 - $2}')
echo "word heights (pt): $heights"
awk -v h="$heights" 'BEGIN {
  n = split(h, kv, "[ =]"); for (i = 1; i < n; i += 2) v[kv[i]] = kv[i + 1];
  if (!(v["Large"] > 0 && v["Wine"] > 0 && v["Small"] > 0)) exit 1;
  r1 = v["Large"] / v["Wine"]; r2 = v["Wine"] / v["Small"];
  exit !(r1 > 1.9 && r1 < 2.1 && r2 > 1.9 && r2 < 2.1) }' || fail "font sizes not 4:2:1"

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
