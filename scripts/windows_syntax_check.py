#!/usr/bin/env python3
"""Syntax-checks every core source against the Windows headers.

    windows_syntax_check.py <compile_commands.json> <source-dir> [compiler]

The core (every library but the GTK shell, and without the libsecret keyring)
has branches for Windows that nothing else here compiles. Each of its
sources is compiled with MinGW-w64's g++ (-fsyntax-only), with the
definitions and project include folders of its own build command, so
_WIN32 is set and the Windows system and standard-library headers are used.

The libraries' headers (nlohmann-json, spdlog, fmt, SQLite, curl, zlib, ...)
are not cross-built on Debian. Only their own folders are lent from the
host's /usr/include through a private folder of links, never /usr/include
itself, so no glibc header can stand in for a Windows one. Those headers are
plain portable C/C++ and pick their Windows branches from _WIN32 as well;
what cannot be checked this way is linking, which needs Windows builds of
the libraries.
"""
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile

# The libraries whose sources are the core: object folders in the build.
CORE_TARGETS = ("zv_core", "zv_api", "zv_download", "zv_zip", "zv_print", "zv_app")
# Linux-only by nature: the keyring through libsecret (its Windows
# counterpart, keyring_windows.cpp, is checked).
LINUX_ONLY = ("src/platform/keyring_secret.cpp",)

# Header folders and files of the libraries, as Debian installs them.
LENT_HEADERS = (
    "nlohmann", "spdlog", "fmt", "sodium", "sodium.h", "sqlite3.h", "sqlite3ext.h", "zlib.h", "zconf.h",
    "bzlib.h", "lzma", "lzma.h", "zstd.h", "zstd_errors.h", "brotli",
)
MULTIARCH = "/usr/include/x86_64-linux-gnu"


def lend_headers(folder):
    for name in LENT_HEADERS:
        os.symlink(os.path.join("/usr/include", name), os.path.join(folder, name))
    os.symlink(os.path.join(MULTIARCH, "curl"), os.path.join(folder, "curl"))
    # OpenSSL keeps two of its headers in the multiarch folder.
    ssl = os.path.join(folder, "openssl")
    os.mkdir(ssl)
    for base in ("/usr/include/openssl", os.path.join(MULTIARCH, "openssl")):
        for name in os.listdir(base):
            if not os.path.exists(os.path.join(ssl, name)):
                os.symlink(os.path.join(base, name), os.path.join(ssl, name))


def core_entries(commands, source_dir):
    for entry in commands:
        args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        out = args[args.index("-o") + 1] if "-o" in args else ""
        if not any(f"CMakeFiles/{t}.dir/" in out for t in CORE_TARGETS):
            continue
        rel = os.path.relpath(entry["file"], source_dir)
        if rel in LINUX_ONLY:
            continue
        flags = []
        for i, a in enumerate(args):
            if a.startswith("-D"):
                flags.append(a if a != "-D" else "-D" + args[i + 1])
            elif a.startswith("-I"):
                path = a[2:] or args[i + 1]
                if os.path.abspath(path).startswith(os.path.abspath(source_dir)):
                    flags.append("-I" + path)
        yield rel, entry["file"], flags


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    db, source_dir = sys.argv[1], sys.argv[2]
    compiler = sys.argv[3] if len(sys.argv) > 3 else "x86_64-w64-mingw32-g++-posix"
    with open(db) as f:
        entries = sorted(set((rel, path, tuple(flags)) for rel, path, flags in core_entries(json.load(f), source_dir)))
    if not entries:
        print("FAIL: no core sources in " + db)
        return 1
    with tempfile.TemporaryDirectory(prefix="zv-win-headers-") as lent:
        lend_headers(lent)

        def check(item):
            rel, path, flags = item
            cmd = [compiler, "-std=c++20", "-fsyntax-only", *flags, "-I" + lent, path]
            r = subprocess.run(cmd, capture_output=True, text=True)
            return rel, r.returncode, r.stderr

        failed = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, (os.cpu_count() or 2) // 2)) as pool:
            for rel, rc, err in pool.map(check, entries):
                if rc != 0:
                    failed.append(rel)
                    print(f"--- {rel}\n{err}")
    print(f"Windows syntax check of the core: {len(entries)} sources, {len(failed)} with errors")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
