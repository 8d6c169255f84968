/*
 * Keeps the verdicts of a run in one growing sequence, in which the current file is the tail from
 * fileStart_ on. BeginFile moves that start, and a rerun cuts the tail back to its leading
 * acknowledged lines, which PassOver then counts off. Line counts are worked out afresh from the
 * stored verdicts; the ACK total is kept apart from them.
 */
#include "vedoze/line_verdicts.h"

namespace pv {

void LineVerdicts::BeginFile(const std::string& shownName) {
    files_.push_back(shownName);
    fileStart_ = lines_.size();
    passOver_ = 0;
    passedOver_ = 0;
    acks_ = 0;
    slowestAnswer_ = 0;
}

void LineVerdicts::RerunFile() {
    const std::size_t lead = AcknowledgedLead();
    // The line after the lead has to be noted before the resize drops its record. With
    // acknowledged, acknowledged, lost, the third is noted, two stay, and the next two PassOver
    // calls return true.
    if (fileStart_ + lead < lines_.size())
        inFlight_.emplace_back(lines_[fileStart_ + lead].file, lines_[fileStart_ + lead].fileLine);
    lines_.resize(fileStart_ + lead);
    passOver_ = lead;
    passedOver_ = 0;
    // The lines kept had their acknowledgement each; what else came before
    // the line went away is no longer judged.
    acks_ = lead;
}

bool LineVerdicts::PassOver() {
    if (passedOver_ >= passOver_) return false;
    ++passedOver_;
    return true;
}

void LineVerdicts::Record(std::size_t fileLine, const std::string& text, LineVerdict verdict) {
    lines_.push_back({files_.empty() ? 0 : files_.size() - 1, fileLine, text, verdict});
}

std::size_t LineVerdicts::FileLinesSent() const { return lines_.size() - fileStart_; }

std::size_t LineVerdicts::FileAcknowledged() const {
    std::size_t count = 0;
    for (std::size_t i = fileStart_; i < lines_.size(); ++i)
        if (lines_[i].verdict == LineVerdict::Acknowledged) ++count;
    return count;
}

std::size_t LineVerdicts::ExtraAcknowledgements() const {
    const std::size_t sent = FileLinesSent();
    // The counts are unsigned, so a shortfall must not be subtracted: for 5 lines, 3 ACKs give 0
    // and 7 give 2.
    return acks_ > sent ? acks_ - sent : 0;
}

std::size_t LineVerdicts::AcknowledgedLead() const {
    std::size_t lead = 0;
    while (fileStart_ + lead < lines_.size() && lines_[fileStart_ + lead].verdict == LineVerdict::Acknowledged) ++lead;
    return lead;
}

std::vector<JudgedLine> LineVerdicts::AcknowledgedLines() const {
    std::vector<JudgedLine> acknowledged;
    for (const JudgedLine& line : lines_)
        if (line.verdict == LineVerdict::Acknowledged) acknowledged.push_back(line);
    return acknowledged;
}

std::vector<std::size_t> LineVerdicts::InFlightAtLoss() const {
    std::vector<std::size_t> indices;
    std::size_t index = 0;
    for (const JudgedLine& line : lines_) {
        if (line.verdict != LineVerdict::Acknowledged) continue;
        for (const auto& [file, fileLine] : inFlight_)
            if (line.file == file && line.fileLine == fileLine) indices.push_back(index);
        // Steps for acknowledged lines only, which keeps it equal to the position in
        // AcknowledgedLines().
        ++index;
    }
    return indices;
}

std::string LineVerdicts::ExtraAcksText(std::size_t extra) {
    return "the Parvane acknowledged " + std::to_string(extra) + (extra == 1 ? " time" : " times") +
           " more than lines were sent";
}

}  // namespace pv
