#!/usr/bin/env python3
"""Start-up of the corvane tool beside lrzsz's sz, in one run.

Each command runs ROUNDS times (default 20), interleaved with the others;
prints the median and best wall time, the median peak RSS and the number of
shared objects the process maps (from the loader's trace, so modules
opened at run time count too). tiff info reads ITU chart 1 from the shared
fixtures when they are there, else a small fax page written here.

usage: startup.py BUILD_DIR [ROUNDS [OTHER_BUILD_DIR]]   (Release builds: build-rel/)
OTHER_BUILD_DIR adds the same commands of another build (an older one) to the run.
BUILD_DIR/bench/startup/bench_startup_spawn is the launcher that measures.
"""
import os, shutil, statistics, subprocess, sys, tempfile

build = sys.argv[1] if len(sys.argv) > 1 else "build-rel"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
tool = os.path.join(build, "tools", "corvane", "corvane")
source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
work = tempfile.mkdtemp(prefix="corvane-startup-")
tiff = os.path.join(os.environ.get("CORVANE_SHARED_FIXTURES", "/work/shared/fixtures"), "tiff", "CCITT_1.TIF")
if not os.path.exists(tiff):
    # One white 1728 x 8 page, uncompressed, 200 x 100 dpi, little-endian.
    import struct
    rows = b"\0" * (216 * 8)
    tags = [(256, 3, 1728), (257, 3, 8), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 8),
            (277, 3, 1), (278, 3, 8), (279, 4, len(rows)), (282, 5, 0), (283, 5, 0), (296, 3, 2)]
    ifd = 8 + len(rows)
    rationals = ifd + 2 + 12 * len(tags) + 4
    entries = b""
    for tag, kind, value in tags:
        if kind == 5:
            value = rationals + (0 if tag == 282 else 8)
        entries += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    data = b"II*\0" + struct.pack("<I", ifd) + rows + struct.pack("<H", len(tags)) + entries + b"\0" * 4
    data += struct.pack("<IIII", 200, 1, 100, 1)
    tiff = os.path.join(work, "page.tif")
    open(tiff, "wb").write(data)
empty = os.path.join(work, "empty")
open(empty, "wb").close()
sz = shutil.which("sz") or shutil.which("lsz")

jobs = [
    ("sz --version", [sz, "--version"]),
    ("corvane --version", [tool, "--version"]),
    ("corvane tiff info FILE", [tool, "tiff", "info", tiff]),
    ("corvane compress (empty file)", [tool, "compress", empty, "--dest", work, "-f"]),
]
if len(sys.argv) > 3:
    other = os.path.join(sys.argv[3], "tools", "corvane", "corvane")
    jobs += [("other: " + name, [other] + argv[1:]) for name, argv in jobs[1:]]
env = dict(os.environ)
env.pop("QT_QPA_PLATFORM", None)


spawn = os.path.join(build, "bench", "startup", "bench_startup_spawn")


def run(argv):
    done = subprocess.run([spawn] + argv, env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("failed: " + " ".join(argv))
    ms, kib = done.stdout.split()
    return float(ms), int(kib) / 1024.0


def libraries(argv):
    # The loader's trace names every object it maps, dlopen'ed ones too.
    e = dict(env, LD_DEBUG="files")
    out = subprocess.run(argv, env=e, capture_output=True, text=True).stderr
    return len({line.split("file=")[1].split()[0] for line in out.splitlines()
                if "file=" in line and "generating link map" in line})


times = {name: [] for name, _ in jobs}
rss = {name: [] for name, _ in jobs}
for _ in range(rounds):
    for name, argv in jobs:
        t, m = run(argv)
        times[name].append(t)
        rss[name].append(m)
print(f"{'command':32} {'median ms':>10} {'min ms':>8} {'median RSS MB':>14} {'objects':>8}")
for name, argv in jobs:
    print(f"{name:32} {statistics.median(times[name]):10.2f} {min(times[name]):8.2f} "
          f"{statistics.median(rss[name]):14.1f} {libraries(argv):8d}")
load = os.getloadavg()[0]
print(f"{rounds} rounds, interleaved; load average {load:.1f}")
shutil.rmtree(work)
