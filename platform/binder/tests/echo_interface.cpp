// The sample interface's stub, proxy and parcelable, as generated code
// writes them.
#include "echo_interface.h"

#include <android/binder_ibinder.h>

namespace aidl::torvane::test {

// ---- Caller ----

binder_status_t Caller::readFromParcel(const AParcel* parcel) {
  // The size read below counts from here, its own four bytes included, so every bound in this
  // method is taken relative to start and not to the parcel's beginning.
  int32_t start = AParcel_getDataPosition(parcel);
  int32_t size = 0;
  binder_status_t st = AParcel_readInt32(parcel, &size);
  if (st != STATUS_OK) return st;
  // Anything under 4 could not even cover the size field itself, and the second test keeps start +
  // size from overflowing int32_t, since that sum is used as a position below.
  if (size < 4 || start > INT32_MAX - size) return STATUS_BAD_VALUE;
  // A writer that knew fewer fields sends a smaller size, and the fields it lacked keep the values
  // they had before the call. With start 16 and size 8, reading stops once the position reaches 24
  // and the parcel is left at 24; with size 4 no field is read at all.
  if (AParcel_getDataPosition(parcel) - start >= size) return AParcel_setDataPosition(parcel, start + size);
  if ((st = ::ndk::AParcel_readData(parcel, &uid)) != STATUS_OK) return st;
  if (AParcel_getDataPosition(parcel) - start >= size) return AParcel_setDataPosition(parcel, start + size);
  if ((st = ::ndk::AParcel_readData(parcel, &pid)) != STATUS_OK) return st;
  if (AParcel_getDataPosition(parcel) - start >= size) return AParcel_setDataPosition(parcel, start + size);
  if ((st = ::ndk::AParcel_readData(parcel, &domain)) != STATUS_OK) return st;
  // Jumps to the declared end even when more data lies there, so fields added after domain by a
  // newer writer are skipped and the next value in the parcel is read from the right place.
  return AParcel_setDataPosition(parcel, start + size);
}

// Fields go out in the order readFromParcel takes them. A new field belongs at the end of both, or
// older readers would take it for one they know.
binder_status_t Caller::writeToParcel(AParcel* parcel) const {
  int32_t start = AParcel_getDataPosition(parcel);
  // Holds the place of the size, which is known only after the fields are written.
  binder_status_t st = AParcel_writeInt32(parcel, 0);
  if (st != STATUS_OK) return st;
  if ((st = ::ndk::AParcel_writeData(parcel, uid)) != STATUS_OK) return st;
  if ((st = ::ndk::AParcel_writeData(parcel, pid)) != STATUS_OK) return st;
  if ((st = ::ndk::AParcel_writeData(parcel, domain)) != STATUS_OK) return st;
  int32_t end = AParcel_getDataPosition(parcel);
  // Goes back to fill in the size: with start 16 and end 40 it stores 24, which the reader turns
  // into 16 + 24 = 40. The position must then return to end, or the next write would land on top
  // of the fields.
  AParcel_setDataPosition(parcel, start);
  AParcel_writeInt32(parcel, end - start);
  return AParcel_setDataPosition(parcel, end);
}

// ---- IEchoCallback ----

static binder_status_t tvn_callback_onTransact(AIBinder* tvn_binder, transaction_code_t tvn_code,
                                               const AParcel* tvn_in, AParcel* tvn_out) {
  // Stays as it is when no case matches, which is how a caller learns that this side does not have
  // the method.
  binder_status_t tvn_ret_status = STATUS_UNKNOWN_TRANSACTION;
  // The cast is unchecked. It holds because the handler belongs to a class whose binders are
  // created in BnEchoCallback::createBinder with a BnEchoCallback as their object.
  std::shared_ptr<BnEchoCallback> tvn_impl =
      std::static_pointer_cast<BnEchoCallback>(::ndk::ICInterface::asInterface(tvn_binder));
  switch (tvn_code) {
    case IEchoCallback::TRANSACTION_onEcho: {
      std::string in_text;
      tvn_ret_status = ::ndk::AParcel_readData(tvn_in, &in_text);
      if (tvn_ret_status != STATUS_OK) break;
      ::ndk::ScopedAStatus tvn_status = tvn_impl->onEcho(in_text);
      // The proxy sends this call one-way, so no status header is written and what onEcho returned
      // is dropped; only a failure to read the argument is reported.
      tvn_ret_status = STATUS_OK;
      break;
    }
    case IEchoCallback::TRANSACTION_getInterfaceVersion: {
      int32_t tvn_return;
      ::ndk::ScopedAStatus tvn_status = tvn_impl->getInterfaceVersion(&tvn_return);
      tvn_ret_status = AParcel_writeStatusHeader(tvn_out, tvn_status.get());
      // When the implementation returns an error, the header already carries it and the
      // transaction itself still ends with STATUS_OK. No value follows, so tvn_return, perhaps
      // never set, is not sent.
      if (tvn_ret_status != STATUS_OK || !AStatus_isOk(tvn_status.get())) break;
      tvn_ret_status = ::ndk::AParcel_writeData(tvn_out, tvn_return);
      break;
    }
    case IEchoCallback::TRANSACTION_getInterfaceHash: {
      std::string tvn_return;
      ::ndk::ScopedAStatus tvn_status = tvn_impl->getInterfaceHash(&tvn_return);
      tvn_ret_status = AParcel_writeStatusHeader(tvn_out, tvn_status.get());
      if (tvn_ret_status != STATUS_OK || !AStatus_isOk(tvn_status.get())) break;
      tvn_ret_status = ::ndk::AParcel_writeData(tvn_out, tvn_return);
      break;
    }
  }
  return tvn_ret_status;
}

// Runs during dynamic initialization, yet may use the descriptor defined below it: that pointer is
// set from a string literal, which happens before any dynamic initialization.
static AIBinder_Class* tvn_g_callback_clazz =
    ::ndk::ICInterface::defineClass(IEchoCallback::descriptor, tvn_callback_onTransact);

const char* IEchoCallback::descriptor = "torvane.test.IEchoCallback";

std::shared_ptr<IEchoCallback> IEchoCallback::fromBinder(const ::ndk::SpAIBinder& binder) {
  // Fails for a null binder or one already tied to a different interface, so callers must be ready
  // for a null result.
  if (!AIBinder_associateClass(binder.get(), tvn_g_callback_clazz)) return nullptr;
  // A binder implemented here yields its own object, and calls on it are plain virtual calls with
  // no parcel. Otherwise a new proxy is made each time, so two calls with the same remote binder
  // give two distinct objects.
  std::shared_ptr<::ndk::ICInterface> interface = ::ndk::ICInterface::asInterface(binder.get());
  if (interface) return std::static_pointer_cast<IEchoCallback>(interface);
  return ::ndk::SharedRefBase::make<BpEchoCallback>(binder);
}

binder_status_t IEchoCallback::writeToParcel(AParcel* parcel,
                                             const std::shared_ptr<IEchoCallback>& instance) {
  return AParcel_writeStrongBinder(parcel, instance ? instance->asBinder().get() : nullptr);
}

binder_status_t IEchoCallback::readFromParcel(const AParcel* parcel,
                                              std::shared_ptr<IEchoCallback>* instance) {
  ::ndk::SpAIBinder binder;
  binder_status_t status = AParcel_readStrongBinder(parcel, binder.getR());
  // On this path *instance is left untouched. Past it, *instance can still be null with STATUS_OK,
  // when fromBinder does not accept the binder.
  if (status != STATUS_OK) return status;
  *instance = IEchoCallback::fromBinder(binder);
  return STATUS_OK;
}

::ndk::SpAIBinder BnEchoCallback::createBinder() {
  // AIBinder_new returns a reference that the SpAIBinder takes over, so no extra increment is
  // needed. The class passed here is what lets fromBinder and the handler recognise the binder.
  AIBinder* binder = AIBinder_new(tvn_g_callback_clazz, static_cast<void*>(this));
  return ::ndk::SpAIBinder(binder);
}
::ndk::ScopedAStatus BnEchoCallback::getInterfaceVersion(int32_t* tvn_return) {
  *tvn_return = IEchoCallback::version;
  return ::ndk::ScopedAStatus(AStatus_newOk());
}
::ndk::ScopedAStatus BnEchoCallback::getInterfaceHash(std::string* tvn_return) {
  *tvn_return = IEchoCallback::hash;
  return ::ndk::ScopedAStatus(AStatus_newOk());
}

BpEchoCallback::BpEchoCallback(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}

::ndk::ScopedAStatus BpEchoCallback::onEcho(const std::string& in_text) {
  // All locals are declared before the first goto, because C++ does not let a jump pass over their
  // initialization.
  binder_status_t tvn_ret_status = STATUS_OK;
  ::ndk::ScopedAStatus tvn_status;
  ::ndk::ScopedAParcel tvn_in;
  ::ndk::ScopedAParcel tvn_out;
  tvn_ret_status = AIBinder_prepareTransaction(asBinder().get(), tvn_in.getR());
  if (tvn_ret_status != STATUS_OK) goto tvn_error;
  tvn_ret_status = ::ndk::AParcel_writeData(tvn_in.get(), in_text);
  if (tvn_ret_status != STATUS_OK) goto tvn_error;
  // The transaction takes over the input parcel whether or not it succeeds. Being one-way, it
  // returns without waiting for onEcho to run, so the status tells only whether the call could be
  // sent.
  tvn_ret_status =
      AIBinder_transact(asBinder().get(), TRANSACTION_onEcho, tvn_in.getR(), tvn_out.getR(), FLAG_ONEWAY);
tvn_error:
  tvn_status.set(AStatus_fromStatus(tvn_ret_status));
  return tvn_status;
}

namespace {
// Shared by both proxies: a call with no arguments whose reply is a status
// and one value.
template <typename T>
::ndk::ScopedAStatus CallForValue(AIBinder* binder, transaction_code_t code, T* out) {
  ::ndk::ScopedAParcel in;
  ::ndk::ScopedAParcel reply;
  // Preparing creates the parcel with the interface header that the receiving side checks, so it
  // must come before any write, and the binder must already have its class.
  binder_status_t st = AIBinder_prepareTransaction(binder, in.getR());
  if (st == STATUS_OK) st = AIBinder_transact(binder, code, in.getR(), reply.getR(), 0);
  if (st != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(st);
  ::ndk::ScopedAStatus status;
  st = AParcel_readStatusHeader(reply.get(), status.getR());
  if (st != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(st);
  // An error from the implementation ends the reply after the header; reading on would find no
  // value, so *out is left alone.
  if (!status.isOk()) return status;
  st = ::ndk::AParcel_readData(reply.get(), out);
  // ScopedAStatus can only be moved, and a name inside a conditional expression is not moved by
  // itself, hence the explicit std::move.
  return st != STATUS_OK ? ::ndk::ScopedAStatus::fromStatus(st) : std::move(status);
}
}  // namespace

::ndk::ScopedAStatus BpEchoCallback::getInterfaceVersion(int32_t* tvn_return) {
  // Asks the other side on every call, while BpEcho below keeps the first good answer.
  return CallForValue(asBinder().get(), TRANSACTION_getInterfaceVersion, tvn_return);
}
::ndk::ScopedAStatus BpEchoCallback::getInterfaceHash(std::string* tvn_return) {
  return CallForValue(asBinder().get(), TRANSACTION_getInterfaceHash, tvn_return);
}

// ---- IEcho ----

static binder_status_t tvn_echo_onTransact(AIBinder* tvn_binder, transaction_code_t tvn_code,
                                           const AParcel* tvn_in, AParcel* tvn_out) {
  // Each case replaces this value; a code outside the switch returns it, and that is what triggers
  // ECHO_DEFAULT on the proxy's side.
  binder_status_t tvn_ret_status = STATUS_UNKNOWN_TRANSACTION;
  std::shared_ptr<BnEcho> tvn_impl =
      std::static_pointer_cast<BnEcho>(::ndk::ICInterface::asInterface(tvn_binder));
  // Writes the status and, when it is ok, the result.
  auto reply = [&](const ::ndk::ScopedAStatus& status, const auto* result) {
    binder_status_t st = AParcel_writeStatusHeader(tvn_out, status.get());
    // For a method without a result, or one that failed, the header is the whole reply, and st is
    // then STATUS_OK even though the header carries an error.
    if (st != STATUS_OK || !AStatus_isOk(status.get()) || result == nullptr) return st;
    return ::ndk::AParcel_writeData(tvn_out, *result);
  };
  // A bare nullptr cannot match the lambda's const auto* parameter, so void methods pass this
  // typed pointer. It is never dereferenced; int32_t only has to be a type AParcel_writeData
  // accepts.
  const int32_t* no_result = nullptr;
  switch (tvn_code) {
    case IEcho::TRANSACTION_echo: {
      std::string in_text, tvn_return;
      if ((tvn_ret_status = ::ndk::AParcel_readData(tvn_in, &in_text)) != STATUS_OK) break;
      // The method call is itself an argument, so it has finished and filled tvn_return before the
      // body of reply reads through the pointer.
      tvn_ret_status = reply(tvn_impl->echo(in_text, &tvn_return), &tvn_return);
      break;
    }
    case IEcho::TRANSACTION_reverse: {
      std::vector<int32_t> in_values, tvn_return;
      if ((tvn_ret_status = ::ndk::AParcel_readData(tvn_in, &in_values)) != STATUS_OK) break;
      tvn_ret_status = reply(tvn_impl->reverse(in_values, &tvn_return), &tvn_return);
      break;
    }
    case IEcho::TRANSACTION_post: {
      int32_t in_seq;
      if ((tvn_ret_status = ::ndk::AParcel_readData(tvn_in, &in_seq)) != STATUS_OK) break;
      ::ndk::ScopedAStatus tvn_status = tvn_impl->post(in_seq);
      // One-way like onEcho: the returned status is discarded and nothing is written to tvn_out.
      tvn_ret_status = STATUS_OK;
      break;
    }
    case IEcho::TRANSACTION_posted: {
      std::vector<int32_t> tvn_return;
      tvn_ret_status = reply(tvn_impl->posted(&tvn_return), &tvn_return);
      break;
    }
    case IEcho::TRANSACTION_setCallback: {
      std::shared_ptr<IEchoCallback> in_cb;
      if ((tvn_ret_status = IEchoCallback::readFromParcel(tvn_in, &in_cb)) != STATUS_OK) break;
      // in_cb may be null here, so an implementation has to accept that.
      tvn_ret_status = reply(tvn_impl->setCallback(in_cb), no_result);
      break;
    }
    case IEcho::TRANSACTION_whoCalls: {
      Caller tvn_return;
      tvn_ret_status = reply(tvn_impl->whoCalls(&tvn_return), &tvn_return);
      break;
    }
    case IEcho::TRANSACTION_fail: {
      int32_t in_code;
      std::string in_message;
      // Values in the parcel carry no names, so they must be read in the order BpEcho::fail passes
      // them to Call: the code, then the message.
      if ((tvn_ret_status = ::ndk::AParcel_readData(tvn_in, &in_code)) != STATUS_OK) break;
      if ((tvn_ret_status = ::ndk::AParcel_readData(tvn_in, &in_message)) != STATUS_OK) break;
      tvn_ret_status = reply(tvn_impl->fail(in_code, in_message), no_result);
      break;
    }
    case IEcho::TRANSACTION_readFd: {
      ::ndk::ScopedFileDescriptor in_fd;
      std::string tvn_return;
      // in_fd owns the descriptor read from the parcel and closes it when this case ends. An
      // implementation that needs it for longer must duplicate it.
      if ((tvn_ret_status = ::ndk::AParcel_readData(tvn_in, &in_fd)) != STATUS_OK) break;
      tvn_ret_status = reply(tvn_impl->readFd(in_fd, &tvn_return), &tvn_return);
      break;
    }
    case IEcho::TRANSACTION_getInterfaceVersion: {
      int32_t tvn_return;
      tvn_ret_status = reply(tvn_impl->getInterfaceVersion(&tvn_return), &tvn_return);
      break;
    }
    case IEcho::TRANSACTION_getInterfaceHash: {
      std::string tvn_return;
      tvn_ret_status = reply(tvn_impl->getInterfaceHash(&tvn_return), &tvn_return);
      break;
    }
  }
  return tvn_ret_status;
}

// Names are looked up by position, counted from the first transaction code, so the order must
// follow the codes: "echo" at index 0 belongs to the first. The version and hash calls have no
// entry.
static const char* tvn_g_echo_names[] = {"echo",        "reverse",  "post", "posted",
                                         "setCallback", "whoCalls", "fail", "readFd"};
static AIBinder_Class* tvn_g_echo_clazz = [] {
  AIBinder_Class* clazz = ::ndk::ICInterface::defineClass(IEcho::descriptor, tvn_echo_onTransact);
  // The 8 must equal the number of names above. The class keeps using the array afterwards, which
  // is why it is static.
  AIBinder_Class_setTransactionCodeToFunctionNameMap(clazz, tvn_g_echo_names, 8);
  return clazz;
}();

const char* IEcho::descriptor = "torvane.test.IEcho";
std::shared_ptr<IEcho> IEcho::default_impl = nullptr;

std::shared_ptr<IEcho> IEcho::fromBinder(const ::ndk::SpAIBinder& binder) {
  if (!AIBinder_associateClass(binder.get(), tvn_g_echo_clazz)) return nullptr;
  std::shared_ptr<::ndk::ICInterface> interface = ::ndk::ICInterface::asInterface(binder.get());
  if (interface) return std::static_pointer_cast<IEcho>(interface);
  return ::ndk::SharedRefBase::make<BpEcho>(binder);
}
binder_status_t IEcho::writeToParcel(AParcel* parcel, const std::shared_ptr<IEcho>& instance) {
  return AParcel_writeStrongBinder(parcel, instance ? instance->asBinder().get() : nullptr);
}
binder_status_t IEcho::readFromParcel(const AParcel* parcel, std::shared_ptr<IEcho>* instance) {
  ::ndk::SpAIBinder binder;
  binder_status_t status = AParcel_readStrongBinder(parcel, binder.getR());
  if (status != STATUS_OK) return status;
  *instance = IEcho::fromBinder(binder);
  return STATUS_OK;
}
bool IEcho::setDefaultImpl(const std::shared_ptr<IEcho>& impl) {
  // The first non-null implementation stays for the life of the process: a second call, or one
  // with null, changes nothing and returns false.
  if (!IEcho::default_impl && impl) {
    IEcho::default_impl = impl;
    return true;
  }
  return false;
}
const std::shared_ptr<IEcho>& IEcho::getDefaultImpl() { return IEcho::default_impl; }

::ndk::SpAIBinder BnEcho::createBinder() {
  AIBinder* binder = AIBinder_new(tvn_g_echo_clazz, static_cast<void*>(this));
  return ::ndk::SpAIBinder(binder);
}
::ndk::ScopedAStatus BnEcho::getInterfaceVersion(int32_t* tvn_return) {
  *tvn_return = IEcho::version;
  return ::ndk::ScopedAStatus(AStatus_newOk());
}
::ndk::ScopedAStatus BnEcho::getInterfaceHash(std::string* tvn_return) {
  *tvn_return = IEcho::hash;
  return ::ndk::ScopedAStatus(AStatus_newOk());
}

BpEcho::BpEcho(const ::ndk::SpAIBinder& binder) : BpCInterface(binder) {}

namespace {
// A two-way call: writes the arguments, reads the status and, when it is
// ok, the result. An unknown code goes to the default implementation.
template <typename Result, typename... Args>
::ndk::ScopedAStatus Call(AIBinder* binder, transaction_code_t code, Result* result, const Args&... args) {
  ::ndk::ScopedAParcel in;
  ::ndk::ScopedAParcel out;
  // The fold after this line writes the arguments from left to right and skips the rest after a
  // failure. For fail(7, "x") it writes 7, then "x"; if writing 7 fails, "x" is not tried and that
  // status reaches the check below. With no arguments, as for posted, it does nothing.
  binder_status_t st = AIBinder_prepareTransaction(binder, in.getR());
  ((st = st == STATUS_OK ? ::ndk::AParcel_writeData(in.get(), args) : st), ...);
  if (st == STATUS_OK) st = AIBinder_transact(binder, code, in.getR(), out.getR(), 0);
  // Failures of the transaction itself become a status whose getStatus() returns st, which is the
  // value ECHO_DEFAULT compares.
  if (st != STATUS_OK) return ::ndk::ScopedAStatus::fromStatus(st);
  ::ndk::ScopedAStatus status;
  if ((st = AParcel_readStatusHeader(out.get(), status.getR())) != STATUS_OK) {
    return ::ndk::ScopedAStatus::fromStatus(st);
  }
  // Errors raised by the implementation leave here unchanged, with *result untouched.
  if (!status.isOk() || result == nullptr) return status;
  st = ::ndk::AParcel_readData(out.get(), result);
  return st != STATUS_OK ? ::ndk::ScopedAStatus::fromStatus(st) : std::move(status);
}
// Cast to int32_t* by callers without a result, so that Result can be deduced and the read in Call
// compiles, though it is not reached.
std::nullptr_t kNoResult = nullptr;
}  // namespace

// Needs a local named tvn_status and returns from the enclosing method when it applies. If a
// service built without readFd answers STATUS_UNKNOWN_TRANSACTION and a default is set, the
// default's readFd supplies the result; without a default, the caller gets the unknown-transaction
// status. Other failures, such as a dead object, do not go to the default.
#define ECHO_DEFAULT(call)                                                               \
  if (tvn_status.getStatus() == STATUS_UNKNOWN_TRANSACTION && IEcho::getDefaultImpl()) { \
    return IEcho::getDefaultImpl()->call;                                                \
  }

::ndk::ScopedAStatus BpEcho::echo(const std::string& in_text, std::string* tvn_return) {
  // Call takes the result pointer ahead of the arguments, the reverse of this method's own order.
  auto tvn_status = Call(asBinder().get(), TRANSACTION_echo, tvn_return, in_text);
  ECHO_DEFAULT(echo(in_text, tvn_return));
  return tvn_status;
}
::ndk::ScopedAStatus BpEcho::reverse(const std::vector<int32_t>& in_values,
                                     std::vector<int32_t>* tvn_return) {
  auto tvn_status = Call(asBinder().get(), TRANSACTION_reverse, tvn_return, in_values);
  ECHO_DEFAULT(reverse(in_values, tvn_return));
  return tvn_status;
}
::ndk::ScopedAStatus BpEcho::post(int32_t in_seq) {
  ::ndk::ScopedAParcel in;
  ::ndk::ScopedAParcel out;
  // Call is not used because it waits for a reply and reads a header, and a one-way call has
  // neither. The status covers sending only, so an unknown code would not show here and the
  // default is not consulted.
  binder_status_t st = AIBinder_prepareTransaction(asBinder().get(), in.getR());
  if (st == STATUS_OK) st = ::ndk::AParcel_writeData(in.get(), in_seq);
  if (st == STATUS_OK)
    st = AIBinder_transact(asBinder().get(), TRANSACTION_post, in.getR(), out.getR(), FLAG_ONEWAY);
  return ::ndk::ScopedAStatus::fromStatus(st);
}
::ndk::ScopedAStatus BpEcho::posted(std::vector<int32_t>* tvn_return) {
  auto tvn_status = Call(asBinder().get(), TRANSACTION_posted, tvn_return);
  ECHO_DEFAULT(posted(tvn_return));
  return tvn_status;
}
::ndk::ScopedAStatus BpEcho::setCallback(const std::shared_ptr<IEchoCallback>& in_cb) {
  ::ndk::SpAIBinder cb = in_cb ? in_cb->asBinder() : ::ndk::SpAIBinder();
  std::optional<::ndk::SpAIBinder> arg;
  // A null in_cb and one whose asBinder() is null both leave the optional empty, so a missing
  // callback is sent as an absent value and not as a present binder holding null.
  if (cb.get() != nullptr) arg = cb;
  auto tvn_status = Call(asBinder().get(), TRANSACTION_setCallback, static_cast<int32_t*>(kNoResult), arg);
  ECHO_DEFAULT(setCallback(in_cb));
  return tvn_status;
}
::ndk::ScopedAStatus BpEcho::whoCalls(Caller* tvn_return) {
  auto tvn_status = Call(asBinder().get(), TRANSACTION_whoCalls, tvn_return);
  ECHO_DEFAULT(whoCalls(tvn_return));
  return tvn_status;
}
::ndk::ScopedAStatus BpEcho::fail(int32_t in_code, const std::string& in_message) {
  auto tvn_status =
      Call(asBinder().get(), TRANSACTION_fail, static_cast<int32_t*>(kNoResult), in_code, in_message);
  ECHO_DEFAULT(fail(in_code, in_message));
  return tvn_status;
}
::ndk::ScopedAStatus BpEcho::readFd(const ::ndk::ScopedFileDescriptor& in_fd, std::string* tvn_return) {
  // The descriptor is only borrowed: in_fd still belongs to the caller after the call.
  auto tvn_status = Call(asBinder().get(), TRANSACTION_readFd, tvn_return, in_fd);
  ECHO_DEFAULT(readFd(in_fd, tvn_return));
  return tvn_status;
}
::ndk::ScopedAStatus BpEcho::getInterfaceVersion(int32_t* tvn_return) {
  // Held across the remote call, so threads asking at the same time wait for one answer and do not
  // each send a request. The hash uses the same mutex, so it waits too.
  std::lock_guard<std::mutex> lock(cache_mutex_);
  // -1 means not yet known.
  if (cached_version_ != -1) {
    *tvn_return = cached_version_;
    return ::ndk::ScopedAStatus::ok();
  }
  auto tvn_status = Call(asBinder().get(), TRANSACTION_getInterfaceVersion, tvn_return);
  // Only a good answer is kept, so a failed call is tried again next time.
  if (tvn_status.isOk()) cached_version_ = *tvn_return;
  return tvn_status;
}
::ndk::ScopedAStatus BpEcho::getInterfaceHash(std::string* tvn_return) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  // The empty string plays the part that -1 plays for the version, so an empty answer would be
  // asked for again on each call.
  if (!cached_hash_.empty()) {
    *tvn_return = cached_hash_;
    return ::ndk::ScopedAStatus::ok();
  }
  auto tvn_status = Call(asBinder().get(), TRANSACTION_getInterfaceHash, tvn_return);
  if (tvn_status.isOk()) cached_hash_ = *tvn_return;
  return tvn_status;
}

}  // namespace aidl::torvane::test
