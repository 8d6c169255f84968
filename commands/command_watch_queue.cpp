/*
 * Decides when a file in the watched folder is ready to be sent and which goes next. Entries live
 * in files_, keyed by name, and ready_ lists the names that count, in the order they came to.
 * Changed restarts the settle time when the stamp differs, Complete skips that wait, and Next
 * promotes settled files before it hands one out. Taking a name or reporting it gone removes its
 * entry in files_ and may leave a stale one in ready_, which Next clears.
 */
#include "commands/command_watch_queue.h"

#include <algorithm>
#include <utility>

#include "platform/dos/dos_text.h"

namespace pv {

namespace {

bool EndsWith(const std::string& lowered, const char* end) { return lowered.ends_with(end); }

}  // namespace

// The endings are matched in lower case, so "A.EDL.PART" is refused. The watcher's own names are
// matched as written, so "Sent" is not taken for "sent".
bool IsJobName(const std::string& name) {
    if (name.empty() || name.starts_with(".") || name.ends_with("~")) return false;
    const std::string lowered = LowerAscii(name);
    if (EndsWith(lowered, ".tmp") || EndsWith(lowered, ".part")) return false;
    return name != WatchJournalName && name != SendingFolderName && name != SentFolderName &&
           name != FailedFolderName;
}

bool IsSendableName(const std::string& name) {
    const std::string lowered = LowerAscii(name);
    // The name must be longer than its ending: "a.edl" has 5 characters against 4 and passes,
    // while a bare ".edl" does not.
    for (const char* end : {".edl", ".pv", ".txt", ".otio", ".xml", ".fcpxml"})
        if (lowered.size() > std::char_traits<char>::length(end) && EndsWith(lowered, end)) return true;
    return false;
}

std::optional<std::vector<std::string>> JobNamesIn(const std::filesystem::path& folder, bool sendingFolder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return std::nullopt;
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (sendingFolder ? !IsSendableName(name) : !IsJobName(name)) continue;
        std::error_code ignored;
        if (entry.symlink_status(ignored).type() == fs::file_type::directory) continue;
        // last_write_time would follow a link to its target, so a link gets a fixed time instead.
        found.emplace_back(fs::symlink_status(entry.path(), ignored).type() == fs::file_type::symlink
                               ? fs::file_time_type{}
                               : fs::last_write_time(entry.path(), ignored),
                           name);
    }
    // Pairs compare by time first and then by name, which settles the order of files with the same
    // time.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (auto& [time, name] : found) names.push_back(std::move(name));
    return names;
}

WatchQueue::WatchQueue(Clock::duration settle, StampLookup look, std::size_t most)
    : settle_(settle), look_(std::move(look)), most_(most) {}

// A new entry has no stamp, so the first look differs and starts its settle time. With a settle of
// 2 s, a file seen at 10 s and found grown at 11 s is due at 13 s; a look at 12 s that finds the
// same stamp changes nothing.
void WatchQueue::Changed(const std::string& name, Clock::time_point now) {
    if (!IsJobName(name)) return;
    auto found = files_.find(name);
    if (found == files_.end()) {
        if (files_.size() >= most_) return;
        found = files_.emplace(name, File{std::nullopt, now, false, nextOrder_++}).first;
    }
    File& file = found->second;
    if (file.ready) return;
    const std::optional<FileStamp> stamp = look_(name);
    if (!stamp) {
        files_.erase(found);
        return;
    }
    if (stamp != file.stamp) {
        file.stamp = stamp;
        file.stableSince = now;
    }
}

void WatchQueue::Complete(const std::string& name, Clock::time_point) {
    if (!IsJobName(name)) return;
    auto found = files_.find(name);
    if (found == files_.end()) {
        if (files_.size() >= most_) return;
        found = files_.emplace(name, File{std::nullopt, {}, false, nextOrder_++}).first;
    }
    // Keeps a name that already counts from entering ready_ a second time when it is closed again.
    if (found->second.ready) return;
    found->second.ready = true;
    found->second.stamp = look_(name);
    ready_.push_back(name);
}

void WatchQueue::Gone(const std::string& name) { files_.erase(name); }

void WatchQueue::Found(std::vector<std::string> names, Clock::time_point now) {
    for (const std::string& name : names) {
        Changed(name, now);
        // Looked up again because Changed may have dropped the name or found the queue full.
        if (const auto found = files_.find(name); found != files_.end()) found->second.early = true;
    }
}

// Looks at each due file once more, since a write may have gone unreported; a new stamp starts the
// wait again.
void WatchQueue::Promote(Clock::time_point now) {
    // Those that have settled become ready in the order they were first seen.
    std::vector<std::pair<std::uint64_t, std::string>> settled;
    // The due names are copied out first, as the loop below erases from files_. The map runs by
    // name, so the sort restores the order of first sight.
    for (auto& [name, file] : files_)
        if (!file.ready && now - file.stableSince >= settle_) settled.emplace_back(file.order, name);
    std::sort(settled.begin(), settled.end());
    for (const auto& [order, name] : settled) {
        File& file = files_.at(name);
        const std::optional<FileStamp> stamp = look_(name);
        if (!stamp) {
            files_.erase(name);
        } else if (stamp != file.stamp) {
            file.stamp = stamp;  // still being written: settles again
            file.stableSince = now;
        } else {
            file.ready = true;
            ready_.push_back(name);
        }
    }
}

std::optional<std::string> WatchQueue::Next(Clock::time_point now) {
    if (const auto due = NextSettle(); due && *due <= now) Promote(now);
    // What was there at the start goes first, even when a later file counts sooner.
    std::erase_if(ready_, [this](const std::string& name) {
        const auto found = files_.find(name);
        return found == files_.end() || !found->second.ready;
    });
    const auto early = [this](const std::string& name) { return files_.at(name).early; };
    auto at = std::find_if(ready_.begin(), ready_.end(), early);
    if (at == ready_.end()) {
        // None of the ready names is early here, so an early entry is one still settling, and
        // later files wait for it. If "a.edl" was there at the start and is still growing, a
        // "b.edl" moved in complete is held until "a.edl" settles or goes.
        const bool earlySettling = std::any_of(files_.begin(), files_.end(),
                                               [](const auto& entry) { return entry.second.early; });
        if (earlySettling || ready_.empty()) return std::nullopt;
        at = ready_.begin();
    }
    std::string name = *at;
    ready_.erase(at);
    // With the entry gone, later news of the same name makes a new file with a new place in the
    // order.
    files_.erase(name);
    return name;
}

// Files already counted are left out, so an empty result does not mean an empty queue.
std::optional<WatchQueue::Clock::time_point> WatchQueue::NextSettle() const {
    std::optional<Clock::time_point> earliest;
    for (const auto& [name, file] : files_)
        if (!file.ready && (!earliest || file.stableSince + settle_ < *earliest)) earliest = file.stableSince + settle_;
    return earliest;
}

std::vector<std::string> WatchQueue::Names() const {
    std::vector<std::string> names;
    for (const auto& [name, file] : files_) names.push_back(name);
    return names;
}

}  // namespace pv
