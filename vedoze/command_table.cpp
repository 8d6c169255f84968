#include "vedoze/command_loop.h"

namespace pv {

const KeyDispatchTable& CommandLoopTable() {
    static const KeyDispatchTable table = [] {
        KeyDispatchTable rows;
        AddRemoteControlRows(rows);
        return rows;
    }();
    return table;
}

}  // namespace pv
