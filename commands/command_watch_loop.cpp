/*
 * Turns a folder into a job queue for send: each list is moved into sending/, handed to a child
 * process, then filed in sent/ or failed/ and entered in the journal. Run's loop waits on signals,
 * folder news and the running job's messages, and job_ decides what a turn may do. Names reach
 * StartJob from resend_, which Recover fills, or from the WatchQueue, which TakeNews and Scan
 * feed. FinishJob and Finish close a job, and a false return from them stops the watcher. Before
 * the loop, the folders, the port, the hold on sending/ and the recovery must come in that order.
 */
#include "commands/command_watch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>

#include "commands/command_front_end.h"
#include "commands/command_watch_queue.h"
#include "platform/dos/folder_watch.h"
#include "platform/dos/text_file.h"
#include "platform/serial/port_profiles.h"
#include "platform/process/child_output.h"
#include "platform/process/child_process.h"
#include "platform/signal_owner.h"
#include "vedoze/edl_lint.h"

namespace pv {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// What send's messages of one job may fill: enough for every warning of a
// real list, never the memory.
constexpr std::size_t MostSaidLines = 500;
constexpr std::size_t MostSaidBytes = 1000;

// A folder or a name that is gone gives no stamp, which makes the queue drop it. A link, pipe or
// device gets the default stamp, equal at each look, so it settles like a file and StartJob can
// refuse it with a reason.
std::optional<FileStamp> StampOf(const fs::path& path) {
    std::error_code error;
    const fs::file_status standing = fs::symlink_status(path, error);
    if (error || standing.type() == fs::file_type::not_found || standing.type() == fs::file_type::directory)
        return std::nullopt;
    FileStamp stamp;
    if (standing.type() == fs::file_type::regular) {
        stamp.size = fs::file_size(path, error);
        stamp.time = fs::last_write_time(path, error);
    }
    return stamp;
}

// What an exit status of send stands for, for the reason of a failed job.
std::string SendStatusMeaning(int status) {
    switch (status) {
    case 1: return "the Parvane did not answer, a line was reported, or the line went away";
    case 2: return "send refused its command line";
    case 3: return "the port cannot be opened";
    case 4: return "a file cannot be read or written";
    case 130: return "stopped";
    default: return "send ended with exit status " + std::to_string(status);
    }
}

class Watcher {
public:
    // The lookup handed to queue_ captures this, so a Watcher must stay where it was built. The
    // settle time comes as seconds in a double: 0.5 becomes 500 ms in the clock's own ticks.
    Watcher(const WatchSettings& settings, const WatchTiming& timing, std::ostream& errors)
        : settings_(settings), timing_(timing), errors_(errors),
          sending_(settings.folder / SendingFolderName), sent_(settings.folder / SentFolderName),
          failed_(settings.folder / FailedFolderName),
          queue_(std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timing.settle)),
                 [this](const std::string& name) { return StampOf(settings_.folder / name); }) {}

    int Run();

private:
    // The job in hand, held in job_ from the moment its child has started until its outcome is
    // filed. The loop starts no other while job_ is set.
    struct Job {
        JobOutcome outcome;
        std::unique_ptr<ChildProcess> child;
        // Read end of the pipe that carries the child's messages; reaching its end is what tells
        // the loop that the job is over.
        UniqueFd said;
        LineCollector collector{MostSaidLines, MostSaidBytes};
        // Set when the watcher itself asked the child to stop, so that FinishJob can tell a stop
        // from a failure.
        bool interrupted = false;
        fs::path keptAgain;  // set when a resend must not take the first try's kept list's place
    };

    // A file's name is outside input: no byte of it reaches the terminal as a control.
    void Say(const std::string& message) { Tell(errors_, "watch: " + Printable(message)); }
    bool Prepare();
    bool Recover();
    void Scan(SteadyClock::time_point now);
    void TakeNews(SteadyClock::time_point now);
    // True means that the watcher may go on, even if nothing was started because the name was
    // gone, refused or could not be moved; job_ tells whether a job runs. False means that an
    // outcome could not be filed or journalled.
    bool StartJob(const std::string& name, bool fromSending);
    bool FinishJob();
    bool Finish(JobOutcome& outcome, const fs::path& from, bool sent, bool jobFiles = true);
    void Reload();
    int WaitMs(SteadyClock::time_point now) const;

    WatchSettings settings_;
    // A copy of its own, because Run changes poll when the kernel does not watch the folder.
    WatchTiming timing_;
    std::ostream& errors_;
    fs::path sending_, sent_, failed_;
    WatchQueue queue_;
    JobPort port_;
    std::unique_ptr<FolderWatch> watch_;
    std::optional<Job> job_;
    std::vector<std::string> resend_;  // left in sending/, sent again whole (--replace)
    SteadyClock::time_point nextScan_{};
    // Starts at the clock's epoch, so the first turn of the loop looks at the folder at once.
    SteadyClock::time_point nextLook_{};
    bool stopping_ = false;
    // Never cleared once set: a folder that comes back does not revive this run.
    bool folderGone_ = false;
    bool again_ = false;  // the last turn took a name without starting a job: look at once
    int stopSignal_ = 0;
};

