// `check`: the list lines a send of each file would put on the wire, worked
// out through the same cut and list-line builder as the send, without a
// device, and the pre-flight reports of each line on stderr in the form
// "pvzade: FILE:LINE: warning: cause" ("error:" for one that changes the
// exit status). Each file is read once, line by line, and
// nothing of it is kept.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "commands/command_context.h"

namespace pv {

// What `check` prints and where.
struct CheckOutput {
    std::ostream* lines = nullptr;  // the list lines; null: not printed
    std::ostream& reports;
    bool linesToTerminal = false;   // control bytes shown safely
    bool prefixWithName = false;    // "FILE:" before each line, as grep does for several files
};

struct CheckResult {
    int status = 0;             // as the send would end (a bad line 1, a file that cannot be read 4)
    std::size_t warnings = 0;   // reports of every kind
};

// The name a file argument is shown by ("-" is standard input).
std::string ShownName(const std::string& argument);

// One file ("-": standard input) as kind.
CheckResult CheckFile(const std::string& argument, TransferKind kind, const SendSettings& settings,
                      const InterruptWatch& interrupts, CheckOutput& output);

}  // namespace pv
