#!/usr/bin/env python3
"""Memory and speed of the timeline readers on long timelines, against
Python's json.load (and, for XML, xml.etree) on the same file.

Writes an OTIO timeline in OTIO's own indented layout (json.dump with
indent=4, every clip with its media reference, metadata, effects and
markers), a one-clip-a-line FCPXML (the least a clip can be: the worst case
for the events against the file's size), an FCPXML in Final Cut's own fuller
shape (each clip with its name, ref, offset, duration, start, format,
tcFormat, audioRole, a conform and a keyword or marker; an asset for every
twentieth clip) and an indented FCP 7 XML (one video track; each clip item
with its rate, links and logging info, a file described where it is first
named, a dissolve every tenth cut), then runs `pvzade convert FILE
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


def write_fcpxml_full(path, clips):
    """Final Cut's own layout: an asset (with its media-rep) for every
    twentieth clip, each clip with the attributes Final Cut writes and a
    child or two. Clips of 20 frames: a day of timecode holds 100,000."""
    sources = max(1, clips // 20)
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE fcpxml>\n\n<fcpxml version="1.10">\n'
                  '    <resources>\n'
                  '        <format id="r1" name="FFVideoFormat1080p25" frameDuration="100/2500s" width="1920" '
                  'height="1080" colorSpace="1-1-1 (Rec. 709)"/>\n')
        for source in range(sources):
            name = "A%03d_C%03d_%06d" % (source % 997, source % 89, source)
            out.write('        <asset id="a%d" name="%s" uid="%032X" start="0s" duration="3600s" hasVideo="1" '
                      'format="r1" hasAudio="1" videoSources="1" audioSources="1" audioChannels="2" '
                      'audioRate="48000">\n'
                      '            <media-rep kind="original-media" sig="%032X" '
                      'src="file:///Volumes/Media/Day%02d/%s.mov"/>\n'
                      '        </asset>\n' % (source, name, source * 7919, source * 104729, source % 30, name))
        out.write('    </resources>\n    <library location="file:///Volumes/Media/Long.fcpbundle/">\n'
                  '        <event name="Day 1" uid="E0E0E0E0-0000-0000-0000-000000000001">\n'
                  '            <project name="long" uid="P0P0P0P0-0000-0000-0000-000000000001" '
                  'modDate="2026-01-01 12:00:00 +0000">\n'
                  '                <sequence format="r1" duration="%d/25s" tcStart="3600s" tcFormat="NDF" '
                  'audioLayout="stereo" audioRate="48k">\n                    <spine>\n' % (clips * 20))
        for i in range(clips):
            source = (i * 7) % sources
            name = "A%03d_C%03d_%06d" % (source % 997, source % 89, source)
            extra = ('<keyword start="%d/25s" duration="50/25s" value="take %d"/>' % (i * 13 % 9000, i % 7)
                     if i % 2 else '<marker start="%d/25s" duration="1/25s" value="check %d"/>' % (i * 13 % 9000, i))
            out.write('                        <asset-clip name="%s" ref="a%d" offset="%d/25s" duration="20/25s" '
                      'start="%d/25s" format="r1" tcFormat="NDF" audioRole="dialogue">\n'
                      '                            <adjust-conform type="fit"/>\n'
                      '                            %s\n'
                      '                        </asset-clip>\n' % (name, source, 90000 + i * 20, (i * 13) % 9000,
                                                                     extra))
        out.write('                    </spine>\n                </sequence>\n            </project>\n'
                  '        </event>\n    </library>\n</fcpxml>\n')


def write_xmeml(path, clips):
    """FCP 7's own layout, indented: one video track of clip items, a file
    described where it is first named (a source for every twentieth clip)
    and named by its id after, a cross dissolve every tenth cut; clips of
    20 frames."""
    sources = max(1, clips // 20)
    rate = "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>"
    with open(path, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE xmeml>\n<xmeml version="5">\n'
                  '\t<sequence id="sequence-1">\n\t\t<name>long</name>\n\t\t<duration>%d</duration>\n'
                  '\t\t%s\n\t\t<timecode>\n\t\t\t%s\n\t\t\t<string>01:00:00:00</string>\n'
                  '\t\t\t<frame>90000</frame>\n\t\t\t<displayformat>NDF</displayformat>\n\t\t</timecode>\n'
                  '\t\t<media>\n\t\t\t<video>\n\t\t\t\t<format><samplecharacteristics>%s<width>1920</width>'
                  '<height>1080</height></samplecharacteristics></format>\n\t\t\t\t<track>\n'
                  % (clips * 20, rate, rate, rate))
        described = set()
        for i in range(clips):
            source = (i * 7) % sources
            name = "A%03d_C%03d_%06d" % (source % 997, source % 89, source)
            dissolve_before = i % 10 == 0 and i > 0
            dissolve_after = i % 10 == 9 and i + 1 < clips
            start = "-1" if dissolve_before else str(i * 20)
            end = "-1" if dissolve_after else str(i * 20 + 20)
            if source in described:
                file = '<file id="file-%d"/>' % source
            else:
                described.add(source)
                file = ('<file id="file-%d">\n\t\t\t\t\t\t<name>%s.mov</name>\n'
                        '\t\t\t\t\t\t<pathurl>file://localhost/Volumes/Media/Day%02d/%s.mov</pathurl>\n'
                        '\t\t\t\t\t\t%s\n\t\t\t\t\t\t<duration>90000</duration>\n'
                        '\t\t\t\t\t\t<timecode>%s<string>10:00:00:00</string><frame>900000</frame>'
                        '<displayformat>NDF</displayformat><reel><name>%s</name></reel></timecode>\n'
                        '\t\t\t\t\t\t<media><video><samplecharacteristics>%s<width>1920</width>'
                        '<height>1080</height></samplecharacteristics></video>'
                        '<audio><channelcount>2</channelcount></audio></media>\n\t\t\t\t\t</file>'
                        % (source, name, source % 30, name, rate, rate, name[:8], rate))
            if dissolve_before:
                out.write('\t\t\t\t\t<transitionitem>\n\t\t\t\t\t\t<start>%d</start>\n'
                          '\t\t\t\t\t\t<end>%d</end>\n\t\t\t\t\t\t<alignment>center</alignment>\n'
                          '\t\t\t\t\t\t%s\n\t\t\t\t\t\t<effect><name>Cross Dissolve</name>'
                          '<effectid>Cross Dissolve</effectid><effecttype>transition</effecttype>'
                          '<mediatype>video</mediatype></effect>\n\t\t\t\t\t</transitionitem>\n'
                          % (i * 20 - 5, i * 20 + 5, rate))
            out.write('\t\t\t\t\t<clipitem id="clipitem-%d">\n\t\t\t\t\t\t<name>%s</name>\n'
                      '\t\t\t\t\t\t<duration>90000</duration>\n\t\t\t\t\t\t%s\n'
                      '\t\t\t\t\t\t<start>%s</start>\n\t\t\t\t\t\t<end>%s</end>\n'
                      '\t\t\t\t\t\t<enabled>TRUE</enabled>\n\t\t\t\t\t\t<in>%d</in>\n'
                      '\t\t\t\t\t\t<out>%d</out>\n\t\t\t\t\t\t%s\n'
                      '\t\t\t\t\t\t<compositemode>normal</compositemode>\n'
                      '\t\t\t\t\t\t<link><linkclipref>clipitem-%d</linkclipref><mediatype>video</mediatype>'
                      '<trackindex>1</trackindex><clipindex>%d</clipindex></link>\n'
                      '\t\t\t\t\t\t<logginginfo><description/><scene/><shottake/><lognote/></logginginfo>\n'
                      '\t\t\t\t\t\t<labels><label2>Iris</label2></labels>\n\t\t\t\t\t</clipitem>\n'
                      % (i + 1, name, rate, start, end, 100 + i % 900, 120 + i % 900 + (5 if dissolve_after else 0)
                         + (5 if dissolve_before else 0), file, i + 1, i + 1))
        out.write('\t\t\t\t</track>\n\t\t\t</video>\n\t\t</media>\n\t</sequence>\n</xmeml>\n')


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
    parser.add_argument("--fcpxml-full-clips", type=int, default=100000)
    parser.add_argument("--xmeml-clips", type=int, default=100000)
    args = parser.parse_args()
    folder = args.folder or tempfile.mkdtemp(prefix="timeline-figures-")
    etree = "import sys, xml.etree.ElementTree as E\nE.parse(sys.argv[1])"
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
        measure("FCPXML, %d clips, one short line each" % args.fcpxml_clips, path, pvzade, etree, args.rounds, folder)
    if args.fcpxml_full_clips:
        path = os.path.join(folder, "cut%d-full.fcpxml" % args.fcpxml_full_clips)
        if not os.path.exists(path):
            write_fcpxml_full(path, args.fcpxml_full_clips)
        measure("FCPXML, %d clips, Final Cut's layout" % args.fcpxml_full_clips, path, pvzade, etree, args.rounds,
                folder)
    if args.xmeml_clips:
        path = os.path.join(folder, "cut%d.xml" % args.xmeml_clips)
        if not os.path.exists(path):
            write_xmeml(path, args.xmeml_clips)
        measure("FCP 7 XML, %d clips" % args.xmeml_clips, path, pvzade, etree, args.rounds, folder)


if __name__ == "__main__":
    main()
