// What the Parvane answered to each list line of a run: one verdict a line,
// decided by the acknowledgement wait and nowhere else. Every count, summary,
// resume point and read-back comparison is taken from here.
//
// An acknowledgement is only a byte 6: it carries no line number, so a
// doubled or stray ACK can stand for a line the Parvane never stored. The
// verdicts cannot see that; what they can see is a run that got more
// acknowledgements than it sent lines, and that they count.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace pv {

enum class LineVerdict { Acknowledged, TimedOut, LineLost };

struct JudgedLine {
    std::size_t file = 0;      // index into Files()
    std::size_t fileLine = 0;  // the line of the file it was built from, from 1
    std::string text;          // the list line, without 177 and CR LF
    LineVerdict verdict = LineVerdict::TimedOut;
};

class LineVerdicts {
public:
    // A file of the run begins: its name as reports show it.
    void BeginFile(const std::string& shownName);
    // The same file goes again from its top (the line came back): the list
    // lines that led its verdicts acknowledged are passed over without going
    // out; everything after them is judged again.
    void RerunFile();
    // True when the next list line of the file is one a rerun passes over:
    // it stays acknowledged and is not sent.
    bool PassOver();

    void Record(std::size_t fileLine, const std::string& text, LineVerdict verdict);
    // ACK bytes seen while this file's lines were on the line, one for each
    // line acknowledged included; a stray one before the file's first line
    // belongs to whatever went before and is not counted.
    void AcksSeen(std::size_t count) { acks_ += count; }

    // Of the current file: the list lines judged (passed-over ones too), how
    // many of them were acknowledged, and the acknowledgements beyond one a
    // line sent.
    std::size_t FileLinesSent() const;
    std::size_t FileAcknowledged() const;
    std::size_t ExtraAcknowledgements() const;
    // The list lines of the current file led by acknowledged verdicts: a rerun
    // starts after them.
    std::size_t AcknowledgedLead() const;

    const std::vector<std::string>& Files() const { return files_; }
    const std::vector<JudgedLine>& Lines() const { return lines_; }
    // The acknowledged lines of the whole run, in order: what the Parvane
    // should have added to its list.
    std::vector<JudgedLine> AcknowledgedLines() const;
    // The lines that were in flight when the line went away, as indices
    // into AcknowledgedLines(): each may be on the Parvane once more, just
    // before its acknowledged copy.
    std::vector<std::size_t> InFlightAtLoss() const;
    // Whether any line has gone out since the file began (the line is in use).
    bool FileBegun() const { return FileLinesSent() > 0; }

    // The Parvane's own count of it, for a message: "the Parvane
    // acknowledged 3 times more than lines were sent".
    static std::string ExtraAcksText(std::size_t extra);

    // When the last acknowledgement wait ended (the line's own clock, not the time of day).
    std::chrono::steady_clock::time_point lastAnswer{};
    // How long the wait of a list line of the current file took, from its
    // send to its end (an acknowledgement, a time-out or a loss); the
    // longest of them is the Parvane's pace for the listen after the file.
    // Seconds, by the clock of the wait.
    void AnswerTook(double seconds) {
        if (seconds > slowestAnswer_) slowestAnswer_ = seconds;
    }
    double SlowestAnswer() const { return slowestAnswer_; }

private:
    std::vector<std::string> files_;
    std::vector<JudgedLine> lines_;
    std::vector<std::pair<std::size_t, std::size_t>> inFlight_;  // (file, fileLine) of each line in flight at a loss
    std::size_t fileStart_ = 0;  // index in lines_ of the current file's first line
    std::size_t passOver_ = 0;   // a rerun's lines still to pass over
    std::size_t passedOver_ = 0;
    std::size_t acks_ = 0;       // of the current file's run (reset by a rerun)
    double slowestAnswer_ = 0;  // seconds, of the current file
};

}  // namespace pv
