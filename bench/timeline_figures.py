#!/usr/bin/env python3
"""Memory and speed of the timeline readers on long timelines, against
Python's json.load (and, for XML, xml.etree) on the same file.

Writes an OTIO timeline in OTIO's own indented layout (json.dump with
indent=4, every clip with its media reference, metadata, effects and
markers) and a one-clip-a-line FCPXML, then runs `pvzade convert FILE
out.edl` and the Python peer in paired rounds, their order alternating, and
prints per file: the peak RSS of each (/usr/bin/time's %M), the peak as a
multiple of the file's size, and the wall time (monotonic clock) as median
with min..max and the ratio peer/pvzade.

    bench/timeline_figures.py [--pvzade build/pvzade] [--rounds 5] [--folder DIR]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def rational(value, rate):
    return {"OTIO_SCHEMA": "RationalTime.1", "rate": rate, "value": value}


def time_range(start, duration, rate):
    return {"OTIO_SCHEMA": "TimeRange.1", "duration": rational(duration, rate), "start_time": rational(start, rate)}


def otio_clip(index, rate):
    name = "A%03d_C%03d_%06d" % (index % 997, index % 89, index)
    return {
        "OTIO_SCHEMA": "Clip.2",
        "metadata": {
            "cmx_3600": {"reel": "A%03d" % (index % 997)},
            "Resolve_OTIO": {"Link Group ID": index, "Clip Color": "Orange", "Notes": "take %d" % (index % 7)},
        },
        "name": name,
        "source_range": time_range(float(86400 + index * 10), 12.0, rate),
        "effects": [],
        "markers": [],
        "enabled": True,
        "media_references": {
            "DEFAULT_MEDIA": {
                "OTIO_SCHEMA": "ExternalReference.1",
                "metadata": {},
                "name": name + ".mov",
                "available_range": time_range(86400.0, 100000.0, rate),
                "available_image_bounds": None,
                "target_url": "file:///Volumes/Media/Day%02d/%s.mov" % (index % 30, name),
            }
        },
        "active_media_reference_key": "DEFAULT_MEDIA",
    }


def write_otio(path, clips, rate=24.0):
    track = {
        "OTIO_SCHEMA": "Track.1", "metadata": {}, "name": "V1", "source_range": None, "effects": [],
        "markers": [], "enabled": True, "children": [otio_clip(i, rate) for i in range(clips)], "kind": "Video",
    }
    timeline = {
        "OTIO_SCHEMA": "Timeline.1", "metadata": {}, "name": "long cut",
        "global_start_time": rational(86400.0, rate),
        "tracks": {"OTIO_SCHEMA": "Stack.1", "metadata": {}, "name": "tracks", "source_range": None,
                   "effects": [], "markers": [], "enabled": True, "children": [track]},
    }
    with open(path, "w") as out:
        json.dump(timeline, out, indent=4)


def write_fcpxml(path, clips):
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<fcpxml version="1.9">\n<resources>\n'
                  '<format id="r1" frameDuration="100/2500s"/>\n<asset id="r2" name="A001" hasVideo="1"/>\n'
                  '</resources>\n<library><event><project name="long"><sequence format="r1" tcStart="3600s">'
                  '<spine>\n')
        for i in range(clips):
            out.write('<asset-clip ref="r2" offset="%d/25s" duration="2/25s"/>\n' % (90000 + i * 2))
        out.write('</spine></sequence></project></event></library></fcpxml>\n')


def run(argv):
    """Wall seconds (monotonic) and peak RSS in bytes of one run.

    The peak comes from /usr/bin/time's own child: a child forked from this
    script would count the script's memory (the files it made) as its own
    until it execs."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    errors = result.stderr.decode(errors="replace").strip().splitlines()
    if result.returncode != 0 or not errors:
        sys.exit("%s failed: %s" % (" ".join(argv), "\n".join(errors)))
    return wall, int(errors[-1]) * 1024


def spread(values, scale=1.0, form="%.2f"):
    values = [v * scale for v in values]
    return (form + " (" + form + ".." + form + ")") % (statistics.median(values), min(values), max(values))


def measure(name, path, pvzade, peer, rounds, folder):
    size = os.path.getsize(path)
    ours, theirs = [], []
    out = os.path.join(folder, "out.edl")
    for round_ in range(rounds):
        order = [0, 1] if round_ % 2 == 0 else [1, 0]
        for which in order:
            if which == 0:
                if os.path.exists(out):
                    os.remove(out)
                ours.append(run([pvzade, "convert", "-q", path, out]))
            else:
                theirs.append(run([sys.executable, "-c", peer, path]))
    print("%s: %.1f MB" % (name, size / 1e6))
    print("  pvzade convert: %s s, peak %s MB = %s x the file" %
          (spread([w for w, _ in ours]), spread([r for _, r in ours], 1e-6, "%.0f"),
           spread([r / size for _, r in ours])))
    print("  python peer   : %s s, peak %s MB = %s x the file" %
          (spread([w for w, _ in theirs]), spread([r for _, r in theirs], 1e-6, "%.0f"),
           spread([r / size for _, r in theirs])))
    ratios = [p / o for (o, _), (p, _) in zip(ours, theirs)]
    print("  speed, python time / pvzade time, paired: %s" % spread(ratios))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pvzade", default="build/pvzade")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--folder", default=None)
    parser.add_argument("--otio-clips", type=int, nargs="*", default=[30000, 100000])
    parser.add_argument("--fcpxml-clips", type=int, default=1000000)
    args = parser.parse_args()
    folder = args.folder or tempfile.mkdtemp(prefix="timeline-figures-")
    pvzade = os.path.abspath(args.pvzade)
    for clips in args.otio_clips:
        path = os.path.join(folder, "cut%d.otio" % clips)
        if not os.path.exists(path):
            write_otio(path, clips)
        measure("OTIO, %d clips, indented" % clips, path, pvzade,
                "import json, sys\nwith open(sys.argv[1]) as f: json.load(f)", args.rounds, folder)
    if args.fcpxml_clips:
        path = os.path.join(folder, "cut%d.fcpxml" % args.fcpxml_clips)
        if not os.path.exists(path):
            write_fcpxml(path, args.fcpxml_clips)
        measure("FCPXML, %d clips" % args.fcpxml_clips, path, pvzade,
                "import sys, xml.etree.ElementTree as E\nE.parse(sys.argv[1])", args.rounds, folder)


if __name__ == "__main__":
    main()
