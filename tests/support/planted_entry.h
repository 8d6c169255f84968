// What may stand at the name a writer is about to write: a plain file, or
// one of the entries that must never be written through or cut (a link to a
// file elsewhere, a dangling link, a pipe, a folder). The links point into
// a folder of their own, away from the folder being written, so a test can
// tell that nothing there was touched.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace pv::test {

enum class Entry { File, LinkToFile, DanglingLink, Pipe, Folder };

inline constexpr Entry EveryEntry[] = {Entry::File, Entry::LinkToFile, Entry::DanglingLink, Entry::Pipe, Entry::Folder};

inline const char* EntryName(Entry entry) {
    switch (entry) {
    case Entry::File: return "a plain file";
    case Entry::LinkToFile: return "a link to a file elsewhere";
    case Entry::DanglingLink: return "a dangling link";
    case Entry::Pipe: return "a pipe";
    case Entry::Folder: return "a folder";
    }
    return "";
}

class PlantedEntry {
public:
    static constexpr const char* OldBytes = "old bytes\r\n";        // of a plain file at the name
    static constexpr const char* ElsewhereBytes = "elsewhere\r\n";  // of the file a link points at

    // `elsewhere`: an existing folder apart from the one written.
    PlantedEntry(const std::filesystem::path& at, Entry entry, const std::filesystem::path& elsewhere)
        : at_(at), entry_(entry), linked_(elsewhere / "linked.pv"), missing_(elsewhere / "missing.pv") {
        namespace fs = std::filesystem;
        fs::create_directories(at.parent_path());
        switch (entry) {
        case Entry::File:
            std::ofstream(at, std::ios::binary) << OldBytes;
            break;
        case Entry::LinkToFile:
            std::ofstream(linked_, std::ios::binary) << ElsewhereBytes;
            fs::create_symlink(linked_, at);
            break;
        case Entry::DanglingLink:
            fs::create_symlink(missing_, at);
            break;
        case Entry::Pipe:
            ::mkfifo(at.c_str(), 0600);
            break;
        case Entry::Folder:
            fs::create_directory(at);
            break;
        }
    }

    Entry Kind() const { return entry_; }
    bool IsLink() const { return entry_ == Entry::LinkToFile || entry_ == Entry::DanglingLink; }

    // The file a link points at is byte for byte as it was, and nothing
    // was made where a dangling link points.
    bool ElsewhereUntouched() const {
        std::error_code error;
        if (std::filesystem::symlink_status(missing_, error).type() != std::filesystem::file_type::not_found)
            return false;
        return entry_ != Entry::LinkToFile || FileBytes(linked_) == ElsewhereBytes;
    }

    // The planted entry still stands as it was made.
    bool StillStands() const {
        namespace fs = std::filesystem;
        std::error_code error;
        const auto type = fs::symlink_status(at_, error).type();
        switch (entry_) {
        case Entry::File: return type == fs::file_type::regular && FileBytes(at_) == OldBytes;
        case Entry::LinkToFile:
        case Entry::DanglingLink: return type == fs::file_type::symlink;
        case Entry::Pipe: return type == fs::file_type::fifo;
        case Entry::Folder: return type == fs::file_type::directory;
        }
        return false;
    }

private:
    std::filesystem::path at_;
    Entry entry_;
    std::filesystem::path linked_;
    std::filesystem::path missing_;
};

}  // namespace pv::test
