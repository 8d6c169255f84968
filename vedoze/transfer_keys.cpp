#include "vedoze/transfer_keys.h"

#include <vector>

#include "platform/error_trap.h"
#include "vedoze/device_link.h"
#include "vedoze/downloads.h"
#include "vedoze/upload.h"
#include "veziv1/dialogs.h"
#include "veziv1/pick_lists.h"

namespace pv {

namespace {

// Asks whether to fetch the Parvane's list first. Esc or F10 ends the
// action; otherwise the upload runs on yes, and the action follows whatever
// the answer and however the upload ended.
KeyAction OfferUploadThen(std::string question, void (*action)(ProgramState&)) {
    return [question = std::move(question), action](ProgramState& state) {
        std::string asked = question;
        std::string defaultAnswer = "Y";
        std::int16_t answer = 0;
        // The question writes the flag only on Esc and F10.
        state.cancelFlag = 0;
        AskYesNo(asked, defaultAnswer, answer, state.cancelFlag);
        if (state.cancelFlag == -1) return;
        if (answer == 0) MainStep([&] { UploadList(state); });
        MainStep([&] { action(state); });
    };
}

void RunAlone(ProgramState& state, void (*action)(ProgramState&)) {
    MainStep([&] { action(state); });
}

void DeleteAll(ProgramState& state) { SendCommand(state, CmdDeleteAll); }

}  // namespace

void SelectStandard(ProgramState& state) {
    const std::vector<std::string> entries(state.standards.begin(), state.standards.end());
    std::string title = "Select Standard";
    int choice = state.standardChoice;
    MainStep([&] { PickFromList(entries, static_cast<int>(entries.size()), 4, title, choice); });
    state.standardChoice = static_cast<std::int16_t>(choice);
    MainStep([&] { SendStandard(state, state.standardChoice); });
}

void AddTransferRows(KeyDispatchTable& table) {
    table.AddRow(Keys::F2, OfferUploadThen("Get current file from Parvane", DownloadEdl));
    table.AddRow(Keys::F3, [](ProgramState& state) { RunAlone(state, DownloadList); });
    table.AddRow(Keys::ShiftF3, [](ProgramState& state) { RunAlone(state, UploadList); });
    table.AddRow(Keys::F4, OfferUploadThen("Get current file from Parvane", DownloadTimecodeText));
    table.AddRow(Keys::F7, OfferUploadThen("Get current list from Parvane before DELETE", DeleteAll));
    table.AddRow(Keys::ShiftF9, [](ProgramState& state) { SelectStandard(state); });
}

}  // namespace pv
