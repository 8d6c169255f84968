/*
 * Sets up a run's colour, port name and floppy drive, shows them in a centred box and waits for a
 * key. Defaults come first, then the command tail overrides them, and only then is the text built,
 * so the box shows the values in effect. Results go back through the reference parameters, with
 * cancel telling the caller whether to go on.
 */
#include "veziv1/title_box.h"

#include <algorithm>

#include "platform/error_trap.h"
#include "platform/process/external_programs.h"
#include "platform/platform_services.h"
#include "veziv1/screen.h"

namespace pv {

namespace {

// The options are plain substrings of the upper-cased tail, tested in this
// order so that a later one overrides an earlier one.
const char* const Options[] = {"BW", "COM2", "COM1", "B:", "A:"};

bool Holds(const std::string& tail, const char* option) { return tail.find(option) != std::string::npos; }

void ApplyOptions(const std::string& tail, std::int16_t& colour, std::string& portName, std::string& floppyDrive) {
    // These tests are separate from the Options table, so a new option has to be added in both
    // places. Values without a matching option stay as they were.
    auto has = [&](const char* option) { return Holds(tail, option); };
    if (has("BW")) colour = 0;
    if (has("COM2")) portName = "com2:";
    if (has("COM1")) portName = "com1:";
    if (has("B:")) floppyDrive = "B:";
    if (has("A:")) floppyDrive = "A:";
}

}  // namespace

bool HoldsTitleBoxOption(const std::string& upperCased) {
    return std::any_of(std::begin(Options), std::end(Options), [&](const char* option) { return Holds(upperCased, option); });
}

void ShowTitleBox(const std::string& programName, const std::string& versionText, const std::string& subtitle,
                  std::int16_t& colour, std::string& portName, std::string& floppyDrive,
                  const std::string& helpFile, CancelFlag& cancel) {
    cancel = 0;
    KitStep([] { CloseFile(); });
    // Colour restarts at 1 on each call, while a port or drive the caller already holds is kept
    // unless an option replaces it.
    colour = 1;
    if (portName.empty()) portName = "com1:";
    if (floppyDrive.empty()) floppyDrive = "A:";
    ApplyOptions(CommandTail(), colour, portName, floppyDrive);
    std::string information = "Use '" + portName + "' and '" + floppyDrive + "'";

    SetBackgroundColour(colour);
    SetColours(7, colour);
    ClearTextWindow();

    const std::size_t widest =
        std::max({std::size_t{18}, programName.size(), versionText.size(), subtitle.size(), information.size()});
    // An even sum halves exactly, keeping the box symmetric about column 40. With widest 20, 25
    // becomes 26, half is 13, and the columns are 27 and 53.
    int sum = static_cast<int>(widest) + 5;
    if (sum % 2 != 0) ++sum;
    const int half = sum / 2;
    DrawBox(8, 40 - half, subtitle.empty() ? 13 : 14, 40 + half, 2, BoxAttribute);

    std::string line = "DU Dozorevadir";
    CentredText(line, 9);
    line = programName;
    CentredText(line, 10);
    line = versionText;
    CentredText(line, 11);
    if (!subtitle.empty()) {
        line = subtitle;
        CentredText(line, 12);
    }
    CentredText(information, subtitle.empty() ? 12 : 13);
    std::string message;
    PromptBar(message, 0);

    for (;;) {
        KeyCode key = 0;
        std::string keyText;
        WaitKey(key, keyText);
        if (key == Keys::Esc || key == Keys::F10) {
            cancel = -1;
            break;
        }
        // Both help keys return to waiting with cancel still 0; any key not tested here leaves the
        // loop and goes on.
        if (key == Keys::F1) {
            KitStep([&] { RunShellCommand(ExternalPrograms::TitleBoxHelpViewer(helpFile)); });
            continue;
        }
        if (key == Keys::ShiftF1) {
            KitStep([&] { RunShellCommand(ExternalPrograms::TitleBoxHelpEditor(helpFile)); });
            continue;
        }
        break;
    }
    if (cancel == -1) {
        SetColours(7, 0);
        ClearTextWindow();
    }
}

}  // namespace pv
