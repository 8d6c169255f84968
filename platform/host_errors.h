// The failure number for a host error: one table for every place where a
// system call of the platform layer fails. Most errors mean the same
// whatever was asked (a full disc is 61, a read-only one 70); a few depend
// on the kind of operation, so the caller names it.
#pragma once

namespace pv {

enum class HostOperation {
    OpenForReading,  // a file that must exist: ENOENT is "file not found"
    Create,          // a file opened for writing: ENOENT means a folder on the way is missing
    Directory,       // making, entering or reading a folder: "path not found" unless refused
    Write,           // bytes onto an open file, or its close: an I/O error unless the disc is full
    Delete,          // removing a file: refused unless the disc says otherwise
    Device,          // opening the serial device: "device unavailable" unless refused
    Start,           // starting a child program: "out of memory", else the interpreter's "cannot start"
};

int FailureForHostError(int error, HostOperation operation);

}  // namespace pv
