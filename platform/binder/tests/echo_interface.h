// A sample interface, shaped as the NDK backend generates one:
//
//   package torvane.test;
//   parcelable Caller { int uid; int pid; String domain; }
//   interface IEchoCallback { oneway void onEcho(String text); }
//   interface IEcho {
//     String echo(String text);                 // 1
//     int[] reverse(in int[] values);           // 2
//     oneway void post(int seq);                // 3
//     int[] posted();                           // 4
//     void setCallback(IEchoCallback cb);       // 5  (null allowed)
//     Caller whoCalls();                        // 6
//     void fail(int code, String message);      // 7  service-specific error
//     String readFd(in ParcelFileDescriptor fd);// 8
//   }
#pragma once

#include <android/binder_interface_utils.h>
#include <android/binder_parcel_utils.h>

#include <mutex>
#include <string>
#include <vector>

namespace aidl::torvane::test {

// Passed by value through the NDK parcel helpers, which call the two members below. Both must
// handle the fields in the same order, because a parcel carries no field names to match them by.
class Caller {
 public:
  // Signed because AIDL has no unsigned int; EchoService::whoCalls casts the caller's uid to fit.
  int32_t uid = 0;
  int32_t pid = 0;
  std::string domain;

  binder_status_t readFromParcel(const AParcel* parcel);
  binder_status_t writeToParcel(AParcel* parcel) const;
};

// The way back from service to client: a client implements it and hands it to IEcho::setCallback.
// Its method is oneway, so a call through a proxy does not wait for the receiver to run it.
class IEchoCallback : public ::ndk::ICInterface {
 public:
  static const char* descriptor;
  static constexpr int32_t version = 1;
  // AIDL's marker for an interface that is not frozen. Two differing builds can both carry it, so
  // equal values do not prove equal interfaces.
  static inline const std::string hash = "notfrozen";
  static constexpr uint32_t TRANSACTION_onEcho = FIRST_CALL_TRANSACTION + 0;
  // Method codes count up from FIRST_CALL_TRANSACTION, which is 1, while these two sit at the top
  // of the user range (0x00ffffff and one below), so new methods do not collide with them.
  static constexpr uint32_t TRANSACTION_getInterfaceVersion = 16777215;
  static constexpr uint32_t TRANSACTION_getInterfaceHash = 16777214;

  static std::shared_ptr<IEchoCallback> fromBinder(const ::ndk::SpAIBinder& binder);
  static binder_status_t writeToParcel(AParcel* parcel, const std::shared_ptr<IEchoCallback>& instance);
  static binder_status_t readFromParcel(const AParcel* parcel, std::shared_ptr<IEchoCallback>* instance);

  virtual ::ndk::ScopedAStatus onEcho(const std::string& in_text) = 0;
  // Asks the object itself, which may live in a process built from another version; the constants
  // above tell only what this side was compiled with.
  virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* tvn_return) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* tvn_return) = 0;
};

// Callers hold this type wherever the service lives: BnEcho is the base a service extends, BpEcho
// the proxy to a remote one. Errors come back in the status and results through the last pointer,
// so check the status before using a result.
class IEcho : public ::ndk::ICInterface {
 public:
  static const char* descriptor;
  static constexpr int32_t version = 1;
  static inline const std::string hash = "b7e2a1c3d4f5061728394a5b6c7d8e9f00112233";
  // Both sides must agree on these numbers. They follow declaration order, from echo at 1 to
  // readFd at 8, so inserting a method in the middle would make peers built earlier reach the
  // wrong one.
  static constexpr uint32_t TRANSACTION_echo = FIRST_CALL_TRANSACTION + 0;
  static constexpr uint32_t TRANSACTION_reverse = FIRST_CALL_TRANSACTION + 1;
  static constexpr uint32_t TRANSACTION_post = FIRST_CALL_TRANSACTION + 2;
  static constexpr uint32_t TRANSACTION_posted = FIRST_CALL_TRANSACTION + 3;
  static constexpr uint32_t TRANSACTION_setCallback = FIRST_CALL_TRANSACTION + 4;
  static constexpr uint32_t TRANSACTION_whoCalls = FIRST_CALL_TRANSACTION + 5;
  static constexpr uint32_t TRANSACTION_fail = FIRST_CALL_TRANSACTION + 6;
  static constexpr uint32_t TRANSACTION_readFd = FIRST_CALL_TRANSACTION + 7;
  static constexpr uint32_t TRANSACTION_getInterfaceVersion = 16777215;
  static constexpr uint32_t TRANSACTION_getInterfaceHash = 16777214;

