// One command line for the command interpreter, kept as its parts so that a
// host file name with blanks or quotes stays one argument. Text() is the
// command line exactly as the DOS program wrote it.
#pragma once

#include <string>
#include <vector>

namespace pv {

struct ShellCommand {
    std::string program;                 // "copy", "Rename", "\vedoze\list", ... ; empty: interactive shell
    std::vector<std::string> arguments;  // each one word; DOS paths, may carry trailing blanks
    bool typed = false;                  // a command line the operator typed: goes to the host shell
    std::string typedLine;               // the typed text, when typed

    // "program arg1 arg2": each argument preceded by one blank, so an empty
    // last argument leaves the trailing blank ("\vedoze\list ").
    std::string Text() const {
        if (typed) return typedLine;
        std::string text = program;
        for (const auto& argument : arguments) text += " " + argument;
        return text;
    }

    static ShellCommand Program(std::string program, std::vector<std::string> arguments) {
        return ShellCommand{std::move(program), std::move(arguments), false, {}};
    }
    // A line typed by the operator (F5); empty runs the interactive shell.
    static ShellCommand Typed(std::string line) { return ShellCommand{{}, {}, true, std::move(line)}; }
};

}  // namespace pv