// An existing folder is no error for create_directory, so a restart passes. The check by
// symlink_status refuses a symbolic link at one of these names even if it leads to a folder, which
// keeps the renames inside the watched folder.
bool Watcher::Prepare() {
    std::error_code error;
    if (!fs::is_directory(settings_.folder, error)) {
        Say(settings_.folder.string() + ": no such folder");
        return false;
    }
    for (const fs::path& folder : {sending_, sent_, failed_}) {
        fs::create_directory(folder, error);
        if (error || fs::symlink_status(folder).type() != fs::file_type::directory) {
            Say("cannot make the folder " + folder.string() + (error ? ": " + error.message() : ": something else stands there"));
            return false;
        }
    }
    return true;
}

// Runs before the loop takes its first list, so what lies in sending/ comes from an earlier run.
// With --replace the names wait in resend_; otherwise each is filed as interrupted, and a failure
// to file one ends the watcher.
bool Watcher::Recover() {
    const auto names = JobNamesIn(sending_, true);
    if (!names) return true;
    for (const std::string& name : *names) {
        if (settings_.replace) {
            // The list replaces what the Parvane holds, so all of it may go again.
            Say(name + ": left in sending/ by a run that did not end; sent again whole (--replace)");
            resend_.push_back(name);
            continue;
        }
        JobOutcome outcome;
        outcome.file = name;
        outcome.start = outcome.end = UtcNow();
        outcome.status = "interrupted";
        outcome.port = port_.shown;
        outcome.reason = "interrupted: left in sending/ by a run that did not end, and not sent again, since the "
                         "Parvane may hold some of its lines (--replace makes a resend safe); " +
                         WireLogEvidence(sending_ / (name + WireLogSuffix), outcome.tried, outcome.lines);
        std::error_code ignored;
        if (fs::exists(sending_ / (name + KeptListSuffix), ignored))
            outcome.reason += "; the Parvane's list before the job is kept beside it";
        if (!Finish(outcome, sending_, false)) return false;
    }
    // Whatever else lies in sending/ belongs to no job: it goes to failed/ as it is.
    std::error_code error;
    // The names are gathered before the first rename, since a directory being iterated may or may
    // not show changes made meanwhile.
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(sending_, error))
        left.push_back(entry.path().filename().string());
    for (const std::string& name : left) {
        // Names with a leading dot stay, as do the lists waiting in resend_. Without --replace
        // resend_ is empty, so the rest of the folder is moved out.
        if (name.starts_with(".") || std::find(resend_.begin(), resend_.end(), name) != resend_.end()) continue;
        bool belongs = false;
        for (const std::string& job : resend_)
            for (const char* suffix : JobFileSuffixes) belongs = belongs || name == job + suffix;
        if (!belongs) RenameWithoutReplacing(sending_ / name, failed_ / FreeNameIn(failed_, name));
    }
    return true;
}


