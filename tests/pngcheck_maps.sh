#!/bin/sh
# pngcheck over the grid maps that ombrel-scan --history --map writes for the sample images,
# a 3 x 2 image and a flat one. Exits 77 (skipped) when pngcheck is not installed.
set -eu
scan=$1
pngcheck=$2
examples=$3
work=$4
if [ -z "$pngcheck" ] || [ ! -x "$pngcheck" ]; then
  echo "pngcheck is not installed: skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/in"
cp "$examples"/*.ppm "$work/in/"
printf 'P6\n3 2\n255\n%018d' 0 > "$work/in/tiny.ppm"
{ printf 'P6\n64 48\n255\n'; head -c 9216 /dev/zero | tr '\000' '\200'; } > "$work/in/flat.ppm"
"$scan" --history --map "$work/maps" --quiet "$work/in" > /dev/null
count=0
for map in "$work"/maps/*.grid.png; do
  "$pngcheck" -q "$map"
  count=$((count + 1))
done
inputs=$(ls "$work/in" | wc -l)
if [ "$count" -ne "$inputs" ]; then
  echo "$count maps for $inputs images"
  exit 1
fi
echo "pngcheck accepts all $count maps"
