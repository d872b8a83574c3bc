/*
 * Gives a handler real block servers that talk to a fake kernel. The factory makes one opener per
 * device name, and each Open call takes a new socketpair from the shared fake.
 */
#include "snapshot/testing/socketpair_block_server_factory.h"

#include "snapshot/dm_user_block_server.h"

namespace torvane {
namespace snapshot {
namespace testing {
namespace {

class SocketpairOpener : public IBlockServerOpener {
 public:
  SocketpairOpener(torvane::testing::FakeDmUser* kernel, std::string device_name)
      : kernel_(kernel), device_name_(std::move(device_name)) {}
  std::unique_ptr<IBlockServer> Open(IBlockServer::Delegate* delegate, uint32_t buffer_size) override {
    android::base::unique_fd fd = kernel_->Socketpair();
    if (!fd.ok()) return nullptr;
    // After release() this scope no longer closes the descriptor; it goes to the server.
    return std::make_unique<DmUserBlockServer>(device_name_, fd.release(), delegate, buffer_size);
  }

 private:
  torvane::testing::FakeDmUser* kernel_;
  // An own copy, so the opener does not depend on the caller's string.
  const std::string device_name_;
};

}  // namespace

std::shared_ptr<IBlockServerOpener> SocketpairBlockServerFactory::CreateOpener(
    const std::string& device_name) {
  return std::make_shared<SocketpairOpener>(kernel_, device_name);
}

}  // namespace testing
}  // namespace snapshot
}  // namespace torvane
