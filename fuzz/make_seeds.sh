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
# XZ and Zstandard members, which Python's zipfile does not write: a stored
# archive whose member is then relabelled with the method and real sizes.
import lzma, struct, subprocess, zlib
def relabelled(path, name, method, packed, raw):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(name, packed)
    data = bytearray(open(path, "rb").read())
    crc, usize = zlib.crc32(raw), len(raw)
    lh = data.find(b"PK\x03\x04"); ch = data.find(b"PK\x01\x02")
    struct.pack_into("<H", data, lh + 8, method); struct.pack_into("<I", data, lh + 14, crc)
    struct.pack_into("<I", data, lh + 22, usize)
    struct.pack_into("<H", data, ch + 10, method); struct.pack_into("<I", data, ch + 16, crc)
    struct.pack_into("<I", data, ch + 24, usize)
    open(path, "wb").write(bytes(data))
raw = open("A/text.txt", "rb").read()
relabelled(os.path.join(out, "xz.zip"), "A/text.txt", 95, lzma.compress(raw, format=lzma.FORMAT_XZ), raw)
try:
    packed = subprocess.run(["zstd", "-q", "-c"], input=raw, capture_output=True, check=True).stdout
    relabelled(os.path.join(out, "zstd.zip"), "A/text.txt", 93, packed, raw)
except (OSError, subprocess.CalledProcessError):
    pass
PY
if command -v zip >/dev/null; then zip -q -r "$out/infozip.zip" A; zip -q -r -fd - A > "$out/infozip_streamed.zip"; fi
if command -v 7zz >/dev/null; then
  7zz a -bd -tzip -mm=Deflate64 "$out/7z_deflate64.zip" A >/dev/null
  7zz a -bd -tzip -mm=LZMA "$out/7z_lzma.zip" A >/dev/null
  7zz a -bd -tzip -mm=XZ "$out/7z_xz.zip" A >/dev/null
fi
ls "$out"
