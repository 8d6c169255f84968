// How fast the timeline readers read a long cut: 3,000 clips with a gap
// after each, in each kind, read from memory and written as an EDL; items
// per second is clips per second, bytes per second the file's bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "timelines/timeline.h"
#include "timelines/timeline_edl_writer.h"

namespace {

// Builds one long cut as text in three timeline formats and times turning each into EDL lines,
// parsing included. The three builders describe the same layout at 24 frames a second: 48 frames
// of clip, then 12 of gap, so clip i starts 60 * i frames after 01:00:00:00. Keep them in step, or
// the three results no longer compare. At 3000 clips the cut runs 180000 frames, 2 h 5 min.
constexpr int Clips = 3000;

std::string Otio() {
    // Both values are frame counts at rate 24, so range(10, 48) starts at frame 10 and lasts two
    // seconds.
    const auto range = [](int start, int duration) {
        return R"({"OTIO_SCHEMA": "TimeRange.1", "start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": )" +
               std::to_string(start) + R"(, "rate": 24}, "duration": {"OTIO_SCHEMA": "RationalTime.1", "value": )" +
               std::to_string(duration) + R"(, "rate": 24}})";
    };
    std::string items;
    for (int i = 0; i < Clips; ++i) {
        // The clip text ends in its own comma before the gap; this one parts a gap from the next
        // clip, so the array gets no trailing comma.
        if (i > 0) items += ",";
        items += R"({"OTIO_SCHEMA": "Clip.1", "name": "shot )" + std::to_string(i) + R"(", "source_range": )" +
                 range(i * 10, 48) + R"(, "metadata": {"cmx_3600": {"reel": "A001C003"}}},)";
        items += R"({"OTIO_SCHEMA": "Gap.1", "source_range": )" + range(0, 12) + "}";
    }
    return R"({"OTIO_SCHEMA": "Timeline.1", "name": "bench", "global_start_time": {"OTIO_SCHEMA": "RationalTime.1", "value": 86400, "rate": 24}, "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [{"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": [)" +
           items + "]}]}}";
}

std::string Xmeml() {
    std::string items;
    for (int i = 0; i < Clips; ++i) {
        // Places are absolute here and the gap has no element: clip 0 ends at 48 and clip 1 starts
        // at 60.
        const int start = i * 60;
        items += "<clipitem><name>shot " + std::to_string(i) + "</name><start>" + std::to_string(start) + "</start><end>" +
                 std::to_string(start + 48) + "</end><in>0</in><out>48</out><file id=\"f" + std::to_string(i) +
                 "\"><name>A001C003.mov</name></file></clipitem>";
    }
    return "<xmeml version=\"5\"><sequence><name>bench</name><rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate>"
           "<timecode><string>01:00:00:00</string></timecode><media><video><track>" +
           items + "</track></video></media></sequence></xmeml>";
}

std::string Fcpxml() {
    std::string items;
    for (int i = 0; i < Clips; ++i) {
        // Offsets count from the sequence's tcStart of 3600s, in 24ths of a second: clip 1 sits at
        // 86460/24s and its gap at 86508/24s.
        const int offset = 3600 * 24 + i * 60;
        items += "<asset-clip ref=\"r2\" name=\"shot " + std::to_string(i) + "\" offset=\"" + std::to_string(offset) +
                 "/24s\" duration=\"2s\" start=\"10s\"/><gap offset=\"" + std::to_string(offset + 48) +
                 "/24s\" duration=\"1/2s\"/>";
    }
    return "<fcpxml version=\"1.9\"><resources><format id=\"r1\" frameDuration=\"100/2400s\"/><asset id=\"r2\" "
           "name=\"A001C003\" hasVideo=\"1\"/></resources><library><event><project name=\"bench\"><sequence "
           "format=\"r1\" tcStart=\"3600s\"><spine>" +
           items + "</spine></sequence></project></event></library></fcpxml>";
}

void ReadAndWrite(benchmark::State& state, pv::TimelineKind kind, const std::string& bytes) {
    // The text is complete before this loop, so building it is not timed; each pass parses it
    // afresh.
    for (auto _ : state) {
        const pv::Timeline timeline = pv::ParseTimeline(bytes, kind, 1);
        benchmark::DoNotOptimize(pv::EdlLines(timeline));
    }
    state.SetItemsProcessed(state.iterations() * Clips);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_OtioTimeline(benchmark::State& state) { ReadAndWrite(state, pv::TimelineKind::Otio, Otio()); }
void BM_XmemlTimeline(benchmark::State& state) { ReadAndWrite(state, pv::TimelineKind::Xmeml, Xmeml()); }
void BM_FcpxmlTimeline(benchmark::State& state) { ReadAndWrite(state, pv::TimelineKind::Fcpxml, Fcpxml()); }

}  // namespace

BENCHMARK(BM_OtioTimeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmemlTimeline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FcpxmlTimeline)->Unit(benchmark::kMillisecond);
