// The failure number of each host error: the same number for the same error
// wherever it happens, except where the kind of operation changes its meaning.
#include "platform/host_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/platform_error.h"

namespace pv {
namespace {

using Op = HostOperation;

TEST(FailureForHostError, OneNumberPerErrorAndKind) {
    struct Case {
        int error;
        Op operation;
        int number;
    };
    const Case cases[] = {
        // A missing name: the file itself when it is read, the path when
        // something is made in it, the port when it is a device.
        {ENOENT, Op::OpenForReading, Failure::FileNotFound},
        {ENOENT, Op::Create, Failure::PathNotFound},
        {ENOENT, Op::Directory, Failure::PathNotFound},
        {ENOENT, Op::Device, Failure::DeviceUnavailable},
        {ENOTDIR, Op::OpenForReading, Failure::PathNotFound},
        // Refused, read-only, full, broken: the same everywhere.
        {EACCES, Op::OpenForReading, Failure::PathFileAccessError},
        {EPERM, Op::Directory, Failure::PathFileAccessError},
        {EACCES, Op::Device, Failure::PathFileAccessError},
        {EROFS, Op::Create, Failure::PermissionDenied},
        {EROFS, Op::Delete, Failure::PermissionDenied},
        {EROFS, Op::Device, Failure::PermissionDenied},
        {ENOSPC, Op::Write, Failure::DiskFull},
        {EDQUOT, Op::Directory, Failure::DiskFull},
        {EIO, Op::Delete, Failure::DeviceIoError},
        {EIO, Op::Directory, Failure::DeviceIoError},
        {EMFILE, Op::Directory, Failure::TooManyFiles},
        // A name too long is a bad name, except for a directory call,
        // which reports every path trouble as "path not found".
        {ENAMETOOLONG, Op::Create, Failure::BadFileName},
        {ENAMETOOLONG, Op::Device, Failure::BadFileName},
        {ENAMETOOLONG, Op::Directory, Failure::PathNotFound},
        // What only one kind knows.
        {EEXIST, Op::Directory, Failure::PathFileAccessError},
        {EISDIR, Op::Create, Failure::PathFileAccessError},
        {EISDIR, Op::Device, Failure::DeviceUnavailable},
        {EBUSY, Op::Device, Failure::PathFileAccessError},
        {EPIPE, Op::Write, Failure::DeviceIoError},
        {EBUSY, Op::Delete, Failure::PathFileAccessError},
        // A program that cannot be started: out of memory, or cannot start.
        {ENOMEM, Op::Start, Failure::OutOfMemory},
        {EAGAIN, Op::Start, Failure::OutOfMemory},
        {EACCES, Op::Start, Failure::IllegalCall},
        {ENOENT, Op::Start, Failure::IllegalCall},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FailureForHostError(c.error, c.operation), c.number)
            << "errno " << c.error << ", kind " << static_cast<int>(c.operation);
}

}  // namespace
}  // namespace pv
