/*
 * Shows a message, a yes/no question or an input field on the prompt bar and waits for the
 * operator's keys. InputField calls EditField again and again until Enter or a cancelling key ends
 * the entry. EditField keeps the text being typed in the screen cells and copies it back to the
 * buffer only on exit. Field position, cursor and insert mode live in one shared record, so a
 * resuming call needs an earlier starting call, and only one field can be in progress.
 */
#include "veziv1/dialogs.h"

#include <algorithm>
#include <utility>

#include "platform/dos/dos_text.h"
#include "platform/platform_services.h"
#include "veziv1/screen.h"

namespace pv {

namespace {

// What the field editor keeps from one call to the next.
struct EditorState {
    // Columns are inclusive: a 12-character buffer started at column 20 gives first 20 and last
    // 31.
    int row = 25;
    int first = 1;
    int last = 1;
    int cursor = 1;
    bool insert = false;
    // Taken when a field is started and put back at every exit, after a resumed call too.
    CursorShape shapeAtStart{6, 7};
} editor;

std::uint8_t Upper(std::uint8_t c) { return static_cast<std::uint8_t>(UpperAscii(static_cast<char>(c))); }

// Judges single characters, not the number as a whole: "1-E" passes.
bool NumericAccepts(std::uint8_t c) {
    return c == '-' || c == '+' || c == '.' || c == 'E' || c == 'e' || (c >= '0' && c <= '9');
}

void ShowModeShape() {
    const bool mono = MonochromeDisplay();
    if (editor.insert)
        SetCursorShape(mono ? 6 : 3, mono ? 13 : 7);
    else
        SetCursorShape(mono ? 12 : 6, mono ? 13 : 7);
}

// Only characters move, so the attributes stay. Going left to right copies each cell before it is
// overwritten.
void DeleteAt(int column) {
    for (int c = column; c < editor.last; ++c) PutCellCharacter(editor.row, c, GetCell(editor.row, c + 1).character);
    PutCellCharacter(editor.row, editor.last, ' ');
}

// Reads one character for each column of the field, so text must be at least that long.
void DrawText(const std::string& text, bool upperCase, std::uint8_t attribute) {
    for (int c = editor.first; c <= editor.last; ++c) {
        auto character = static_cast<std::uint8_t>(text[static_cast<std::size_t>(c - editor.first)]);
        PutCell(editor.row, c, upperCase ? Upper(character) : character, attribute);
    }
}

}  // namespace

void MessageBox(const std::string& text, CancelFlag& cancel) {
    cancel = 0;
    std::string message = text;
    PromptBar(message, 0);
    KeyCode key = 0;
    std::string keyText;
    WaitKey(key, keyText);
    if (key == Keys::F10 || key == Keys::Esc) cancel = -1;
}

void AskYesNo(std::string& question, std::string& defaultAnswer, std::int16_t& answer, CancelFlag& cancel) {
    defaultAnswer = UpperAscii(std::move(defaultAnswer));
    if (defaultAnswer == "Y") {
        question += " Y/n?";
        // The default is set before the key is read, so a key with no meaning here, such as Enter,
        // takes it.
        answer = 0;
    } else {
        question += " N/y?";
        answer = -1;
    }
    PromptBar(question, 0);
    KeyCode key = 0;
    std::string keyText;
    WaitKey(key, keyText);
    if (key == Keys::F10 || key == Keys::Esc) {
        // Cancelling also answers no, even under a yes default.
        answer = -1;
        cancel = -1;
    } else if (key == 'Y') {
        answer = 0;
    } else if (key == 'N') {
        answer = -1;
    }
}

void InputField(const std::string& prompt, std::string& text, int width, EditStatus& status) {
    // Stands for every exit except Enter.
    status = -1;
    std::string working = TrimBlanks(text);
    std::string shownPrompt = prompt;
    PromptBar(shownPrompt, width);
    const int column = CursorColumn();
    // A text longer than the field widens it as far as the row allows.
    const int room = ScreenBuffer::Columns - column + 1;
    // With 80 columns and the field at column 30, room is 51: width 12 with a 20-character text
    // gives 20, and a 60-character text is cut to 51. The inner max keeps the upper bound of clamp
    // from falling below 0.
    const int fieldWidth = std::clamp(std::max(width, static_cast<int>(working.size())), 0, std::max(room, 0));
    std::int16_t mode = 0;
    for (;;) {
        // EditField takes the field width from the buffer size, and the previous pass cut the text
        // to its typed length.
        working.resize(static_cast<std::size_t>(fieldWidth), ' ');
        int length = 0;
        EditField(working, length, mode, false, false, HighlightAttribute, EditingAttribute, 25, column);
        if (fieldWidth == 0) return;  // nothing can be typed into no field
        working = working.substr(0, static_cast<std::size_t>(length));
        SetCursor(7, 27, Visibility::Hidden);
        if (mode == Keys::Enter) {
            if (!working.empty()) {
                text = working;
                status = 0;
            } else {
                status = 2;
            }
            return;
        }
        // Other keys that leave the editor, such as Left in the first column, go round again with
        // the text typed so far.
        if (mode == ListExit(Scan::F10) || mode == ListExit(Scan::F9) || mode == Keys::Esc) return;
    }
}

void EditField(std::string& buffer, int& length, std::int16_t& modeOrExitKey, bool numeric, bool upperCase,
               std::uint8_t finalAttribute, std::uint8_t editingAttribute, int row, int column) {
    const int startKind = modeOrExitKey & 0xFF;
    const std::string received = buffer;
    // A resumed field keeps its cells, row and columns: buffer is not drawn and row is ignored.
    if (startKind == 1 || startKind == 2) {
        for (int c = editor.first; c <= editor.last; ++c) PutCellAttribute(editor.row, c, editingAttribute);
        if (startKind == 2) editor.cursor = std::clamp(column, editor.first, editor.last);
    } else {
        // Nothing is waited for, and length and the mode stay as they came.
        if (buffer.empty()) return;
        editor.row = row;
        editor.first = column;
        editor.last = column + static_cast<int>(buffer.size()) - 1;
        editor.shapeAtStart = GetCursorShape();
        const bool hidden = (editor.shapeAtStart.start & 32) != 0;
        // A height difference of 4 or more means insert: 3 to 7 gives 4, while 6 to 7 gives 1 and
        // means overtype.
        editor.insert = !hidden && editor.shapeAtStart.end - editor.shapeAtStart.start >= 4;
        DrawText(buffer, upperCase, editingAttribute);
        editor.cursor = editor.first;
    }
    ShowModeShape();

    std::int16_t exitKey = 0;
    for (bool done = false; !done;) {
        SetCursor(editor.row, editor.cursor);
        const KeyPress key = WaitKeyPress();
        const std::uint8_t c = key.character;
        // Tested before the other control characters, which would end the edit.
        if (c == Keys::Backspace) {
            if (editor.cursor == editor.first) {
                exitKey = Keys::Backspace;
                done = true;
            } else {
                --editor.cursor;
                DeleteAt(editor.cursor);
            }
        } else if (c >= 1 && c < Keys::Space) {
            exitKey = c;
            done = true;
        } else if (c >= Keys::Space) {
            if (numeric && !NumericAccepts(c)) continue;
            // Shifts from the right end so no character is lost before it is copied; the last one
            // drops out. X inserted at the B of "ABCD" gives "AXBC".
            if (editor.insert)
                for (int col = editor.last; col > editor.cursor; --col)
                    PutCellCharacter(editor.row, col, GetCell(editor.row, col - 1).character);
            const std::uint8_t typed = upperCase ? Upper(c) : c;
            PutCellCharacter(editor.row, editor.cursor, typed);
            // Filling the last column ends the edit, with the typed character as the exit key.
            if (editor.cursor == editor.last) {
                exitKey = typed;
                done = true;
            } else {
                ++editor.cursor;
            }
        } else {
            switch (key.scanCode) {
                case Scan::Left:
                    if (editor.cursor == editor.first) {
                        exitKey = ListExit(Scan::Left);
                        done = true;
                    } else {
                        --editor.cursor;
                    }
                    break;
                case Scan::Right:
                    if (editor.cursor == editor.last) {
                        exitKey = ListExit(Scan::Right);
                        done = true;
                    } else {
                        ++editor.cursor;
                    }
                    break;
                case Scan::Del: DeleteAt(editor.cursor); break;
                case Scan::Home: editor.cursor = editor.first; break;
                case Scan::End: {
                    // The cursor goes just past the last non-blank but stays in the field: "AB" in
                    // columns 10 to 13 puts it on 12, a full field on 13.
                    int lastText = editor.first - 1;
                    for (int col = editor.first; col <= editor.last; ++col)
                        if (GetCell(editor.row, col).character != ' ') lastText = col;
                    if (lastText < editor.first)
                        editor.cursor = editor.first;
                    else
                        editor.cursor = std::min(lastText + 1, editor.last);
                    break;
                }
                case Scan::AltC:
                    for (int col = editor.first; col <= editor.last; ++col)
                        PutCell(editor.row, col, ' ', editingAttribute);
                    editor.cursor = editor.first;
                    break;
                case Scan::AltR:
                    // Brings back the text as this call received it; the cursor stays where it is.
                    DrawText(received, upperCase, editingAttribute);
                    break;
                case Scan::Ins:
                    editor.insert = !editor.insert;
                    ShowModeShape();
                    break;
                default:
                    exitKey = static_cast<std::int16_t>(ListExit(key.scanCode));
                    done = true;
            }
        }
    }

    modeOrExitKey = exitKey;
    length = 0;
    buffer.resize(static_cast<std::size_t>(editor.last - editor.first + 1), ' ');
    for (int col = editor.first; col <= editor.last; ++col) {
        const auto character = static_cast<char>(GetCell(editor.row, col).character);
        buffer[static_cast<std::size_t>(col - editor.first)] = character;
        // Ends as the position of the last non-blank: "AB C" in a field of 6 gives 4, a blank
        // field 0. The buffer itself keeps the full width.
        if (character != ' ') length = col - editor.first + 1;
        PutCellAttribute(editor.row, col, finalAttribute);
    }
    SetCursorShape(editor.shapeAtStart.start, editor.shapeAtStart.end);
}

}  // namespace pv
