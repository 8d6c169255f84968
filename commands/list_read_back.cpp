/*
 * Fetches the list that the Parvane holds, compares it with the lines it acknowledged and can
 * write a list to a new file. ReadBackList gathers the lines in memory, and ReportDifferences
 * matches such a list against the run's verdicts, reporting each difference by file and line.
 * Messages go out through the CommandFrontEnd, except that WriteNewListFile hands its reason back
 * to the caller.
 */
#include "commands/list_read_back.h"


#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "platform/dos/output_file.h"
#include "platform/dos/text_file.h"
#include "platform/serial/wire_text.h"
#include "vedoze/list_compare.h"
#include "vedoze/upload.h"

namespace pv {

namespace fs = std::filesystem;

// Gives the list only when the transfer ended with UploadEnd::Eot; a partial list is not returned
// for the other endings. Those are reported here, except a stop caused by the user's own
// interrupt, which returns nullopt without a word.
std::optional<std::vector<std::string>> ReadBackList(ProgramState& state, CommandFrontEnd& frontEnd,
                                                     const InterruptWatch& interrupts) {
    std::vector<std::string> list;
    std::size_t bytes = 0;
    bool tooMuch = false;
    const auto intoMemory = [&](const std::vector<std::string>& lines) -> std::size_t {
        // Each line counts 2 bytes more for its line end, so 10 characters count as 12. The total
        // is checked before the lines are stored, which keeps list within the limit.
        for (const std::string& line : lines) bytes += line.size() + 2;
        if (bytes > ReadBackLimitBytes) {
            tooMuch = true;
            return 0;
        }
        list.insert(list.end(), lines.begin(), lines.end());
        return lines.size();
    };
    frontEnd.BeginFetch("the Parvane's list");
    const UploadEnd end = ReceiveList(state, intoMemory, ReadBackTimeoutSeconds);
    if (end == UploadEnd::Eot) return list;
    // Tested ahead of the other endings, because it was the sink above that refused the lines and
    // the user should be told of the size. The shift by 20 turns bytes into MB: 8388608 would read
    // as 8.
    if (tooMuch)
        frontEnd.Say("the Parvane's list is more than " + std::to_string(ReadBackLimitBytes >> 20) +
                         " MB: not read back",
                     ExitStatus::Failed);
    else if (end == UploadEnd::Silent)
        frontEnd.ReportNoAnswer("its list did not come back (nothing for 10 s)");
    else if (end == UploadEnd::Stopped && !interrupts.Interrupted())
        frontEnd.Say("the read-back of the Parvane's list was stopped", ExitStatus::Failed);
    else if (end == UploadEnd::Failed)
        frontEnd.Say("the Parvane's list could not be read back whole", ExitStatus::Failed);
    return std::nullopt;
}

bool ReportDifferences(const LineVerdicts& verdicts, const std::vector<std::string>& list, bool wholeList,
                       CommandFrontEnd& frontEnd) {
    const std::vector<JudgedLine> sent = verdicts.AcknowledgedLines();
    std::vector<std::string_view> first;
    first.reserve(sent.size());
    for (const JudgedLine& line : sent) first.push_back(line.text);
    // The views borrow their text, so sent and list must stay unchanged while the comparison is in
    // use.
    const std::vector<std::string_view> second(list.begin(), list.end());
    // A whole list must match line for line; otherwise the lines sent are looked for at the end of
    // what the Parvane holds, and older lines may stand before them.
    const auto edits = CompareLines(first, second, wholeList ? Holding::Exactly : Holding::AtItsEnd);
    if (!edits) {
        frontEnd.Say("the Parvane's list differs from the " + CountOfLines(sent.size()) +
                         " acknowledged in more places than can be told; pvzade diff shows them",
                     ExitStatus::Failed);
        return false;
    }
    // Takes an index into sent, not a line number of the file: it gives the name and line where
    // that text came from, such as "reel.edl:12".
    const auto where = [&](std::size_t index) {
        const JudgedLine& line = sent[index];
        return verdicts.Files()[line.file] + ":" + std::to_string(line.fileLine);
    };
    bool same = true;
    // A line in flight when the line went away may be on the Parvane from
    // then too, right before the copy sent again. Between two lines of the
    // run the comparison finds it; before the run's first line it would pass
    // for a line of the old list, so it is looked for there.
    if (!wholeList && !first.empty()) {
        for (const std::size_t index : verdicts.InFlightAtLoss()) {
            if (index != 0) continue;
            for (const LineEdit& edit : *edits) {
                // Only the first match matters. If A, B were sent and the Parvane holds X, A, A,
                // B, then A matches at index 2 and the line at index 1 is A too, so it was stored
                // twice.
                if (edit.kind != LineEdit::Same) continue;
                if (edit.first == 0 && edit.second > 0 && second[edit.second - 1] == first[0]) {
                    frontEnd.Say("the Parvane holds 1 line more before " + where(0) +
                                     ": the line in flight when the line went away, stored twice",
                                 ExitStatus::Failed);
                    same = false;
                }
                break;
            }
        }
    }
    std::size_t sentBefore = 0;  // lines of `first` passed so far
    std::size_t i = 0;
    while (i < edits->size()) {
        if ((*edits)[i].kind == LineEdit::Same) {
            ++sentBefore;
            ++i;
            continue;
        }
        // A run of differences between two lines that match.
        std::vector<std::size_t> missing;
        std::vector<std::size_t> extra;
        for (; i < edits->size() && (*edits)[i].kind != LineEdit::Same; ++i) {
            if ((*edits)[i].kind == LineEdit::OnlyInFirst) missing.push_back((*edits)[i].first);
            else extra.push_back((*edits)[i].second);
        }
        same = false;
        // Missing and extra lines are paired in order. Three missing against two extra give two
        // lines told as replaced and one as not on the Parvane.
        const std::size_t paired = std::min(missing.size(), extra.size());
        for (std::size_t k = 0; k < paired; ++k)
            frontEnd.Say(where(missing[k]) + ": the Parvane holds " + WireQuoted(list[extra[k]]) + " in its place",
                         ExitStatus::Failed);
        for (std::size_t k = paired; k < missing.size(); ++k)
            frontEnd.Say(where(missing[k]) + ": not on the Parvane", ExitStatus::Failed);
        const std::size_t more = extra.size() - paired;
        if (more > 0) {
            // Counts the sent lines up to the end of this run, so after - 1 is the last of them.
            // With 4 matched before, 1 missing and 3 extra, after is 5 and the 2 lines left over
            // are told as following the fifth line sent.
            const std::size_t after = sentBefore + missing.size();
            const std::string lines = more == 1 ? "1 line" : std::to_string(more) + " lines";
            frontEnd.Say(after > 0 ? "the Parvane holds " + lines + " more after " + where(after - 1)
                                   : "the Parvane holds " + lines + " more before " + where(0),
                         ExitStatus::Failed);
        }
        // Missing lines were sent too, so they count for the position of the next run; extra ones
        // do not.
        sentBefore += missing.size();
    }
    return same;
}

// Uses local time to the second, so two calls within one second give the same name and
// WriteNewListFile then refuses the second file. The result has 26 characters for a four-digit
// year, well within the buffer.
std::string DefaultKeepName() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "parvane-%Y%m%d-%H%M%S.pv", &local);
    return name;
}

// Every line gets a CR LF, the last included: "A" and "B" become 6 bytes, and an empty list an
// empty file. why is set only when false is returned.
bool WriteNewListFile(const std::string& path, const std::vector<std::string>& lines, std::string& why) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    // Complete or not there at all, and never over a file that is there.
    const int error = WriteWholeFile(fs::absolute(path), text, false);
    if (error == 0) return true;
    why = error == EEXIST ? "a file of that name is there already" : std::strerror(error);
    return false;
}

}  // namespace pv
