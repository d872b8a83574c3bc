// The daemon's own control server: the real handler manager and dm-user
// block servers.
#include "handler/handler_manager.h"
#include "snapshot/dm_user_block_server.h"
#include "snapshot/user_snapshot_server.h"

namespace torvane {
namespace snapshot {

UserSnapshotServer::UserSnapshotServer()
    : UserSnapshotServer(std::make_unique<SnapshotHandlerManager>(),
                         std::make_unique<DmUserBlockServerFactory>()) {}

}  // namespace snapshot
}  // namespace torvane
