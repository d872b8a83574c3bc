#include "snapshot/dm_user_block_server.h"
#include "snapshot/user_snapshot_server.h"

namespace android {
namespace snapshot {

UserSnapshotServer::UserSnapshotServer()
    : UserSnapshotServer(CreateSnapshotHandlerManager(), std::make_unique<DmUserBlockServerFactory>()) {}

}  // namespace snapshot
}  // namespace android
