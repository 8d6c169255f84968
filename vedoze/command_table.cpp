/*
 * Builds the key dispatch table once, on the first call, and hands out that same table from then
 * on.
 */
#include "vedoze/command_loop.h"
#include "vedoze/file_keys.h"
#include "vedoze/transfer_keys.h"

namespace pv {

const KeyDispatchTable& CommandLoopTable() {
    static const KeyDispatchTable table = [] {
        KeyDispatchTable rows;
        AddRemoteControlRows(rows);
        AddTransferRows(rows);
        AddFileToolRows(rows);
        return rows;
    }();
    return table;
}

}  // namespace pv
