// Presenting the screen model: what the terminal description says the
// terminal can show (cursor shapes and colour, colours, line drawing), and
// the copy of the changed cells to the terminal, with the cursor in its
// place and shape; a plain notice instead while the terminal is too small.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal_session.h"

namespace pv {

namespace tty {

std::string WithoutPadding(const char* capability) {
    std::string out;
    for (const char* p = capability; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

const char* StringCapability(const char* name) {
    char* value = ::tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return nullptr;
    return value;
}

namespace {

// xterm and the terminals that follow it, and rxvt, take the window-size
// request; the multiplexers decide their panes' size themselves.
bool XtermOrRxvt(std::string_view term) {
    for (const std::string_view family : {"xterm", "rxvt", "alacritty", "foot", "kitty", "wezterm", "st-", "vte",
                                          "gnome", "konsole", "iterm"}) {
        if (term.starts_with(family)) return true;
    }
    return term == "st";
}

// DECSCUSR ("\e[4 q") is understood by xterm and its descendants and by tmux;
// the Linux console and plain VT terminals would show it or ignore it.
bool LikelyHasCursorShapes(std::string_view term) {
    if (StringCapability("Ss")) return true;
    if (term.starts_with("linux") || term.starts_with("vt") || term.starts_with("cons") || term == "dumb")
        return false;
    for (const std::string_view family : {"xterm", "tmux", "screen", "rxvt", "alacritty", "foot", "kitty",
                                          "wezterm", "st-", "vte", "gnome", "konsole", "iterm"}) {
        if (term.starts_with(family)) return true;
    }
    return term == "st";
}

// The cursor in the colour the PC drew it in on its light grey text, seen
// on the blue and black of every screen whatever the terminal's own
// colours are (a black cursor, the default foreground of a light terminal,
// is lost on them).
constexpr const char* CursorColour = "rgb:aa/aa/aa";

// The words of a text in lines of at most width columns, broken at blanks;
// a word longer than a line is cut. A line break in the text starts a new line.
std::vector<std::string> WrapWords(std::string_view text, int width) {
    const auto room = static_cast<std::size_t>(std::max(width, 1));
    std::vector<std::string> lines;
    std::size_t paragraphStart = 0;
    while (paragraphStart <= text.size()) {
        std::size_t paragraphEnd = text.find('\n', paragraphStart);
        if (paragraphEnd == std::string_view::npos) paragraphEnd = text.size();
        std::string line;
        std::size_t at = paragraphStart;
        while (at < paragraphEnd) {
            if (text[at] == ' ') {
                ++at;
                continue;
            }
            std::size_t wordEnd = std::min(text.find(' ', at), paragraphEnd);
            std::string_view word = text.substr(at, wordEnd - at);
            at = wordEnd;
            while (!word.empty()) {
                const std::size_t needed = line.empty() ? word.size() : line.size() + 1 + word.size();
                if (needed <= room) {
                    if (!line.empty()) line += ' ';
                    line += word;
                    word = {};
                } else if (line.empty()) {
                    line = word.substr(0, room);
                    word.remove_prefix(room);
                    lines.push_back(std::move(line));
                    line.clear();
                } else {
                    lines.push_back(std::move(line));
                    line.clear();
                }
            }
        }
        lines.push_back(std::move(line));
        paragraphStart = paragraphEnd + 1;
    }
    return lines;
}

// PC colour number (0 black, 1 blue, 2 green, 3 cyan, 4 red, 5 magenta,
// 6 brown, 7 light grey) -> curses colour.
constexpr std::array<short, 8> CursesColours = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// How light each PC colour looks (by its luminance), for a display without colours.
constexpr std::array<int, 8> Lightness = {0, 1, 4, 6, 2, 3, 5, 7};

// The size notice, wrapped at blanks to the window's width: what the window
// needs, how to go on and how to leave. The way out stays in the window
// however small it is: what does not fit is the text above it.
std::vector<std::string> SizeNotice(int columns, int lines) {
    std::vector<std::string> notice =
        WrapWords("PV Zade needs a terminal of at least 80 x 25 - this one is " + std::to_string(columns) + " x " +
                      std::to_string(lines) +
                      ".\nMake the window at least 80 columns wide and 25 rows high to go on;"
                      " until then keys are ignored.",
                  columns);
    const std::vector<std::string> leave = WrapWords("Ctrl-C ends the program.", columns);
    const std::size_t room = lines > 0 ? static_cast<std::size_t>(lines) : 0;
    const std::size_t leaveShown = std::min(leave.size(), room);
    notice.resize(std::min(notice.size(), room - leaveShown));
    notice.insert(notice.end(), leave.begin(), leave.begin() + static_cast<std::ptrdiff_t>(leaveShown));
    return notice;
}

}  // namespace

}  // namespace tty

using namespace tty;

// ---------------------------------------------------------------- what the terminal can show

void TerminalConsole::Session::ProbeCursor() {
    const std::string_view term = ::termname() ? ::termname() : "";
    cursorShapes_ = LikelyHasCursorShapes(term);
    // Only with both strings: a terminal that is told a colour but not how
    // to reset it (urxvt and st ignore OSC 112) would keep the grey cursor
    // after the program.
    const char* setColour = StringCapability("Cs");
    const char* resetColour = StringCapability("Cr");
    const char* ours = setColour && resetColour ? ::tiparm(setColour, CursorColour) : nullptr;
    cursorColour_ = ours != nullptr;
    colourOurs_ = ours ? WithoutPadding(ours) : std::string();
    colourBack_ = cursorColour_ ? WithoutPadding(resetColour) : std::string();
    // Only xterm itself needs the request; the terminals that borrow its
    // name take it or ignore it.
    metaPrefix_ = term.starts_with("xterm");
}

void TerminalConsole::Session::SetUpColours() {
    colour_ = false;
    if (!::has_colors() || ::start_color() != OK) return;
    if (COLORS < 8 || COLOR_PAIRS < 64) return;  // too few to show the 8 x 8 PC pairs: treat as monochrome
    colour_ = true;
    for (int background = 0; background < 8; ++background) {
        for (int foreground = 0; foreground < 8; ++foreground) {
            short pair = 0;
            if (COLOR_PAIRS > 64) {
                pair = static_cast<short>(1 + background * 8 + foreground);
            } else {
                // Exactly 64 pairs (xterm, the Linux console): pair 0 is fixed
                // to the terminal's default, taken as light grey on black.
                pair = static_cast<short>(background * 8 + (7 - foreground));
            }
            if (pair != 0) ::init_pair(pair, CursesColours[foreground], CursesColours[background]);
            pairs_[background * 8 + foreground] = pair;
        }
    }
}

void TerminalConsole::Session::SetUpGlyphs() {
    for (int byte = 0; byte < 256; ++byte) {
        const auto character = static_cast<std::uint8_t>(byte);
        const auto glyph = static_cast<wchar_t>(Cp437ToUnicode(character));
        // A glyph the locale would draw wider or not at all would shift the row.
        glyphs_[byte] = ::wcwidth(glyph) == 1 ? glyph : L'?';
        // Without UTF-8 the terminal can still draw lines and blocks with its
        // alternate character set.
        if (const char letter = Cp437LineDrawing(character)) {
            narrowGlyphs_[byte] = NCURSES_ACS(letter);
        } else {
            narrowGlyphs_[byte] = (byte >= 0x20 && byte < 0x7F) ? static_cast<chtype>(byte) : static_cast<chtype>('?');
        }
    }
    narrowGlyphs_[0] = ' ';
    narrowGlyphs_[255] = ' ';
}

// Most terminals open at 80 x 24, one row short: where the terminal takes
// the window-size request, it is asked once to make room.
void TerminalConsole::Session::AskForRoom() {
    const int lines = ::getmaxy(stdscr);
    const int columns = ::getmaxx(stdscr);
    if ((lines >= Rows && columns >= Columns) || !XtermOrRxvt(::termname() ? ::termname() : "")) return;
    const auto request = [](int rows, int cols) {
        return "\x1b[8;" + std::to_string(rows) + ";" + std::to_string(cols) + "t";
    };
    emergency.sizeBack.Set(request(lines, columns));
    emergency.askedRows = std::max(lines, Rows);
    emergency.askedColumns = std::max(columns, Columns);
    emergency.sizeAsked = 1;
    WriteRaw(request(emergency.askedRows, emergency.askedColumns));
}

void TerminalConsole::Session::UseOwnSettings(bool ours) {
    if (cursorColour_ && (emergency.colourChanged != 0) != ours) {
        WriteRaw(ours ? colourOurs_ : colourBack_);
        emergency.colourChanged = ours ? 1 : 0;
    }
    if (metaPrefix_ && (emergency.metaChanged != 0) != ours) {
        WriteRaw(ours ? MetaSendsEscape : MetaBack);
        emergency.metaChanged = ours ? 1 : 0;
    }
}

// ---------------------------------------------------------------- presenting

bool TerminalConsole::Session::CheckSize() {
    const int lines = ::getmaxy(stdscr);
    const int columns = ::getmaxx(stdscr);
    if (lines == lines_ && columns == columns_) return false;
    lines_ = lines;
    columns_ = columns;
    needFull_ = true;
    return true;
}

void TerminalConsole::Session::Present(const ScreenBuffer& screen) {
    if (handedOver_) return;
    TakeSignals();
    CheckSize();
    if (!needFull_ && presented_ && screen.Generation() == generation_) return;
    generation_ = screen.Generation();
    Absorb(screen);
    presented_ = true;
    Draw();
}

void TerminalConsole::Session::Absorb(const ScreenBuffer& screen) {
    for (int row = 1; row <= Rows; ++row) {
        for (int column = 1; column <= Columns; ++column) {
            const int index = (row - 1) * Columns + (column - 1);
            const Cell cell = screen.GetCell(row, column);
            if (!presented_ || !(cell == shadow_[index])) {
                shadow_[index] = cell;
                dirty_[index] = true;
            }
        }
    }
    cursorRow_ = screen.CursorRow();
    cursorColumn_ = screen.CursorColumn();
    cursorVisible_ = screen.CursorVisible();
    // Overwrite mode has a thin underline cursor, insert mode a tall one.
    const int start = screen.CursorShapeStart() & 31;
    cursorUnderline_ = screen.CursorShapeEnd() - start < 4;
}

void TerminalConsole::Session::Draw() {
    if (TooSmall()) {
        if (needFull_ || !showingNotice_) ShowNotice();
        needFull_ = false;
        return;
    }
    if (needFull_ || showingNotice_) {
        // Also clears whatever lies beyond the 80 x 25 of a larger terminal.
        ::werase(stdscr);
        for (int index = 0; index < CellCount; ++index) DrawCell(index);
        if (needFull_) ::clearok(curscr, TRUE);
        showingNotice_ = false;
    } else {
        for (int index = 0; index < CellCount; ++index) {
            if (dirty_[index]) DrawCell(index);
        }
    }
    dirty_.fill(false);
    needFull_ = false;
    SetCursorVisible(cursorVisible_);
    ::wmove(stdscr, cursorRow_ - 1, cursorColumn_ - 1);
    ::wrefresh(stdscr);
    EmitShape();
}

void TerminalConsole::Session::DrawCell(int index) {
    const Cell cell = shadow_[index];
    const int y = index / Columns;
    const int x = index % Columns;
    const int foreground = cell.attribute & 0x0F;
    const int background = (cell.attribute >> 4) & 0x07;
    attr_t attributes = A_NORMAL;
    short pair = 0;
    if (cell.attribute & 0x80) attributes |= A_BLINK;
    if (foreground & 8) attributes |= A_BOLD;
    if (colour_) {
        pair = pairs_[background * 8 + (foreground & 7)];
    } else if (Lightness[background] > Lightness[foreground & 7]) {
        // Dark on light is the PC's reverse video (the bars, a highlighted entry).
        attributes |= A_REVERSE;
    }
    // Cells are glyphs: every byte, 27 and 155 included, goes out as the
    // character the PC shows for it, never as a control code.
    if (utf8_) {
        const wchar_t text[2] = {glyphs_[cell.character], L'\0'};
        cchar_t wide{};
        ::setcchar(&wide, text, attributes, pair, nullptr);
        // At the bottom right curses cannot move on and reports it; the cell is drawn.
        ::mvwadd_wch(stdscr, y, x, &wide);
    } else {
        ::mvwaddch(stdscr, y, x, narrowGlyphs_[cell.character] | attributes | static_cast<chtype>(::COLOR_PAIR(pair)));
    }
}

void TerminalConsole::Session::ShowNotice() {
    ::werase(stdscr);
    const std::vector<std::string> notice = SizeNotice(columns_, lines_);
    for (std::size_t row = 0; row < notice.size() && static_cast<int>(row) < lines_; ++row)
        ::mvwaddnstr(stdscr, static_cast<int>(row), 0, notice[row].c_str(), columns_);
    DropWaitingKeys();
    SetCursorVisible(false);
    ::clearok(curscr, TRUE);
    ::wrefresh(stdscr);
    showingNotice_ = true;
}

void TerminalConsole::Session::SetCursorVisible(bool visible) {
    const int state = visible ? 1 : 0;
    if (state == cursorState_) return;
    ::curs_set(state);
    cursorState_ = state;
}

void TerminalConsole::Session::EmitShape() {
    if (!cursorShapes_ || !cursorVisible_) return;
    const Shape wanted = cursorUnderline_ ? Shape::Underline : Shape::Block;
    if (wanted == sentShape_) return;
    WriteRaw(wanted == Shape::Underline ? "\x1b[4 q" : "\x1b[2 q");
    sentShape_ = wanted;
    emergency.shapeChanged = 1;
}

void TerminalConsole::Session::WriteRaw(std::string_view bytes) {
    // After curses' own output, which a refresh has already sent.
    std::fflush(out_);
    WriteAll(outFd_, bytes);
}

}  // namespace pv
