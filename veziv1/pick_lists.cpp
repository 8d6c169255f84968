/*
 * Lets the operator choose an entry from a scrolling list, and builds the directory and file
 * choices on top of that. PickList draws the rows and handles the movement keys; any other key
 * goes back to its caller, which acts on it and calls again with the same selection. PickName is
 * that caller for name tables, adding the letter jump and the cancel flag. SelectDirectory and
 * SelectFileName fill and sort a table, write their extra entries over its blank ones, run
 * PickName and then act on the result. Selections count from 1 throughout.
 */
#include "veziv1/pick_lists.h"

#include <algorithm>
#include <span>

#include "platform/error_trap.h"
#include "platform/platform_services.h"
#include "veziv1/name_entry.h"
#include "veziv1/screen.h"

namespace pv {

namespace {

// Twenty rows start on row 3, so the frame takes rows 2 and 23 and fits between the title bar on
// row 1 and the bars on rows 24 and 25.
constexpr int MaxVisibleRows = 20;
constexpr int NameWidth = 12;
// The directory and file lists stand in columns 35 to 46 inside a frame
// from column 34 to 47.
constexpr int NameListLeft = 35;
constexpr int NameBoxLeft = 34;
constexpr int NameBoxRight = 47;

// The three added entries are exactly NameWidth characters long. Places are compared by number,
// not by these texts.
const std::string CurrentDirEntry = " Current Dir";
const std::string ParentEntry = "..          ";
const std::string MakeDirEntry = " Mk New Dir ";

// Cuts as well as pads: a text of more than 12 characters loses its end.
std::string PaddedName(std::string text) {
    text.resize(NameWidth, ' ');
    return text;
}

int VisibleRows(int total) { return std::min(total, MaxVisibleRows); }

// The top row of the entries: 13 - rows / 2 as a whole, rounded half to
// even, so that one row stands on row 12 and twenty rows on rows 3 to 22.
int ListTop(int rows) { return RoundHalfEven(13.0 - static_cast<double>(rows) / 2.0); }

struct CursorPosition {
    int row;
    int column;
};
CursorPosition RememberCursor() { return {CursorRow(), CursorColumn()}; }
void ReturnCursor(const CursorPosition& position) { SetCursor(position.row, position.column); }

// The first highlight: the entry holding the given name, else entry 1.
int FirstHighlight(const NameTable& table, const std::string& chosen) {
    if (chosen.empty()) return 1;
    const int position = FindInNames(table, 0, table.LastIndex(), chosen);
    // Position 0 is the search pattern itself, which the list does not show.
    return position > 0 ? position : 1;
}

// Sorted by byte value, the blank entries (one for each entry the list
// adds) come to the top.
NameTable Sorted(NameTable table) {
    // Sorting starts at 1 so that the search pattern stays at index 0.
    SortNames(table, 1, table.LastIndex(), false);
    return table;
}

}  // namespace

void PickName(const NameTable& table, int rows, int top, int& selection, CancelFlag& cancel) {
    const int total = table.LastIndex();
    // Dropping index 0 makes PickList's 1-based selection equal to the table index, while a direct
    // look into this span needs selection - 1.
    const auto entries = std::span<const std::string>(table.entries).subspan(1);
    int previousKey = 0;
    for (;;) {
        int key = PickList(entries, total, rows, top, NameListLeft, BoxAttribute, HighlightAttribute, selection);
        // Letters count alike in either case.
        if (key > 'Z') key -= 32;
        if (key == Keys::Esc || key == ListExit(Scan::F10)) {
            cancel = -1;
            return;
        }
        if (key == ListExit(Scan::F9) || key == Keys::Enter) return;
        if (key == '+') {
            // Stepping here moves only the number; the next PickList call builds its window anew
            // around it.
            if (selection != total) ++selection;
        } else if (key == '-') {
            // May reach 0 from entry 1; PickList clamps that back to 1 on the next call.
            if (selection != 0) --selection;
        } else if (key >= 'A' && key <= 'Z') {
            // A repeated letter walks through the entries that begin with it,
            // then back to the first of them.
            bool done = false;
            if (previousKey == key && selection != total) {
                ++selection;
                const std::string& entry = entries[static_cast<std::size_t>(selection) - 1];
                done = !entry.empty() && static_cast<unsigned char>(entry[0]) == key;
            }
            // Searches from the top for the first entry whose first byte is the letter or greater.
            // With ALPHA, BETA1, BETA2, DELTA, pressing B goes to 2, B again to 3, and a third B
            // finds DELTA at 4 and returns to 2. C has no entry and lands on DELTA. Added entries
            // begin with a blank or a dot, both below 'A', so they are passed over.
            if (!done) {
                for (int index = 1; index <= total; ++index) {
                    const std::string& entry = entries[static_cast<std::size_t>(index) - 1];
                    if (!entry.empty() && static_cast<unsigned char>(entry[0]) >= key) {
                        selection = index;
                        break;
                    }
                }
            }
        }
        // Remembered after other keys too, so B, +, B counts as a fresh search and not as a
        // repeat.
        previousKey = key;
    }
}

// Keeps a window of rows entries, first to last, with current inside it. The selection is written
// back only on leaving, and the screen is redrawn before each key is read.
int PickList(std::span<const std::string> entries, int count, int rows, int top, int left,
             std::uint8_t normalAttribute, std::uint8_t highlightAttribute, int& selection) {
    count = std::min(count, static_cast<int>(entries.size()));
    if (count < 1) {
        // Nothing to choose from: the list is left at once, as with Esc.
        selection = 0;
        return Keys::Esc;
    }
    // After this 1 <= rows <= count holds, which keeps the window arithmetic below within the
    // entries.
    rows = std::clamp(rows, 1, count);
    int current = std::clamp(selection, 1, count);

    // Every row is drawn as wide as the widest entry, so that a shorter
    // entry scrolled onto a row leaves nothing of the longer one behind.
    std::size_t width = 0;
    for (int index = 0; index < count; ++index)
        width = std::max(width, entries[static_cast<std::size_t>(index)].size());

    // The window opens with the selected entry on its top row, or higher up in the list when too
    // few entries follow. With 30 entries, 20 rows and entry 15, last is 30 and first is 11.
    int last = std::min(current + rows - 1, count);
    int first = last - rows + 1;

    auto draw = [&] {
        for (int index = first; index <= last; ++index) {
            std::string text = entries[static_cast<std::size_t>(index) - 1];
            text.resize(width, ' ');
            PutCellText(top + index - first, left, text, index == current ? highlightAttribute : normalAttribute);
        }
    };
    auto moveWindowBy = [&](int delta) {
        first += delta;
        last += delta;
    };

    for (;;) {
        draw();
        const KeyPress press = WaitKeyPress();
        // A key with a character ends the list, leaving its meaning to the caller; only keys
        // without one are looked up by scan code.
        if (press.character != 0) {
            selection = current;
            return press.character;
        }
        switch (press.scanCode) {
            case Scan::Down:
                if (current < count) {
                    ++current;
                    if (current > last) moveWindowBy(1);
                }
                break;
            case Scan::Up:
                if (current > 1) {
                    --current;
                    if (current < first) moveWindowBy(-1);
                }
                break;
            case Scan::Home:
                current = 1;
                first = 1;
                last = rows;
                break;
            case Scan::End:
                current = count;
                last = count;
                first = count - rows + 1;
                break;
            case Scan::PgUp: {
                // The highlight and the window move by the same step, so the highlight keeps its
                // screen row. With 20 rows and first at 5, the step is 4 and first becomes 1; at
                // the top the step is 0.
                const int step = first > rows ? rows : first - 1;
                current -= step;
                moveWindowBy(-step);
                break;
            }
            case Scan::PgDn: {
                // With 50 entries, 20 rows and last at 20, the first press moves by 20 and the
                // second by the remaining 10.
                const int step = count - last >= rows ? rows : count - last;
                current += step;
                moveWindowBy(step);
                break;
            }
            default:
                selection = current;
                return ListExit(press.scanCode);
        }
    }
}

void PickFromList(std::span<const std::string> entries, int count, int width, std::string& title,
                  int& selection) {
    PromptBar(title, 0);
    count = std::min(count, static_cast<int>(entries.size()));
    const int rows = std::min(count, MaxVisibleRows);
    const int top = ListTop(rows);
    // A width of 20 gives column 30, with the frame in columns 28 and 51 and one free column on
    // either side. PickList draws as wide as the longest entry, so width must not be smaller than
    // that or the text runs into the frame.
    const int left = RoundHalfEven(40.0 - static_cast<double>(width) / 2.0);
    DrawBox(top - 1, left - 2, top + rows, left + width + 1, 2, BoxAttribute);
    for (;;) {
        const int key = PickList(entries, count, rows, top, left, BoxAttribute, HighlightAttribute, selection);
        if (key == Keys::Enter || key == Keys::Esc || key == ListExit(Scan::F9) || key == ListExit(Scan::F10)) return;
        if (key == '+') {
            if (selection != rows) ++selection;
        } else if (key == '-') {
            if (selection != 0) --selection;
        }
    }
}

void SelectDirectory(std::string& title, std::string& directoryName, std::int16_t& offerParent,
                     std::int16_t offerCurrent, CancelFlag& cancel) {
    std::string chosen = TrimBlanks(directoryName);
    const CursorPosition cursor = RememberCursor();
    cancel = 0;
    if (title.empty()) title = "Select Directory";

    ScreenSnapshot snapshot;
    SaveScreen(snapshot);
    ClearScreen();
    const std::string here = CurrentDirectory("");
    TitleBar(here);

    // The root has no parent to offer. The flag belongs to the caller, who sees it cleared.
    if (here == "\\") offerParent = 0;
    // Must equal the number of entries written below, since each of them replaces one blank entry;
    // the new-directory entry is always there.
    const int added = 1 + (offerParent != 0 ? 1 : 0) + (offerCurrent != 0 ? 1 : 0);

    PromptBar(title, 0);

    // Sorted before the added entries are written: sorting afterwards could move them away from
    // the places remembered here.
    NameTable table = Sorted(DirectoryNameTable("*.*", added));
    const int total = table.LastIndex();
    int place = 1;
    // Stays 0 when the current directory is not offered, and so matches no selection.
    int currentPlace = 0;
    if (offerCurrent != 0) {
        currentPlace = place;
        table.entries[static_cast<std::size_t>(place++)] = CurrentDirEntry;
    }
    if (offerParent != 0) table.entries[static_cast<std::size_t>(place++)] = ParentEntry;
    const int makePlace = place;
    table.entries[static_cast<std::size_t>(place)] = MakeDirEntry;

    int selection = FirstHighlight(table, chosen);
    const int rows = VisibleRows(total);
    const int top = ListTop(rows);
    DrawBox(top - 1, NameBoxLeft, top + rows, NameBoxRight, 2, BoxAttribute);

    PickName(table, rows, top, selection, cancel);

    chosen = TrimBlanks(table.entries[static_cast<std::size_t>(selection)]);
    // The caller's screen is back before a new name is asked for, so that prompt appears over it
    // and not over the list.
    RestoreScreen(snapshot);
    ReturnCursor(cursor);

    if (cancel == -1) return;
    if (selection == makePlace) {
        chosen = "";
        std::int16_t ask = -1;
        // A non-zero ask makes EnterDirectoryName prompt at once, and its status comes back to the
        // caller as cancel.
        EnterDirectoryName(chosen, ask, cancel);
    } else if (selection != currentPlace) {
        KitStep([&] { ChangeDirectory(chosen); });
    }
    directoryName = chosen;
}

// Lists the files that match the directory and extension and gives back the chosen one. The file
// name is changed only when cancel is not -1 at the end; an empty title or directory is filled in
// for the caller as well.
void SelectFileName(std::string& directory, std::string& title, std::string& fileName,
                    const std::string& extension, std::int16_t newEntryKind, std::int16_t keepScreen,
                    CancelFlag& cancel) {
    std::string chosen = TrimBlanks(fileName);
    cancel = 0;
    if (title.empty()) title = "Select file name";
    ScreenSnapshot snapshot;
    CursorPosition cursor{1, 1};
    if (keepScreen != 0) {
        cursor = RememberCursor();
        SaveScreen(snapshot);
    }

    ClearScreen();
    TitleBar(CurrentDirectory(""));
    if (directory.empty()) directory = CurrentDirectory("");

    // At the root the directory already ends with its backslash.
    const std::string separator = (!directory.empty() && directory.back() == '\\') ? "" : "\\";
    // The directory "\WORK" with ".edl" gives "\WORK\*.edl", the root gives "\*.edl", and an empty
    // extension gives "*.*".
    const std::string pattern = directory + separator + (extension.empty() ? "*.*" : "*" + extension);

    const int added = newEntryKind != NoNewEntry ? 1 : 0;
    NameTable table = FileNameTable(pattern, added);

    // Index 0 holds the pattern, so a last index of 0 means that there is no entry to show.
    if (table.LastIndex() == 0) {
        cancel = -1;
        CancelFlag ignored = 0;
        MessageBox("No Suitable Files Found :" + pattern, ignored);
    } else {
        PromptBar(title, 0);
        table = Sorted(std::move(table));
        const int total = table.LastIndex();
        // The blank entry has been sorted to place 1, and the added text takes it over.
        if (newEntryKind == NewFileEntry) table.entries[1] = PaddedName(" New File");
        if (newEntryKind == PatternEntry) table.entries[1] = PaddedName("*" + extension);

        int selection = FirstHighlight(table, chosen);
        const int rows = VisibleRows(total);
        const int top = ListTop(rows);
        DrawBox(top - 1, NameBoxLeft, top + rows, NameBoxRight, 2, BoxAttribute);

        // The end of the pattern labels the top border: with ten characters
        // the label fills the border above the names.
        const std::string tail = pattern.size() > 10 ? pattern.substr(pattern.size() - 10) : pattern;
        if (!tail.empty()) {
            // The label is two characters longer than the tail. Ten characters start at column 35
            // and fill up to 46; five start at 35 + 6 / 2 = 38 and end at 44.
            SetCursor(top - 1, NameListLeft + (NameWidth - static_cast<int>(tail.size()) - 1) / 2);
            NormalColours();
            PutLine("\xB5" + tail + "\xC6");
        }

        PickName(table, rows, top, selection, cancel);

        if (cancel != -1) {
            chosen = table.entries[static_cast<std::size_t>(selection)];
            if (newEntryKind == NewFileEntry && selection == 1) {
                // Typing starts from the caller's original name, not from the text of the list
                // entry.
                chosen = fileName;
                std::string prompt;
                EnterFileName(chosen, prompt, "", 0, cancel);
            }
            // Checked again because EnterFileName may have set cancel to -1.
            if (cancel != -1) fileName = chosen;
        }
    }

    if (keepScreen != 0) {
        RestoreScreen(snapshot);
        ReturnCursor(cursor);
    } else {
        ClearScreen();
    }
}

}  // namespace pv