  static std::shared_ptr<IEcho> fromBinder(const ::ndk::SpAIBinder& binder);
  static binder_status_t writeToParcel(AParcel* parcel, const std::shared_ptr<IEcho>& instance);
  static binder_status_t readFromParcel(const AParcel* parcel, std::shared_ptr<IEcho>* instance);
  static bool setDefaultImpl(const std::shared_ptr<IEcho>& impl);
  // Returns a reference; copy the shared pointer to hold an owner of your own.
  static const std::shared_ptr<IEcho>& getDefaultImpl();

  virtual ::ndk::ScopedAStatus echo(const std::string& in_text, std::string* tvn_return) = 0;
  virtual ::ndk::ScopedAStatus reverse(const std::vector<int32_t>& in_values,
                                       std::vector<int32_t>* tvn_return) = 0;
  // Oneway: through a proxy, an ok status means the call was sent, not that it ran, so a posted()
  // right after it may not show the number yet.
  virtual ::ndk::ScopedAStatus post(int32_t in_seq) = 0;
  virtual ::ndk::ScopedAStatus posted(std::vector<int32_t>* tvn_return) = 0;
  virtual ::ndk::ScopedAStatus setCallback(const std::shared_ptr<IEchoCallback>& in_cb) = 0;
  virtual ::ndk::ScopedAStatus whoCalls(Caller* tvn_return) = 0;
  virtual ::ndk::ScopedAStatus fail(int32_t in_code, const std::string& in_message) = 0;
  // The descriptor is only borrowed for the call; an implementation that needs it longer must
  // duplicate it.
  virtual ::ndk::ScopedAStatus readFd(const ::ndk::ScopedFileDescriptor& in_fd, std::string* tvn_return) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceVersion(int32_t* tvn_return) = 0;
  virtual ::ndk::ScopedAStatus getInterfaceHash(std::string* tvn_return) = 0;

 private:
  // Static, so it belongs to the interface and not to a single proxy.
  static std::shared_ptr<IEcho> default_impl;
};

// Base for callback implementations: a subclass supplies onEcho, while version and hash are final
// and cannot be changed there.
class BnEchoCallback : public ::ndk::BnCInterface<IEchoCallback> {
 public:
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* tvn_return) final;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* tvn_return) final;

 protected:
  ::ndk::SpAIBinder createBinder() override;
};

class BpEchoCallback : public ::ndk::BpCInterface<IEchoCallback> {
 public:
  explicit BpEchoCallback(const ::ndk::SpAIBinder& binder);
  ::ndk::ScopedAStatus onEcho(const std::string& in_text) override;
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* tvn_return) override;
};

// Leaves the eight service methods abstract. The base's asBinder calls createBinder when it needs
// a binder for the object, so subclasses need not create one.
class BnEcho : public ::ndk::BnCInterface<IEcho> {
 public:
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* tvn_return) final;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* tvn_return) final;

 protected:
  ::ndk::SpAIBinder createBinder() override;
};

// Unlike BpEchoCallback, this proxy has members to remember the remote version and hash.
class BpEcho : public ::ndk::BpCInterface<IEcho> {
 public:
  explicit BpEcho(const ::ndk::SpAIBinder& binder);
  ::ndk::ScopedAStatus echo(const std::string& in_text, std::string* tvn_return) override;
  ::ndk::ScopedAStatus reverse(const std::vector<int32_t>& in_values,
                               std::vector<int32_t>* tvn_return) override;
  ::ndk::ScopedAStatus post(int32_t in_seq) override;
  ::ndk::ScopedAStatus posted(std::vector<int32_t>* tvn_return) override;
  ::ndk::ScopedAStatus setCallback(const std::shared_ptr<IEchoCallback>& in_cb) override;
  ::ndk::ScopedAStatus whoCalls(Caller* tvn_return) override;
  ::ndk::ScopedAStatus fail(int32_t in_code, const std::string& in_message) override;
  ::ndk::ScopedAStatus readFd(const ::ndk::ScopedFileDescriptor& in_fd, std::string* tvn_return) override;
  ::ndk::ScopedAStatus getInterfaceVersion(int32_t* tvn_return) override;
  ::ndk::ScopedAStatus getInterfaceHash(std::string* tvn_return) override;

 private:
  std::mutex cache_mutex_;
  // Negative, so it cannot be mistaken for a real version such as 1.
  int32_t cached_version_ = -1;
  std::string cached_hash_;
};

}  // namespace aidl::torvane::test
