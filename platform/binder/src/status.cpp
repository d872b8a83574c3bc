// AStatus: exception, service-specific error or transport status of a call.
#define LOG_TAG "binder"

#include <cstdlib>
#include <cstring>
#include <string>

#include "binder_internal.h"

namespace {

// Builds heap-allocated statuses and reads them back. The factories all end in Make, and the
// exception it stores decides which other field counts: the getters return the service-specific
// code or the transport status only under the matching exception. The caller owns the result and
// ends it with AStatus_delete; a description is a separate allocation with its own release
// function.
AStatus* Make(binder_exception_t exception, int32_t service_specific, binder_status_t status,
              const char* message) {
  auto* s = new AStatus;
  s->exception = exception;
  s->service_specific = service_specific;
  s->status = status;
  // A string must not be assigned a null pointer, so without a message the field stays empty.
  if (message != nullptr) s->message = message;
  return s;
}

AStatus* FromException(binder_exception_t exception, const char* message) {
  switch (exception) {
    case EX_SERVICE_SPECIFIC:
      return Make(exception, 0, STATUS_OK, message);
    case EX_TRANSACTION_FAILED:
      // No transport status comes with a bare exception code; storing STATUS_OK here would make
      // AStatus_getStatus report success for a failed transaction.
      return Make(exception, 0, STATUS_UNKNOWN_ERROR, message);
    default:
      return Make(exception, 0, STATUS_OK, message);
  }
}

const char* ExceptionName(binder_exception_t e) {
  switch (e) {
    case EX_NONE:
      return "EX_NONE";
    case EX_SECURITY:
      return "EX_SECURITY";
    case EX_BAD_PARCELABLE:
      return "EX_BAD_PARCELABLE";
    case EX_ILLEGAL_ARGUMENT:
      return "EX_ILLEGAL_ARGUMENT";
    case EX_NULL_POINTER:
      return "EX_NULL_POINTER";
    case EX_ILLEGAL_STATE:
      return "EX_ILLEGAL_STATE";
    case EX_NETWORK_MAIN_THREAD:
      return "EX_NETWORK_MAIN_THREAD";
    case EX_UNSUPPORTED_OPERATION:
      return "EX_UNSUPPORTED_OPERATION";
    case EX_SERVICE_SPECIFIC:
      return "EX_SERVICE_SPECIFIC";
    case EX_PARCELABLE:
      return "EX_PARCELABLE";
    case EX_TRANSACTION_FAILED:
      return "EX_TRANSACTION_FAILED";
    default:
      return "EX_UNKNOWN";
  }
}

}  // namespace

AStatus* AStatus_newOk() { return Make(EX_NONE, 0, STATUS_OK, nullptr); }
AStatus* AStatus_fromExceptionCode(binder_exception_t e) { return FromException(e, nullptr); }
AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t e, const char* message) {
  return FromException(e, message);
}
AStatus* AStatus_fromServiceSpecificError(int32_t error) {
  return Make(EX_SERVICE_SPECIFIC, error, STATUS_OK, nullptr);
}
AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t error, const char* message) {
  return Make(EX_SERVICE_SPECIFIC, error, STATUS_OK, message);
}
AStatus* AStatus_fromStatus(binder_status_t status) {
  // AStatus_isOk looks only at the exception, so wrapping STATUS_OK in EX_TRANSACTION_FAILED would
  // turn success into an error.
  if (status == STATUS_OK) return AStatus_newOk();
  return Make(EX_TRANSACTION_FAILED, 0, status, nullptr);
}

bool AStatus_isOk(const AStatus* s) { return s->exception == EX_NONE; }
binder_exception_t AStatus_getExceptionCode(const AStatus* s) { return s->exception; }
int32_t AStatus_getServiceSpecificError(const AStatus* s) {
  // Zero is ambiguous: a service may also have reported 0, so callers tell the cases apart by the
  // exception code.
  return s->exception == EX_SERVICE_SPECIFIC ? s->service_specific : 0;
}
binder_status_t AStatus_getStatus(const AStatus* s) {
  return s->exception == EX_TRANSACTION_FAILED ? s->status : STATUS_OK;
}
// Points into the status itself, so it must not be used after AStatus_delete.
const char* AStatus_getMessage(const AStatus* s) { return s->message.c_str(); }

// Error 7 with message "busy" gives "Status(-8, EX_SERVICE_SPECIFIC, 7): 'busy'".
const char* AStatus_getDescription(const AStatus* s) {
  std::string d;
  if (s->exception == EX_NONE) {
    d = "No error";
  } else {
    d = std::string("Status(") + std::to_string(s->exception) + ", " + ExceptionName(s->exception);
    if (s->exception == EX_SERVICE_SPECIFIC) d += ", " + std::to_string(s->service_specific);
    if (s->exception == EX_TRANSACTION_FAILED) d += ", " + std::to_string(s->status);
    d += "): '" + s->message + "'";
  }
  // The local string dies on return, so the caller gets a malloc'ed copy, which
  // AStatus_deleteDescription must free.
  return strdup(d.c_str());
}
void AStatus_deleteDescription(const char* d) { free(const_cast<char*>(d)); }
void AStatus_delete(AStatus* s) { delete s; }
