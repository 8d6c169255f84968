// The ports the unit tests open take their UUCP lock files in a folder of
// the build, never in the machine's /run/lock; a test that looks at lock
// files sets a folder of its own on top.
#include <cstdlib>

namespace {

[[maybe_unused]] const bool lockFolderChosen = (::setenv("PVZADE_LOCK_DIR", PVZADE_TEST_LOCK_DIR, 0), true);

}  // namespace
