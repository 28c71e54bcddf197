#!/usr/bin/env bash
# Makes small archives of every method the reader supports, as fuzzing seeds.
set -euo pipefail
out=${1:?usage: make_seeds.sh <folder>}
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p A/sub
printf 'hello %.0s' $(seq 1 200) > A/text.txt
head -c 3000 /dev/urandom > A/sub/noise.bin
: > A/empty
python3 - "$out" <<'PY'
import os, sys, zipfile
out = sys.argv[1]
for method, name in [(0, "stored"), (8, "deflate"), (12, "bzip2"), (14, "lzma")]:
    with zipfile.ZipFile(os.path.join(out, f"py_{name}.zip"), "w", compression=method) as z:
        for d, _, fs in os.walk("A"):
            for f in sorted(fs):
                z.write(os.path.join(d, f))
PY
if command -v zip >/dev/null; then zip -q -r "$out/infozip.zip" A; zip -q -r -fd - A > "$out/infozip_streamed.zip"; fi
if command -v 7zz >/dev/null; then
  7zz a -bd -tzip -mm=Deflate64 "$out/7z_deflate64.zip" A >/dev/null
  7zz a -bd -tzip -mm=LZMA "$out/7z_lzma.zip" A >/dev/null
fi
ls "$out"
