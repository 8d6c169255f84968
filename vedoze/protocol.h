// The Parvane's wire protocol, spoken by both ends: the program and the
// simulator include this one header, so a code changed here changes both.
//
// Every message from the PC is a command byte, an optional text and CR LF.
// A list line (CmdListLine) is answered by ACK; the upload request
// (CmdUploadRequest) by the device's list lines, each ended by CR LF, and EOT.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial/wire_text.h"

namespace pv {

enum CommandCode : std::uint8_t {
    CmdListLine = 177,
    CmdUploadRequest = 180,
    CmdStandard = 181,
    CmdDelete = 184,
    CmdWipeOn = 185,
    CmdWipeOff = 186,
    CmdDataOn = 187,
    CmdDataOff = 188,
    CmdUp = 189,
    CmdDown = 190,
    CmdPlus = 191,
    CmdMinus = 192,
    CmdSpace = 193,
    CmdDeleteAll = 194,
};

inline constexpr char ACK = 6;
inline constexpr char EOT = 4;
inline constexpr char CR = 13;
inline constexpr char LF = 10;

// The commands that are one byte and CR LF, by their names in the code and
// their words on the command line.
struct CommandWord {
    CommandCode code;
    std::string_view name;
    std::string_view word;
};
inline constexpr std::array<CommandWord, 12> RemoteCommands{{
    {CmdUploadRequest, "CmdUploadRequest", "upload-request"},
    {CmdDelete, "CmdDelete", "delete"},
    {CmdWipeOn, "CmdWipeOn", "wipe-on"},
    {CmdWipeOff, "CmdWipeOff", "wipe-off"},
    {CmdDataOn, "CmdDataOn", "data-on"},
    {CmdDataOff, "CmdDataOff", "data-off"},
    {CmdUp, "CmdUp", "up"},
    {CmdDown, "CmdDown", "down"},
    {CmdPlus, "CmdPlus", "plus"},
    {CmdMinus, "CmdMinus", "minus"},
    {CmdSpace, "CmdSpace", "space"},
    {CmdDeleteAll, "CmdDeleteAll", "delete-all"},
}};

// The name of a one-byte command; empty for any other byte.
constexpr std::string_view CommandCodeName(std::uint8_t code) {
    for (const CommandWord& command : RemoteCommands)
        if (command.code == code) return command.name;
    return {};
}

// The name of a message from the PC, without its CR LF, as the logs write
// it: "CmdListLine \"...\"", "CmdStandard \"3\"", "CmdWipeOn", or "Unknown";
// appended to out.
inline void AppendMessageName(std::string& out, std::string_view body) {
    const auto code = body.empty() ? std::uint8_t{0} : static_cast<std::uint8_t>(body[0]);
    if (code == CmdListLine) {
        out += "CmdListLine ";
        return AppendWireQuoted(out, body.substr(1));
    }
    if (code == CmdStandard && body.size() == 3 && body[1] == ' ' && body[2] >= '0' && body[2] <= '9') {
        out += "CmdStandard ";
        return AppendWireQuoted(out, body.substr(2));
    }
    const std::string_view name = body.size() == 1 ? CommandCodeName(code) : std::string_view();
    out += name.empty() ? std::string_view("Unknown") : name;
}

inline std::string DescribeMessage(std::string_view body) {
    std::string name;
    AppendMessageName(name, body);
    return name;
}

// The name of a line the Parvane sends in an upload, without its CR, appended.
inline void AppendListLineName(std::string& out, std::string_view text) {
    out += "list line ";
    AppendWireQuoted(out, text);
}

inline std::string DescribeListLine(std::string_view text) {
    std::string name;
    AppendListLineName(name, text);
    return name;
}

}  // namespace pv