// Brings the queue in line with the folder: names it knows that are no longer there are dropped,
// and the others are reported as changed. If the folder cannot be read the queue is left alone,
// and folderGone_ is set if it is no longer a folder.
void Watcher::Scan(SteadyClock::time_point now) {
    const auto names = JobNamesIn(settings_.folder, false);
    if (!names) {
        std::error_code ignored;
        if (!fs::is_directory(settings_.folder, ignored)) folderGone_ = true;
        return;
    }
    std::vector<std::string> known = queue_.Names();
    std::sort(known.begin(), known.end());
    // A sorted copy for the binary search; names itself keeps its oldest-first order, which the
    // Changed calls below turn into the queue's order for new files.
    std::vector<std::string> seen = *names;
    std::sort(seen.begin(), seen.end());
    for (const std::string& name : known)
        if (!std::binary_search(seen.begin(), seen.end(), name)) queue_.Gone(name);
    for (const std::string& name : *names) queue_.Changed(name, now);
}

// Gone is applied first, so a name that left and came back within one batch is queued again.
// Complete follows Changed and makes a name ready whatever its settle time.
void Watcher::TakeNews(SteadyClock::time_point now) {
    if (!watch_) return;
    FolderWatch::News news = watch_->Take();
    if (news.folderGone) folderGone_ = true;
    for (const std::string& name : news.gone) queue_.Gone(name);
    for (const std::string& name : news.changed) queue_.Changed(name, now);
    for (const std::string& name : news.complete) queue_.Complete(name, now);
    if (news.overflow) Scan(now);  // the kernel lost some: the folder says what is there
}

// A list that cannot be a job is filed in failed/ from where it lies.
bool Watcher::StartJob(const std::string& name, bool fromSending) {
    JobOutcome outcome;
    outcome.file = name;
    outcome.start = UtcNow();
    outcome.port = port_.shown;
    const fs::path source = (fromSending ? sending_ : settings_.folder) / name;
    std::error_code error;
    // symlink_status does not follow a link, so a link is seen as one and refused below instead of
    // being judged by its target.
    const fs::file_type type = fs::symlink_status(source, error).type();
    if (type == fs::file_type::not_found) {
        Say(name + ": gone before its turn; nothing sent");
        return true;
    }
    std::string refusal;
    if (type != fs::file_type::regular)
        refusal = type == fs::file_type::symlink ? "a symbolic link, not a plain file: never followed"
                                                  : "not a plain file (a pipe, device or socket)";
    else if (!IsSendableName(name))
        refusal = "not a kind send takes: .edl, .pv, .txt, .otio, .xml or .fcpxml";
    if (!refusal.empty()) {
        outcome.end = UtcNow();
        outcome.status = "failed";
        outcome.reason = refusal;
        // Job files such as the wire log and the kept list are looked for in sending/, so a list
        // refused where it lies in the watched folder is filed with jobFiles false.
        return Finish(outcome, source.parent_path(), false, fromSending);
    }
    if (!fromSending) {
        // One rename takes it: it can never be taken twice.
        if (const int moved = RenameWithoutReplacing(source, sending_ / name); moved != 0) {
            if (moved == ENOENT) {
                Say(name + ": gone before its turn; nothing sent");
                return true;
            }
            // The queue dropped this name when it handed it out, so it is tried again only after a
            // scan or fresh news names it.
            Say(name + ": cannot be moved into sending/: " + std::strerror(moved) + "; left where it is");
            return true;
        }
    }
    // A held port is waited for by the job, as --wait does; the job says so.
    if (const std::string holder = PortHolder(port_); !holder.empty()) {
        char wait[32];
        // %g drops needless zeros: 30.0 reads as "30" and 0.5 as "0.5".
        std::snprintf(wait, sizeof wait, "%g", settings_.wait);
        outcome.waited = "the port was held by " + holder + " at the start; the job waited up to " + wait + " s for it";
        Say(name + ": the port is held by " + holder + "; waiting up to " + wait + " s for it");
    }
    Job job;
    job.outcome = std::move(outcome);
    PipeEnds said = MakePipe();
    const UniqueFd null = OpenNullDevice();
    ChildPlan plan;
    // A list sent again whole keeps the Parvane's list from before its first
    // try, the one worth having; what the second try finds goes aside.
    std::error_code ignored;
    const fs::path firstKept = sending_ / (name + KeptListSuffix);
    if (settings_.replace && fs::symlink_status(firstKept, ignored).type() != fs::file_type::not_found) {
        job.keptAgain = sending_ / ("." + name + KeptListSuffix + ".again");
        // The leading dot keeps this file out of Recover's sweep, so one from an earlier run may
        // still be there and is removed before the new try.
        fs::remove(job.keptAgain, ignored);
    }
    plan.argv = SendArguments(settings_, port_, sending_ / name, job.keptAgain);
    plan.folders = {sending_.string()};
    // Input and output go to the null device; the third stream, which carries send's messages,
    // goes to the pipe.
    plan.streams = {null.Get(), null.Get(), said.write.Get()};
    // Ctrl-C at the terminal reaches the watcher alone, which passes it on once.
    plan.ownGroup = true;
    // A watcher killed outright leaves no job running behind it: the job
    // stops after its line in flight, and the next run files it as interrupted.
    plan.parentDeathSignal = SIGINT;
    job.child = std::make_unique<ChildProcess>(plan);
    // The watcher's own copy of the write end must be closed, or the pipe would never come to its
    // end and the job would never be seen to finish.
    said.write.Reset();
    // The list is in sending/ by now, so a child that did not start is filed from there. job_ is
    // still empty at this point, and the loop goes on to the next name.
    if (const int failure = job.child->Started(); failure != 0) {
        job.child.reset();
        job.outcome.end = UtcNow();
        job.outcome.status = "failed";
        job.outcome.reason = std::string("send could not be started: ") + std::strerror(failure);
        return Finish(job.outcome, sending_, false);
    }
    job.said = std::move(said.read);
    job_ = std::move(job);
    return true;
}

