// The default "\vedoze\" programs and texts (viewer, editors, format batch
// files, help texts, template list), carried inside the program so that a
// user who has only the installed program gets them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace pv {

struct KitFile {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};

// The kit's files, embedded at build time (kit/embed_kit.cmake).
std::span<const KitFile> KitFiles();

// When the folder is missing: makes it and writes the kit into it, scripts
// executable. A folder that is there, in any case of its name, is the
// user's own and is left as it is. Never raises: without a kit the programs
// are simply not found.
void InstallKitIfMissing(const std::filesystem::path& vedozeFolder);

}  // namespace pv
