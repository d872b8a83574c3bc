/*
 * Serves property requests with free functions of one shape: read the key and the other arguments,
 * call the property library, hand back the value. The module's record registers itself during
 * static initialisation, and instantiate later copies the handler list into the dispatch table it
 * is given. A handler's return value becomes the first word of the reply, so even BAD_VALUE
 * reaches the client as an answered request.
 */
#include "propertiesctrl.h"

#include <cutils/properties.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include <new>

#include "MwLog.h"

using android::String16;
using android::String8;
using android::hardware::Parcel;

namespace {

const char* const kTag = "propertiesctrl";
// property_get needs room for PROPERTY_VALUE_MAX bytes, so this size must not drop below that.
constexpr size_t kValueBuffer = 1024;

// Reads one UTF-16 string argument as UTF-8; false (after a log line) when
// it is missing or malformed.
bool ReadString(const Parcel& data, const char* what, const char* request, String8* out) {
  String16 s;
  android::status_t err = data.readString16(&s);
  if (err != android::OK) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, request, __LINE__, "bad %s argument: %d", what, err);
    return false;
  }
  *out = String8(s);
  return true;
}

int set_module(const Parcel& data, Parcel*) {
  String8 key, value;
  // The order of the two reads is the order in the parcel, and the value is read only if the key
  // was.
  if (!ReadString(data, "key", __func__, &key) || !ReadString(data, "value", __func__, &value)) {
    return android::BAD_VALUE;
  }
  return property_set(key.string(), value.string());
}

int get_module(const Parcel& data, Parcel* reply) {
  String8 key;
  if (!ReadString(data, "key", __func__, &key)) return android::BAD_VALUE;
  char value[kValueBuffer] = {};
  int len = property_get(key.string(), value, "");
  reply->writeString16(String16(len > 0 ? value : ""));
  return len;
}

int get_def_module(const Parcel& data, Parcel* reply) {
  String8 key;
  String16 def;
  if (!ReadString(data, "key", __func__, &key)) return android::BAD_VALUE;
  android::status_t err = data.readString16(&def);
  if (err != android::OK) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "bad default argument: %d", err);
    return android::BAD_VALUE;
  }
  char value[kValueBuffer] = {};
  // For an unset property, property_get copies the default into the buffer: with default "on", the
  // value is "on" and the result 2.
  int len = property_get(key.string(), value, String8(def).string());
  // Nothing read: the default goes back as it came.
  reply->writeString16(len > 0 ? String16(value) : def);
  return len;
}

int getInt_module(const Parcel& data, Parcel*) {
  String8 key;
  int32_t def = 0;
  if (!ReadString(data, "key", __func__, &key)) return android::BAD_VALUE;
  if (data.readInt32(&def) != android::OK) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "missing default");
    return android::BAD_VALUE;
  }
  // The value is itself the result, so nothing goes into the reply parcel. The default also comes
  // back when the property's text is not a number.
  return property_get_int32(key.string(), def);
}

int getLong_module(const Parcel& data, Parcel* reply) {
  String8 key;
  int64_t def = 0;
  if (!ReadString(data, "key", __func__, &key)) return android::BAD_VALUE;
  if (data.readInt64(&def) != android::OK) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "missing default");
    return android::BAD_VALUE;
  }
  int64_t v = property_get_int64(key.string(), def);
  reply->writeInt64(v);
  // -1 covers both an unset property and one that holds the default: with default 30, the text
  // "30" gives -1 and "45" gives 0.
  return v == def ? -1 : 0;
}

int getBoolean_module(const Parcel& data, Parcel* reply) {
  String8 key;
  bool def = false;
  if (!ReadString(data, "key", __func__, &key)) return android::BAD_VALUE;
  if (data.readBool(&def) != android::OK) {
    MwLog::PrintLog(MW_LOG_ERROR, kTag, __func__, __LINE__, "missing default");
    return android::BAD_VALUE;
  }
  // Text that is not a known boolean word yields the default. With default true, "off" writes
  // false and returns 0.
  bool v = property_get_bool(key.string(), def ? 1 : 0) != 0;
  reply->writeBool(v);
  return v == def ? -1 : 0;
}

struct HandlerEntry {
  uint32_t code;
  MwHandler handler;
};

const HandlerEntry kHandlers[] = {
    {propertiesctrl::kSet, set_module},
    {propertiesctrl::kGet, get_module},
    {propertiesctrl::kGetDefault, get_def_module},
    {propertiesctrl::kGetInt, getInt_module},
    {propertiesctrl::kGetLong, getLong_module},
    {propertiesctrl::kGetBoolean, getBoolean_module},
};

int ModuleInit(IMwDispatch* dispatch) {
  if (dispatch == nullptr) return -1;
  // Codes 1 to 6 have no bits under kGroupMask and so share group 0. A code already in the table
  // keeps its handler, which is not reported as a failure.
  for (const HandlerEntry& e : kHandlers) dispatch->insertInterface(e.code, e.handler);
  return 0;
}

// Nothing to withdraw: the adaptor deletes its table before it calls deinstantiate.
int ModuleExit() { return 0; }

}  // namespace

MW_IMPLEMENT_MODULE(propertiesctrl, MwObject);

int (*propertiesctrl::m_pfnInit)(IMwDispatch*) = ModuleInit;
int (*propertiesctrl::m_pfnExit)() = ModuleExit;

MwObject* propertiesctrl::createObject() {
  // The same object is returned by every call, so callers must not delete it.
  static propertiesctrl instance;
  return &instance;
}

int propertiesctrl::instantiate(IMwDispatch* dispatch) {
  return m_pfnInit != nullptr ? m_pfnInit(dispatch) : -1;
}

int propertiesctrl::deinstantiate() { return m_pfnExit != nullptr ? m_pfnExit() : -1; }
