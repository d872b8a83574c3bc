// A block-server factory for in-process tests: every server it opens is a
// real DmUserBlockServer on a new socketpair channel of a fake dm-user
// kernel, so that handlers and read workers run against the fake without a
// control path under the path root.
#pragma once

#include <memory>
#include <string>

#include "snapshot/block_server.h"
#include "torvane/testing/fake_dm_user.h"

namespace torvane {
namespace snapshot {
namespace testing {

class SocketpairBlockServerFactory : public IBlockServerFactory {
 public:
  // kernel must outlive every opener made here.
  explicit SocketpairBlockServerFactory(torvane::testing::FakeDmUser* kernel) : kernel_(kernel) {}
  std::shared_ptr<IBlockServerOpener> CreateOpener(const std::string& device_name) override;

 private:
  torvane::testing::FakeDmUser* kernel_;
};

}  // namespace testing
}  // namespace snapshot
}  // namespace torvane
