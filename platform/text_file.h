// One open disc text file. Lines are written with CR LF; a line read ends at
// CR LF, LF or CR, and a last line without an end is still a line. Host
// failures raise the numbers of the failure table (61 disc full, 70/75
// refused, 53/76 not found, 57 I/O error).
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace pv {

enum class FileMode { Input, Output };

class TextFile {
public:
    static std::unique_ptr<TextFile> Open(const std::filesystem::path& hostPath, FileMode mode);
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    std::string ReadLine();                    // 62 past the end, 54 on an output file
    void WriteLine(const std::string& text);   // text + CR LF, flushed to the disc at once; 54 on an input file
    bool AtEnd();
    void Close();                              // raises 61/57 when the last bytes cannot be written

private:
    TextFile(std::FILE* file, FileMode mode) : file_(file), mode_(mode) {}
    std::FILE* file_;
    FileMode mode_;
};

}  // namespace pv
