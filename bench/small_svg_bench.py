#!/usr/bin/env python3
"""SVG of the corpus's EMF files by two builds of the program and emf2svg-conv,
interleaved file by file and run by run, so that a shared machine's changing load
falls on all three alike (hyperfine runs one command's runs after the other's).

    bench/small_svg_bench.py BEFORE_PROGRAM AFTER_PROGRAM CORPUS_DIR [RUNS] [--every]

Prints the sums of wall time over every valid EMF (the list of bench/svg_bench.sh) and
over those of at most 64 KB, then, for each small file, the median of RUNS (9) runs
of each, naming the files where the second build is slower than emf2svg-conv (with
--every, all of them). Every figure includes the loop's own posix_spawn. Not part of
the test suite.

The SVGs go to a temporary folder (TMPDIR), each run replacing the last one's file:
ext4 starts the writeback of a replaced file there and then (0.1 to 0.2 ms, by
rename as the program writes or by truncation as emf2svg-conv does), and so waits on
whatever else the disk does. TMPDIR on a tmpfs leaves the disk out."""
import os
import statistics
import sys
import tempfile
import time

SMALL = 64 * 1024


def corpus_files(corpus):
    files = []
    for folder, _, names in os.walk(corpus):
        for name in names:
            path = os.path.join(folder, name)
            if not name.endswith(".emf") or name.startswith("bad_corrupted_") or name == "61294.emf":
                continue
            with open(path, "rb") as f:
                f.seek(40)
                if f.read(4) == b" EMF":
                    files.append(path)
    return sorted(files)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    every = "--every" in sys.argv
    args = [a for a in sys.argv[1:] if a != "--every"]
    before, after, corpus = args[0:3]
    runs = int(args[3]) if len(args) > 3 else 9
    files = corpus_files(corpus)
    null = os.open(os.devnull, os.O_RDWR)
    out = tempfile.mkdtemp()

    def run(command):
        start = time.perf_counter()
        pid = os.posix_spawnp(command[0], command, os.environ,
                              file_actions=[(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)])
        _, status, usage = os.wait4(pid, 0)
        return time.perf_counter() - start, status != 0, usage.ru_maxrss

    def commands(path):
        return [("before", [before, "--batch", path, "SVG", os.path.join(out, "1.svg")]),
                ("after", [after, "--batch", path, "SVG", os.path.join(out, "2.svg")]),
                ("emf2svg-conv", ["emf2svg-conv", "-i", path, "-o", os.path.join(out, "3.svg")])]

    total, small, failures, peak = {}, {}, {}, {}
    for path in files:
        for label, command in commands(path):
            wall, failed, rss = run(command)
            total[label] = total.get(label, 0) + wall
            if os.path.getsize(path) <= SMALL:
                small[label] = small.get(label, 0) + wall
            failures[label] = failures.get(label, 0) + failed
            peak[label] = max(peak.get(label, 0), rss)
    smalls = [p for p in files if os.path.getsize(p) <= SMALL]
    print(f"{len(files)} files, {len(smalls)} of at most 64 KB")
    for label in total:
        print(f"{label:13s} all {total[label]:6.2f} s, small {small.get(label, 0):6.3f} s, "
              f"failures {failures[label]}, peak RSS {peak[label] / 1024:.0f} MiB")

    slower, shown, after_faster, before_faster = [], [], 0, 0
    for path in smalls:
        timed = commands(path)
        for _, command in timed:
            run(command)
        walls = [[] for _ in timed]
        for _ in range(runs):
            for i, (_, command) in enumerate(timed):
                walls[i].append(run(command)[0])
        m = [statistics.median(w) * 1e3 for w in walls]
        before_faster += m[0] <= m[2]
        if m[1] > m[2]:
            slower.append((os.path.relpath(path, corpus), m))
        else:
            after_faster += 1
        if every or m[1] > m[2]:
            shown.append((os.path.relpath(path, corpus), m))
    print(f"small files, median of {runs}: after at least as fast as emf2svg-conv on {after_faster}, "
          f"slower on {len(slower)} (before at least as fast on {before_faster})")
    for name, m in shown:
        mark = " (slower)" if m[1] > m[2] else ""
        print(f"  {name}: before {m[0]:.2f} ms, after {m[1]:.2f} ms, emf2svg-conv {m[2]:.2f} ms{mark}")
    for name in ("1.svg", "2.svg", "3.svg"):
        try:
            os.remove(os.path.join(out, name))
        except FileNotFoundError:
            pass
    os.rmdir(out)


if __name__ == "__main__":
    main()