// Called once the pipe has ended. Wait collects the child's exit status, and the text of the
// outcome is built from that status and the collected lines.
bool Watcher::FinishJob() {
    Job& job = *job_;
    job.collector.Finish();
    const ChildEnding ending = EndingOf(job.child->Wait());
    JobOutcome& outcome = job.outcome;
    outcome.end = UtcNow();
    outcome.said = job.collector.TakeLines();
    outcome.saidLeftOut = job.collector.LeftOut();
    ReadSendSummary(outcome.said, outcome);
    // Without the verify setting no claim of a read-back may stand, whatever the summary held.
    if (!settings_.verify) outcome.verified = false;
    // Exit status 0 wins over an interruption: a job that finished although it was asked to stop
    // is filed as sent. One that was asked to stop but ended without an exit status goes to the
    // failed branch.
    const bool sent = ending.exited && ending.status == 0;
    if (sent) {
        outcome.status = "sent";
    } else if (job.interrupted && ending.exited) {
        // Stopped on the way, after its line in flight, or while it waited for the port.
        outcome.status = "interrupted";
        // The folder is tested first because stopSignal_ is still 0 when no signal came, and 0
        // would read as SIGTERM.
        outcome.reason = std::string("interrupted by ") +
                         (folderGone_ ? "the folder going away" : stopSignal_ == SIGINT ? "SIGINT" : "SIGTERM") +
                         " after the line in flight";
        if (ending.status != ExitStatus::Interrupted) outcome.reason += "; " + SendStatusMeaning(ending.status);
    } else {
        outcome.status = "failed";
        outcome.reason = ending.exited ? SendStatusMeaning(ending.status) : "send " + ending.Describe();
        // send's own last word says which.
        for (auto line = outcome.said.rbegin(); line != outcome.said.rend(); ++line) {
            // A line that counts acknowledged lines is no reason, so the walk from the end passes
            // over it. The prefix "pvzade: " is 8 characters long: "pvzade: no carrier" adds ": no
            // carrier".
            if (line->find(" acknowledged") != std::string::npos) continue;
            outcome.reason += ": " + (line->starts_with("pvzade: ") ? line->substr(8) : *line);
            break;
        }
    }
    // The list found by the second try is dropped; the one kept before the first try stays beside
    // the job.
    if (!job.keptAgain.empty()) {
        std::error_code ignored;
        fs::remove(job.keptAgain, ignored);
    }
    // outcome refers into *job_, so the job must be filed before job_ is reset.
    const bool filed = Finish(outcome, sending_, sent);
    job_.reset();
    return filed;
}

