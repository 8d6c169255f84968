#include "platform/host_errors.h"

#include <cerrno>

#include "platform/platform_error.h"

namespace pv {

int FailureForHostError(int error, HostOperation operation) {
    // A program that cannot be started is one of two things to the
    // interpreter, whatever the system says.
    if (operation == HostOperation::Start)
        return error == ENOMEM || error == E2BIG || error == EAGAIN ? Failure::OutOfMemory : Failure::IllegalCall;
    // What the disc or the system says means the same whatever was asked.
    switch (error) {
    case EACCES:
    case EPERM:
        return Failure::PathFileAccessError;
    case EROFS:
        return Failure::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Failure::DiskFull;
    case EIO:
        return Failure::DeviceIoError;
    case EMFILE:
    case ENFILE:
        return Failure::TooManyFiles;
    case ENOMEM:
        return Failure::OutOfMemory;
    default:
        break;
    }
    switch (operation) {
    case HostOperation::OpenForReading:
        if (error == ENOENT) return Failure::FileNotFound;
        [[fallthrough]];
    case HostOperation::Create:
        if (error == ETXTBSY) return Failure::FileAlreadyOpen;  // one of the run's own files
        if (error == ENOENT || error == ENOTDIR) return Failure::PathNotFound;
        if (error == ENAMETOOLONG) return Failure::BadFileName;
        return Failure::PathFileAccessError;  // a folder at the name, a running program, ...
    case HostOperation::Directory:
        // An entry of that name already there: DOS refuses with an access
        // error. Any other trouble with the path, a name too long among
        // them, is "path not found", as the DOS directory calls report it.
        return error == EEXIST ? Failure::PathFileAccessError : Failure::PathNotFound;
    case HostOperation::Write:
        return Failure::DeviceIoError;
    case HostOperation::Delete:
        return Failure::PathFileAccessError;
    case HostOperation::Device:
        switch (error) {
        case EBUSY:        // held exclusively by another program
        case EWOULDBLOCK:  // locked by another program
            return Failure::PathFileAccessError;
        case ENAMETOOLONG:
        case ELOOP:
            return Failure::BadFileName;
        default:  // ENOENT, ENXIO, ENODEV, EISDIR, ENOTDIR, ENOTTY ...: no such port here
            return Failure::DeviceUnavailable;
        }
    case HostOperation::Start:
        break;  // told above
    }
    return Failure::DeviceIoError;
}

}  // namespace pv
