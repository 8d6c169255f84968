// `pvzade watch DIR --port PORT`: the machine room's watched folder. Every
// list put into DIR goes to one Parvane, one at a time, in the order the
// files came to be complete; each job is a child `pvzade send` of its own
// (so a job that crashes cannot take the watcher with it, and the port is
// open only while a job runs), filed with its report in DIR/sent/ or
// DIR/failed/ and journalled in DIR/watch.jsonl.
#pragma once

#include <iosfwd>
#include <string>

#include "commands/command_watch_job.h"

namespace pv {

struct WatchTiming {
    double settle = 2;  // seconds a file that tells of no close must stay unchanged
    double poll = 0;    // seconds between scans; 0: the kernel tells (inotify)
};

// Runs until SIGTERM or SIGINT (0, the job in flight ended as interrupted
// after its line in flight), the folder goes (1), or a report cannot be
// written (1, the job left in sending/). Messages go to errors.
int RunWatcher(const WatchSettings& settings, const WatchTiming& timing, std::ostream& errors);

// `--status`: from the folder alone, the queue, the job in progress and
// the last jobs, on out. 0, or 4 when DIR is no folder.
int PrintWatchStatus(const std::filesystem::path& folder, std::ostream& out, std::ostream& errors,
                     std::size_t lastJobs = 10);

}  // namespace pv
