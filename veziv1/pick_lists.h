// Scrolling pick lists in a framed box in the middle of the screen: the list
// itself, the short fixed list, the directory choice and the file choice.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/dos/file_helpers.h"
#include "veziv1/dialogs.h"

namespace pv {

// Gives the key that ended it: a character code, or minus the scan code.
// The selection (1-based) is a full int: a list may hold more entries than
// a 16-bit number can count, and the entry highlighted is the one returned.
int PickList(std::span<const std::string> entries, int count, int rows, int top, int left,
             std::uint8_t normalAttribute, std::uint8_t highlightAttribute, int& selection);

// No cancellation: however it ends, selection holds the highlighted entry (1-based).
void PickFromList(std::span<const std::string> entries, int count, int width, std::string& title,
                  int& selection);

// The key loop of the directory and the file list over entries 1 to last of
// a name table, in columns 35 to 46 from row top: the keys of PickList, "+"
// and "-", and the letter jump. Returns with the highlighted entry in
// selection; cancel is -1 after Esc or F10, else as it was.
void PickName(const NameTable& table, int rows, int top, int& selection, CancelFlag& cancel);

void SelectDirectory(std::string& title, std::string& directoryName, std::int16_t& offerParent,
                     std::int16_t offerCurrent, CancelFlag& cancel);

enum NewEntryKind : std::int16_t { NoNewEntry = 0, NewFileEntry = 1, PatternEntry = 2 };

// fileName in: the entry to start on; out: the chosen name as stored (padded to 12).
void SelectFileName(std::string& directory, std::string& title, std::string& fileName,
                    const std::string& extension, std::int16_t newEntryKind, std::int16_t keepScreen,
                    CancelFlag& cancel);

}  // namespace pv