// Files first and journals second, so a list that cannot be moved leaves no journal entry. If the
// journal fails, the list stays where it was filed and the watcher stops.
bool Watcher::Finish(JobOutcome& outcome, const fs::path& from, bool sent, bool jobFiles) {
    std::string why;
    if (!FileJob(from, sent ? sent_ : failed_, outcome, why, jobFiles)) {
        Say(outcome.file + ": " + why + "; stopped");
        return false;
    }
    std::string line = outcome.file + ": " + outcome.status;
    // A job that tried no line and was not sent gets no count, as "0 of 0" would say nothing
    // beside its reason.
    if (outcome.tried > 0 || sent)
        line += ", " + std::to_string(outcome.lines) + " of " + std::to_string(outcome.tried) + " lines acknowledged" +
                (outcome.verified ? " and found on the Parvane" : "");
    if (!outcome.reason.empty()) line += "; " + outcome.reason;
    Say(line + " (" + outcome.filedAs + ")");
    if (!AppendJournal(settings_.folder, outcome, why)) {
        Say(why + "; stopped");
        return false;
    }
    return true;
}

// The port is assigned only after ResolveJobPort has returned, so a refusal leaves the old one in
// use. A job already running keeps the port it was started with.
void Watcher::Reload() {
    ForgetPortProfiles();
    try {
        port_ = ResolveJobPort(settings_.port);
        Say("the port profiles read again: the port is " + port_.shown);
    } catch (const std::exception& refused) {
        Say(std::string("the port profiles read again: ") + refused.what() + "; the port stays " + port_.shown);
    }
}

