#!/usr/bin/env python3
"""Resident memory of several processes together, in KiB.

    resident_union.py PID...        prints one number: the distinct physical
                                    pages resident in any of them, in KiB
    resident_union.py --each PID... also one line a process: pid, its own
                                    figure, VmRSS (KiB) -- a sanity check

Summed RSS counts a page shared by n of the processes n times; summed PSS
charges each process its share, so neither is what they hold together. This
reads, as root, every mapping from /proc/PID/smaps and the page-frame number of
each of its pages from /proc/PID/pagemap (bit 63 present, bits 0-54 the frame;
without CAP_SYS_ADMIN the frames read as 0) and counts each frame once.

Matching VmRSS for a single process: mappings whose smaps Rss is 0 are skipped,
which leaves out [vvar], [vsyscall] and raw PFN/IO maps (their pages are not
counted in RSS either) and the large reserved PROT_NONE spans of a browser;
the shared zero page (and the huge zero page) is mapped present but not counted
in RSS, so frames that /proc/kpageflags marks ZERO_PAGE are dropped too.
Processes that are gone, and mappings that cannot be read, are skipped. A
single process can still come out below its VmRSS by the pages it maps twice
(a font file mapped twice): RSS counts those twice, this once.
"""
import os
import sys
from array import array

PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
KPF_ZERO_PAGE = 1 << 24
CHUNK_PAGES = 1 << 15  # 256 KiB of pagemap a read


def resident_regions(pid):
    """(start, end) of every mapping with resident pages."""
    regions = []
    start = end = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split(None, 1)[0]
            if "-" in head and not head.endswith(":"):
                lo, hi = head.split("-")
                start, end = int(lo, 16), int(hi, 16)
            elif head == "Rss:" and start is not None:
                if int(line.split()[1]) > 0:
                    regions.append((start, end))
                start = None
    return regions


def frames_of(pid):
    frames = set()
    fd = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
    try:
        for start, end in resident_regions(pid):
            page = start // PAGE
            last = end // PAGE
            while page < last:
                n = min(CHUNK_PAGES, last - page)
                try:
                    raw = os.pread(fd, n * 8, page * 8)
                except OSError:
                    break
                page += n
                if not raw or raw.count(0) == len(raw):
                    continue
                entries = array("Q")
                entries.frombytes(raw[: len(raw) // 8 * 8])
                frames.update(e & PFN_MASK for e in entries if e & PRESENT)
    finally:
        os.close(fd)
    return frames


def drop_zero_pages(frames):
    try:
        fd = os.open("/proc/kpageflags", os.O_RDONLY)
    except OSError:
        return frames
    try:
        zero = set()
        for pfn in frames:
            flags = os.pread(fd, 8, pfn * 8)
            if len(flags) == 8 and int.from_bytes(flags, sys.byteorder) & KPF_ZERO_PAGE:
                zero.add(pfn)
        return frames - zero
    finally:
        os.close(fd)


def vmrss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main(argv):
    each = argv[:1] == ["--each"]
    pids = argv[1:] if each else argv
    if not pids:
        sys.exit(__doc__)
    together = set()
    for pid in pids:
        try:
            frames = frames_of(pid)
            if 0 in frames:
                sys.exit("resident_union.py: page frames read as 0 (needs root)")
            if each:
                own = drop_zero_pages(frames)
                print(pid, len(own) * PAGE // 1024, vmrss_kib(pid))
        except (FileNotFoundError, ProcessLookupError):
            continue
        together |= frames
    print(len(drop_zero_pages(together)) * PAGE // 1024)


if __name__ == "__main__":
    main(sys.argv[1:])
