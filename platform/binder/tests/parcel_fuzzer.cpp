// Arbitrary bytes as a parcel: typed reads, queue descriptors, and calls on
// the sample stub must fail cleanly, never misbehave. The same bytes as
// frames from another process: checked and decoded, or refused.
#include <aidl/android/hardware/common/fmq/MQDescriptor.h>
#include <android/binder_parcel_utils.h>
#include <fcntl.h>
#include <fmq/AidlMessageQueue.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "../src/frame.h"
#include "echo_interface.h"

namespace {

class Echo : public aidl::torvane::test::BnEcho {
  ndk::ScopedAStatus echo(const std::string& s, std::string* out) override {
    *out = s;
    return ok();
  }
  ndk::ScopedAStatus reverse(const std::vector<int32_t>& in, std::vector<int32_t>* out) override {
    out->assign(in.rbegin(), in.rend());
    return ok();
  }
  ndk::ScopedAStatus post(int32_t) override { return ok(); }
  ndk::ScopedAStatus posted(std::vector<int32_t>*) override { return ok(); }
  ndk::ScopedAStatus setCallback(const std::shared_ptr<aidl::torvane::test::IEchoCallback>&) override {
    return ok();
  }
  ndk::ScopedAStatus whoCalls(aidl::torvane::test::Caller*) override { return ok(); }
  ndk::ScopedAStatus fail(int32_t code, const std::string& m) override {
    return ndk::ScopedAStatus::fromServiceSpecificErrorWithMessage(code, m.c_str());
  }
  ndk::ScopedAStatus readFd(const ndk::ScopedFileDescriptor&, std::string*) override { return ok(); }
  static ndk::ScopedAStatus ok() { return ndk::ScopedAStatus::ok(); }
};

template <typename T>
void ReadAs(const AParcel* p) {
  T value{};
  ndk::AParcel_readData(p, &value);
}

// The bytes as a payload of every frame kind, and as a stream read from a
// socket (header, payload, descriptors announced but never sent).
void Frames(const uint8_t* data, size_t size) {
  for (uint32_t kind = 0; kind <= 6; ++kind) {
    torvane::binder::Frame frame;
    std::string why;
    if (torvane::binder::ParseFrame(kind, data, size, size % 3, &frame, &why)) {
      (void)torvane::binder::EncodeFrame(frame);
    }
  }
  if (size > 60000) return;  // one socket buffer
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  if (size > 0 && write(sv[0], data, size) < 0) {
    close(sv[0]);
    close(sv[1]);
    return;
  }
  close(sv[0]);
  while (true) {
    torvane::binder::Frame frame;
    std::string why;
    if (torvane::binder::ReadFrame(sv[1], &frame, &why) != 1) break;
  }
  close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Frames(data, size);
  if (size < 2) return 0;
  uint8_t ops = data[0];
  uint8_t code = data[1];
  ndk::ScopedAParcel parcel(AParcel_create());
  AParcel_unmarshal(parcel.get(), data + 2, size - 2);

  // A run of typed reads chosen by the first byte, two bits at a time.
  for (int i = 0; i < 4; ++i) {
    switch ((ops >> (2 * i)) & 3) {
      case 0:
        ReadAs<std::optional<std::string>>(parcel.get());
        break;
      case 1:
        ReadAs<std::vector<int64_t>>(parcel.get());
        break;
      case 2:
        ReadAs<std::optional<std::vector<std::optional<std::string>>>>(parcel.get());
        break;
      case 3: {
        AStatus* status = nullptr;
        if (AParcel_readStatusHeader(parcel.get(), &status) == STATUS_OK) AStatus_delete(status);
        break;
      }
    }
  }
  AParcel_setDataPosition(parcel.get(), 0);
  aidl::android::hardware::common::fmq::MQDescriptor<int8_t, android::SynchronizedReadWrite> desc;
  if (ndk::AParcel_readData(parcel.get(), &desc) == STATUS_OK) {
    android::AidlMessageQueue<int8_t, android::SynchronizedReadWrite> queue(desc, false);
    (void)queue.isValid();
  }

  // The same bytes as the arguments of a call to the stub.
  static std::shared_ptr<Echo> service = ndk::SharedRefBase::make<Echo>();
  ndk::SpAIBinder binder = service->asBinder();
  ndk::ScopedAParcel in;
  ndk::ScopedAParcel out;
  if (AIBinder_prepareTransaction(binder.get(), in.getR()) != STATUS_OK) return 0;
  AParcel_appendFrom(parcel.get(), in.get(), 0, AParcel_getDataSize(parcel.get()));
  AIBinder_transact(binder.get(), FIRST_CALL_TRANSACTION + code % 12, in.getR(), out.getR(), 0);
  return 0;
}