// How long the loop may sleep, at most 1 s so that the regular look at the folder still happens. A
// settle time due in 250 ms gives 250, and a moment already past gives 0.
int Watcher::WaitMs(SteadyClock::time_point now) const {
    SteadyClock::time_point until = now + std::chrono::seconds(1);
    if (again_) return 0;
    // While a job runs or the watcher is stopping no new list is taken. A settle time that passed
    // meanwhile would then give 0 at each turn and keep the loop spinning.
    if (!job_ && !stopping_) {
        if (const auto settle = queue_.NextSettle()) until = std::min(until, *settle);
        if (timing_.poll > 0) until = std::min(until, nextScan_);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// Returns an exit status. The port is resolved before Recover because the outcomes filed there
// name it, and taken must live until the return, as it holds the folder against a second watcher.
int Watcher::Run() {
    if (!Prepare()) return ExitStatus::FileTrouble;
    try {
        port_ = ResolveJobPort(settings_.port);
    } catch (const PortProfileError& bad) {
        Say(bad.what());
        return ExitStatus::FileTrouble;
    } catch (const std::runtime_error& refused) {
        Say(std::string("--port ") + refused.what());
        return ExitStatus::Usage;
    }
    // A second watcher on the folder would take the first one's job in
    // sending/ for one left by a crash.
    const UniqueFd taken = TakeFolder(sending_);
    if (taken.Get() < 0) {
        Say(settings_.folder.string() + " is watched already (by another pvzade watch); stopped");
        return ExitStatus::Failed;
    }
    // SIGTERM and SIGINT ask the watcher to stop (a second one ends it at
    // once, after the cleanup); SIGHUP to read the named ports again.
    SignalEvents signals{SIGTERM, SIGINT, SIGHUP};
    if (!Recover()) return ExitStatus::Failed;
    if (timing_.poll <= 0) {
        // Watching begins before the first listing below, so a file that arrives between the two
        // is not missed; one seen by both is a single entry in the queue.
        watch_ = std::make_unique<FolderWatch>(settings_.folder);
        if (!watch_->Watching()) {
            Say("the kernel does not watch " + settings_.folder.string() + "; scanning it every 2 s (--poll)");
            watch_.reset();
            timing_.poll = 2;
        }
    }
    const auto found = JobNamesIn(settings_.folder, false);
    queue_.Found(found ? *found : std::vector<std::string>{}, SteadyClock::now());
    nextScan_ = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timing_.poll));
    Say("watching " + settings_.folder.string() + " for the Parvane on " + port_.shown +
        (watch_ ? "" : ", scanning every " + std::to_string(timing_.poll) + " s"));

    for (;;) {
        // An absent source is given as -1, which keeps each handle at a fixed index.
        std::vector<int> handles{signals.WaitHandle(), watch_ ? watch_->WaitHandle() : -1,
                                 job_ ? job_->said.Get() : -1};
        const std::vector<bool> ready = WaitReadable(handles, WaitMs(SteadyClock::now()));
        // Read again after the wait, so that deadlines are judged by the moment of waking.
        const SteadyClock::time_point now = SteadyClock::now();
        signals.Drain();
        if (signals.Caught(SIGHUP)) {
            // Rearmed so that a later SIGHUP counts too. SIGTERM and SIGINT are not, and stopping_
            // keeps their branch to a single pass.
            signals.Rearm(SIGHUP);
            Reload();
        }
        if ((signals.Caught(SIGTERM) || signals.Caught(SIGINT)) && !stopping_) {
            stopping_ = true;
            const int first = signals.First();
            // If the first signal was neither of the two, the caught ones decide, with SIGTERM
            // ahead of SIGINT.
            stopSignal_ = first == SIGTERM || first == SIGINT ? first : (signals.Caught(SIGTERM) ? SIGTERM : SIGINT);
            if (job_) {
                Say(job_->outcome.file + ": stopping after the line in flight");
                job_->interrupted = true;
                job_->child->Interrupt();
            }
        }
        if (ready[1] || watch_) TakeNews(now);
        // The kernel tells of a removed folder only once nothing holds it
        // open, and the watcher holds sending/: it looks for itself.
        if (now >= nextLook_) {
            std::error_code ignored;
            if (!fs::is_directory(settings_.folder, ignored)) folderGone_ = true;
            nextLook_ = now + std::chrono::seconds(1);
        }
        if (timing_.poll > 0 && now >= nextScan_) {
            Scan(now);
            nextScan_ = now + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(timing_.poll));
        }
        // The interrupted flag keeps this from asking the child again at each turn until it ends.
        if (folderGone_ && job_ && !job_->interrupted) {
            job_->interrupted = true;
            job_->child->Interrupt();
        }
        if (job_ && !job_->collector.ReadFrom(job_->said.Get())) {
            if (!FinishJob()) return ExitStatus::Failed;
        }
        // Passes over the exits below as well, so a running job is filed before the watcher leaves
        // for a lost folder or a signal.
        if (job_) continue;
        if (folderGone_) {
            Say(settings_.folder.string() + " is gone (removed or moved away); stopped");
            return ExitStatus::Failed;
        }
        if (stopping_) {
            Say("stopped by " + std::string(stopSignal_ == SIGINT ? "SIGINT" : "SIGTERM") + "; the folder is as it was left");
            return ExitStatus::Done;
        }
        std::optional<std::string> next;
        bool fromSending = false;
        // Lists left by an earlier run go before anything in the queue.
        if (!resend_.empty()) {
            next = resend_.front();
            resend_.erase(resend_.begin());
            fromSending = true;
        } else {
            next = queue_.Next(now);
        }
        if (next && !StartJob(*next, fromSending)) return ExitStatus::Failed;
        // NextSettle speaks only of files still settling, so without this flag a name already
        // counted could wait up to 1 s after one that was refused. It is false whenever a job
        // runs.
        again_ = next && !job_;
    }
}

}  // namespace

int RunWatcher(const WatchSettings& settings, const WatchTiming& timing, std::ostream& errors) {
    Watcher watcher(settings, timing, errors);
    return watcher.Run();
}

}  // namespace pv
