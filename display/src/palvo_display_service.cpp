// The display service: JSON requests to display adapter calls.
#include <PalvoDisplayService.h>
#include <aidlcommonsupport/NativeHandle.h>
#include <android/binder_ibinder.h>
#include <log/log.h>
#include <palvo/ComposerHelpers.h>
#include <palvo/DebugHelper.h>
#include <palvo/DisplayRecords.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#undef LOG_TAG
// Receives JSON requests over binder, runs the display adapter call they name and returns the
// results as JSON. Both message methods go through handleRequest, which records the request on
// mStack, parses it, passes it to handleMessage and pops the record again. handleMessage finds the
// command in a constant table, checks and converts its parameters, and lets the command's function
// put its results under "ret". Two further methods hand out buffers as duplicated native handles,
// without JSON. The adapter is held by the service and may be null, which is checked before it is
// used.
#define LOG_TAG "PalvoDisplayService"

namespace aidl::vendor::torvane::hardware::palvodisplay2 {

using ::aidl::android::hardware::common::NativeHandle;
using ::ndk::ScopedAStatus;

namespace {

// Serves both as the service-specific binder error and, for setWhiteBoardMode, as a "value" inside
// an otherwise successful reply.
constexpr int32_t kInvalid = -22;

// ---- the command table ----

// How a parameter is read. kFlag is a text that counts as true only when it
// is exactly "true".
enum class Kind { kUnsigned, kInt, kFloat, kBool, kText, kFlag };

// The kind belongs to the command's use of a key, not to the key itself: "value" is a flag for
// hideVideoLayer, text for setDisplayAttribute and unsigned for setReverseMode.
struct Param {
  const char* key;
  Kind kind;
};

// A parameter's value, converted as its kind says.
struct Arg {
  // Convert sets the one field that fits the kind and leaves the others at these defaults, so a
  // command has to read the field that matches its declared Param.
  uint32_t u = 0;
  int32_t i = 0;
  float f = 0;
  bool b = false;
  std::string s;
};

// Who sent the request.
struct Caller {
  pid_t pid;
  uid_t uid;
  bool remote;  // from another process
};

// What a command's function works with. It holds references and a pointer to locals of
// handleMessage, so it must not be kept beyond the run.
struct Call {
  palvo::DisplayAdapter& adapter;
  const Arg* args;
  const Caller& caller;
  Json::Value& result;  // R: null until a result key is set
};

struct Command {
  const char* name;
  // The unused places are value-initialized and so have a null key, which ends the list. A command
  // with a fourth parameter needs this array and the two in handleMessage enlarged together.
  std::array<Param, 3> params;  // key null past the last
  // A plain function pointer, so the lambdas in the table cannot capture anything and get all they
  // need through Call.
  void (*run)(Call& c);
};

// Used where a reply carries a truth value as the text "true" or "false" instead of a JSON
// boolean, so clients have to compare strings.
const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// The JSON kind to test before Convert. Its cases must match the as... calls there: a kind tested
// as one type and read as another could make JsonCpp throw.
Json::ValueType JsonKind(Kind kind) {
  switch (kind) {
    case Kind::kUnsigned:
      return Json::uintValue;
    case Kind::kInt:
      return Json::intValue;
    case Kind::kFloat:
      return Json::realValue;
    case Kind::kBool:
      return Json::booleanValue;
    case Kind::kText:
    case Kind::kFlag:
      break;
  }
  return Json::stringValue;
}

// Words for the log line about a parameter of the wrong kind. The two text kinds share one
// wording.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kUnsigned:
      return "an unsigned 32-bit number";
    case Kind::kInt:
      return "a signed 32-bit number";
    case Kind::kFloat:
      return "a number";
    case Kind::kBool:
      return "a boolean";
    case Kind::kText:
    case Kind::kFlag:
      break;
  }
  return "text";
}

// Reads a value the caller has checked with isConvertibleTo(JsonKind(kind)),
// so none of these conversions can fail.
Arg Convert(const Json::Value& v, Kind kind) {
  Arg a;
  switch (kind) {
    case Kind::kUnsigned:
      // Convertible is wider than the exact type: a real such as 2.7 passes the check and is cut
      // to 2, true gives 1 and null gives 0.
      a.u = v.asUInt();
      break;
    case Kind::kInt:
      a.i = v.asInt();
      break;
    case Kind::kFloat:
      a.f = v.asFloat();
      break;
    case Kind::kBool:
      a.b = v.asBool();
      break;
    case Kind::kText:
      a.s = v.asString();
      break;
    case Kind::kFlag:
      // asString also turns a JSON boolean into "true" or "false", so both "true" and a bare true
      // switch the flag on. "TRUE", "1" and 1 are valid texts that count as false.
      a.b = v.asString() == "true";
      break;
  }
  return a;
}

// The four numbers of "%d,%d,%d,%d", or all 0 when the text has fewer.
std::array<int32_t, 4> ParseRect(const std::string& text) {
  std::array<int32_t, 4> r{};
  // sscanf stores numbers as it goes, so for "0,0,1920" three are already set when it returns 3.
  // The reset keeps such a half-read rectangle from being used. Text after the fourth number is
  // ignored.
  if (sscanf(text.c_str(), "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]) != 4) r = {};
  return r;
}

// Parameters that several commands share. They are copied into each command's list, where their
// position decides their index in args.
constexpr Param kType{"p_displayType", Kind::kUnsigned};
constexpr Param kMode{"p_mode", Kind::kText};
constexpr Param kValueFlag{"value", Kind::kFlag};

// The place of a parameter in a command's list is its index in c.args. The order differs between
// similar commands: setDisplayMode has the type at 0 and the mode at 1, setPerferredMode the other
// way round. Reordering a list means changing the indexes in its function too.
const Command kCommands[] = {
    {"getDisplayIds",
     {},
     [](Call& c) {
       std::vector<uint32_t> ids;
       c.adapter.getDisplayIds(ids);
       // Starts as null and becomes an array with the first append, so without any ids the reply
       // holds null and not an empty array.
       Json::Value list;
       for (uint32_t id : ids) list.append(Json::UInt(id));
       c.result["displayIdList"] = list;
     }},
    {"getConnectorType",
     {{{"p_displayId", Kind::kUnsigned}}},
     [](Call& c) {
       ALOGE("call getConnectorType %d", static_cast<int>(c.args[0].u));
       int32_t type = 0;
       c.adapter.getConnectorType(c.args[0].u, type);
       // The signed type is sent as unsigned, so a negative one would show as a large number: -1
       // becomes 4294967295.
       c.result["connectorType"] = Json::UInt(static_cast<uint32_t>(type));
     }},
    {"getSupportDisplayModes",
     {{kType}},
     [](Call& c) {
       std::vector<palvo::DisplayModeInfo> modes;
       c.adapter.getSupportDisplayModes(modes, c.args[0].u);
       // As with the display ids, an empty mode list is sent as null.
       Json::Value list;
       for (const auto& mode : modes) {
         Json::Value m;
         if (palvo::DisplayMode2Json(mode, m)) list.append(m);
       }
       c.result["displayModeList"] = list;
     }},
    {"getDisplayMode",
     {{kType}},
     [](Call& c) {
       std::string mode;
       c.adapter.getDisplayMode(mode, c.args[0].u);
       c.result["mode"] = mode;
     }},
    {"setDisplayMode",
     {{kType, kMode}},
     [](Call& c) { c.result["value"] = c.adapter.setDisplayMode(c.args[1].s, c.args[0].u); }},
    {"setPerferredMode",
     {{kMode, kType}},
     [](Call& c) { c.adapter.setPerferredMode(c.args[0].s, c.args[1].u); }},
    {"getCurrentSupportDeepColor",
     {{kType}},
     [](Call& c) {
       std::string deepColor;
       c.adapter.getCurrentSupportDeepColor(deepColor, c.args[0].u);
       c.result["deepColor"] = deepColor;
     }},
    {"setColorSpace",
     {{{"p_colorspace", Kind::kText}, kType}},
     [](Call& c) { c.adapter.setColorSpace(c.args[0].s, c.args[1].u); }},
    {"clearUserDisplayConfig", {{kType}}, [](Call& c) { c.adapter.clearUserDisplayConfig(c.args[0].u); }},
    {"setDvMode", {{kMode, kType}}, [](Call& c) { c.adapter.setDvMode(c.args[0].s, c.args[1].u); }},
    {"setDisplayViewPort",
     {{kType, {"rect", Kind::kText}}},
     [](Call& c) {
       // Text that is not four numbers still leads to a call, with 0,0,0,0 as the rectangle.
       auto r = ParseRect(c.args[1].s);
       c.adapter.setDisplayViewPort(r[0], r[1], r[2], r[3], c.args[0].u);
     }},
    {"getDisplayViewPort",
     {{kType}},
     [](Call& c) {
       palvo::Rect rect;
       c.adapter.getDisplayViewPort(rect, c.args[0].u);
       // The rectangle goes out as one string in the same form that setDisplayViewPort takes in
       // its "rect" parameter.
       c.result["rect"] = rect.toString();
     }},
    {"setDisplayAttribute",
     {{{"name", Kind::kText}, {"value", Kind::kText}, kType}},
     [](Call& c) { c.adapter.setDisplayAttribute(c.args[0].s, c.args[1].s, c.args[2].u); }},
    {"getDisplayAttribute",
     {{{"name", Kind::kText}, kType}},
     [](Call& c) {
       std::string value;
       c.adapter.getDisplayAttribute(c.args[0].s, value, c.args[1].u);
       c.result["value"] = value;
     }},
    {"setHdrConversionStrategy",
     {{{"passThrough", Kind::kUnsigned}, {"forceMode", Kind::kUnsigned}}},
     [](Call& c) { c.adapter.setHdrConversionStrategy(c.args[0].u, c.args[1].u); }},
    {"getHdrSdrRatio",
     {{kType}},
     [](Call& c) {
       // The ratio that is reported when the adapter does not set one.
       float ratio = 1.0f;
       c.adapter.getHdrSdrRatio(ratio, c.args[0].u);
       c.result["ratio"] = static_cast<double>(ratio);
     }},
    {"setFrameRate",
     {{{"frameRate_value", Kind::kFloat}}},
     [](Call& c) { c.result["value"] = c.adapter.setFrameRate(c.args[0].f); }},
    {"setWhiteBoardMode",
     {{kValueFlag, {"callingPid", Kind::kUnsigned}}},
     [](Call& c) {
       // The pid names the process the mode is set for. A caller from
       // another process may only name itself, unless it is root or system,
       // which relay for others.
       uint32_t pid = c.args[1].u;
       // For example, a remote caller with uid 10050 and pid 4000 may send 4000 but not 4001. A
       // call from within this process is not restricted. The pid and uid come from binder, not
       // from the request, so the JSON cannot change them.
       if (c.caller.remote && c.caller.uid != 0 && c.caller.uid != 1000 &&
           pid != static_cast<uint32_t>(c.caller.pid)) {
         ALOGW("setWhiteBoardMode: callingPid %u is not the caller (pid %d, uid %d); refused", pid,
               static_cast<int>(c.caller.pid), static_cast<int>(c.caller.uid));
         // The refusal is told in the reply only. The binder call itself still ends with an ok
         // status.
         c.result["value"] = kInvalid;
         return;
       }
       // The adapter's true and false become 0 and kInvalid, so here a "value" of 0 means success.
       c.result["value"] = c.adapter.setWhiteBoardMode(c.args[0].b, pid) ? 0 : kInvalid;
     }},
    {"getWhiteBoardMode",
     {},
     [](Call& c) {
       bool mode = false;
       c.adapter.getWhiteBoardMode(mode);
       c.result["mode"] = TrueFalse(mode);
     }},
    {"setWBDisplayFrame",
     {{{"posX", Kind::kUnsigned}, {"posY", Kind::kUnsigned}}},
     [](Call& c) { c.adapter.setWBDisplayFrame(c.args[0].u, c.args[1].u); }},
    {"hideVideoLayer", {{kValueFlag}}, [](Call& c) { c.adapter.hideVideoLayer(c.args[0].b); }},
    {"enableSyncProtection", {{kValueFlag}}, [](Call& c) { c.adapter.enableSyncProtection(c.args[0].b); }},
    {"setReverseMode",
     {{{"value", Kind::kUnsigned}}},
     [](Call& c) { c.adapter.setReverseMode(c.args[0].u); }},
    {"setFixedConnectorDisplay",
     {{{"p_connectorType", Kind::kInt}}},
     [](Call& c) { c.result["value"] = TrueFalse(c.adapter.setFixedConnectorDisplay(c.args[0].i)); }},
    {"setKeystoneCorrection",
     {{{"params", Kind::kText}}},
     [](Call& c) { c.adapter.setKeystoneCorrection(c.args[0].s); }},
    {"setLoopbackState",
     {{{"start", Kind::kBool}}},
     [](Call& c) { c.adapter.setLoopbackState(c.args[0].b); }},
    {"disableSidebandStream", {{kValueFlag}}, [](Call& c) { c.adapter.disableSidebandStream(c.args[0].b); }},
    {"disableQms", {{kValueFlag}}, [](Call& c) { c.adapter.disableQms(c.args[0].b); }},
    {"getQmsVrrCap", {}, [](Call& c) { c.result["value"] = TrueFalse(c.adapter.getQmsVrrCap()); }},
    {"dumpDisplayAttribute",
     {{kType}},
     [](Call& c) { c.adapter.dumpDisplayAttribute(c.result, c.args[0].u); }},
    {"userSpaceHDCPTxAuth",
     {},
     [](Call& c) { c.result["value"] = TrueFalse(c.adapter.userSpaceHDCPTxAuth()); }},
    {"getHdmiDiagnosisInfo",
     {},
     [](Call& c) {
       hdmi_diagnosis_info info;
       // Fields that the adapter does not fill are then reported as 0 or empty text, rather than
       // as leftover stack contents.
       std::memset(&info, 0, sizeof info);
       // On failure no key is set, so the reply has a null "ret" instead of an "info" member full
       // of zeros.
       if (c.adapter.getHdmiDiagnosisInfo(info) != 0) return;
       Json::Value json;
       palvo::HdmiDiagnosisInfo2Json(&info, json);
       ALOGI("%s: HdmiDiagnosisInfo2Json = \n%s", "handleMessage", palvo::JsonValue2String(json).c_str());
       c.result["info"] = json;
     }},
    {"getVideoPosition",
     {{{"displayId", Kind::kUnsigned}}},
     [](Call& c) {
       int32_t left = 0, top = 0, right = 0, bottom = 0;
       c.adapter.getVideoPosition(c.args[0].u, left, top, right, bottom);
       c.result["left"] = left;
       c.result["top"] = top;
       c.result["right"] = right;
       c.result["bottom"] = bottom;
     }},
    {"setModePolicyAutoBest", {{kValueFlag}}, [](Call& c) { c.adapter.setModePolicyAutoBest(c.args[0].b); }},
};

// Compares exactly, including case, and returns a pointer into the constant table, which the
// caller must not free, or null for an unknown name.
const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// A request may be valid JSON without being an object, such as a number or an array. find would
// throw on those, so they are treated as having no members.
const Json::Value* Member(const Json::Value& object, const char* key) {
  return object.isObject() ? object.find(key, key + strlen(key)) : nullptr;
}

bool VerboseLog() { return DebugHelper::getInstance().logVerbose; }

}  // namespace

// Leaves the service without an adapter. Messages are then logged and not carried out, and the two
// buffer methods return an error.
PalvoDisplayService::PalvoDisplayService() {
  if (!mStack.initialized()) ALOGD("mutex init with error!");
}

PalvoDisplayService::PalvoDisplayService(const std::shared_ptr<palvo::DisplayAdapter>& adapter)
    : mAdapter(adapter) {
  if (!mStack.initialized()) ALOGD("mutex init with error!");
  // The service is built all the same. The null is caught later, at the start of handleMessage and
  // handOutBuffer.
  if (mAdapter == nullptr) ALOGE("Server create with null adapter!");
}

PalvoDisplayService::~PalvoDisplayService() = default;

binder_status_t PalvoDisplayService::dump(int fd, const char** /*args*/, uint32_t /*numArgs*/) {
  ALOGD("%s", "dump");
  static constexpr char kText[] = "TBD\n";
  // The size is reduced by one so that the terminating zero is not written. A failed write is
  // logged, but dump still reports ok.
  if (write(fd, kText, sizeof kText - 1) < 0) ALOGW("dump: write: %s", strerror(errno));
  return STATUS_OK;
}

binder_status_t PalvoDisplayService::handleShellCommand(int /*in*/, int /*out*/, int /*err*/,
                                                        const char** /*argv*/, uint32_t /*argc*/) {
  return STATUS_OK;
}

::ndk::SpAIBinder PalvoDisplayService::createBinder() {
  ::ndk::SpAIBinder binder = BnPalvoDisplay::createBinder();
  // Lets calls from a real-time thread run here with that thread's priority. It has to be set
  // before the binder is passed to another process, which is why it is done at creation.
  AIBinder_setInheritRt(binder.get(), true);
  return binder;
}

// True means the request is now on the stack and the caller owes one pop. False means it was
// refused, and the caller must not pop. The refused request is logged first, then the ones already
// stacked, which shows what led to the nesting.
bool PalvoDisplayService::checkRecursionRecordAndPush(const std::string& request) {
  std::vector<std::string> stacked;
  if (mStack.pushBelow(kRecursionLimit, request, stacked)) return true;
  ALOGE("Service reach recursion limited(%d), show stack below", static_cast<int>(kRecursionLimit));
  ALOGE("%s", request.c_str());
  for (const std::string& s : stacked) ALOGE("%s", s.c_str());
  return false;
}

// Every path after a successful push ends in a pop, and a new early return needs one as well, or
// the depth would grow until requests are refused. False stands for too deep or not parsable. An
// unknown command or a bad parameter still gives true.
bool PalvoDisplayService::handleRequest(const std::string& request, Json::Value& reply) {
  if (!checkRecursionRecordAndPush(request)) return false;
  Json::Value message;
  if (!palvo::String2JsonValue(request, message)) {
    ALOGE("Server message decode error!");
    mStack.pop();
    return false;
  }
  handleMessage(message, reply);
  mStack.pop();
  return true;
}

ScopedAStatus PalvoDisplayService::sendMessage(const std::string& in_request) {
  if (VerboseLog()) ALOGD("Server:<<:%s:", in_request.c_str());
  Json::Value reply;
  // The reply is dropped here, so the sender learns of a refused or unparsable request, but not of
  // how the command went.
  if (!handleRequest(in_request, reply)) return ScopedAStatus::fromServiceSpecificError(kInvalid);
  return ScopedAStatus::ok();
}

ScopedAStatus PalvoDisplayService::sendMessageWaitReply(const std::string& in_request,
                                                        std::string* out_reply) {
  if (VerboseLog()) ALOGD("Server << %s", in_request.c_str());
  Json::Value reply;
  if (!handleRequest(in_request, reply)) {
    // Clears what the caller's string may have held, so that an old reply is not taken for the
    // answer to this request.
    out_reply->clear();
    return ScopedAStatus::fromServiceSpecificError(kInvalid);
  }
  *out_reply = palvo::JsonValue2String(reply);
  if (VerboseLog()) ALOGD("Server >> %s", out_reply->c_str());
  return ScopedAStatus::ok();
}

// Fills reply with one member, "ret", holding what the command set. Without an adapter or a text
// "cmd", reply stays null, which sendMessageWaitReply then sends as the text "null".
void PalvoDisplayService::handleMessage(const Json::Value& request, Json::Value& reply) {
  const Json::Value* cmd = Member(request, "cmd");
  if (mAdapter == nullptr || cmd == nullptr || !cmd->isString()) {
    ALOGE("Server: Display adapter not ready or cmd formate issue!");
    return;
  }
  const std::string name = cmd->asString();
  Json::Value result;
  const Command* command = FindCommand(name);
  if (command == nullptr) {
    ALOGE("CMD not implement! %s", name.c_str());
  } else {
    // Every parameter present (a missing one: no call, silently), then each
    // of its kind (the first that is not: no call, one line).
    std::array<const Json::Value*, 3> values{};
    bool present = true;
    // Stops at the first null key, so a command without parameters skips both loops, counts as
    // usable and runs.
    for (size_t i = 0; i < command->params.size() && command->params[i].key != nullptr; ++i) {
      values[i] = Member(request, command->params[i].key);
      present = present && values[i] != nullptr;
    }
    std::array<Arg, 3> args;
    bool usable = present;
    for (size_t i = 0; usable && i < command->params.size() && command->params[i].key != nullptr; ++i) {
      const Param& p = command->params[i];
      // The check has to come before Convert, which relies on it. It depends on usable too,
      // because a missing parameter leaves a null pointer in values.
      if (!values[i]->isConvertibleTo(JsonKind(p.kind))) {
        ALOGE("CMD %s: \"%s\" is not %s; not called", command->name, p.key, KindName(p.kind));
        usable = false;
        break;
      }
      args[i] = Convert(*values[i], p.kind);
    }
    if (usable) {
      // During a binder transaction this is the sender's pid, and otherwise this process's own. A
      // direct call from inside the service therefore has remote false.
      pid_t pid = AIBinder_getCallingPid();
      Caller caller{pid, AIBinder_getCallingUid(), pid != getpid()};
      Call call{*mAdapter, args.data(), caller, result};
      command->run(call);
    }
  }
  // Set in every case that gets this far. A command that sets no result, an unknown command and a
  // rejected parameter all yield a null "ret", and only the log tells them apart.
  reply["ret"] = result;
}

// The common body of the two buffer methods. The caller gets duplicated descriptors of its own, so
// the adapter's handle can be freed or reused independently. On an error out is not written.
ScopedAStatus PalvoDisplayService::handOutBuffer(bool capture, NativeHandle* out) {
  const char* method = capture ? "captureDisplayScreen" : "getWhiteBoardHanle";
  if (mAdapter == nullptr) {
    ALOGD("PalvoDisplayServer not ready [%s]", method);
    return ScopedAStatus::fromServiceSpecificError(kInvalid);
  }
  if (capture) ALOGD("PalvoDisplayServer captureDisplayScreen");
  native_handle_t* handle = nullptr;
  bool ok = capture ? mAdapter->captureDisplayScreen(handle) : mAdapter->getWhiteBoardHanle(handle);
  if (!ok) {
    ALOGW("%s failed", method);
    return ScopedAStatus::fromServiceSpecificError(kInvalid);
  }
  // The copy is made before the capture buffer is freed, as its descriptors are duplicated from
  // that handle. The free comes before the check below, so it also happens when duplication
  // failed.
  NativeHandle copy = ::android::dupToAidl(handle);
  // The capture buffer is ours to free once copied; the white board stays
  // the adapter's.
  if (capture && handle != nullptr) gralloc_free_dma_buf(handle);
  // A failed duplication shows as a negative descriptor in the copy. A handle without descriptors
  // counts as whole, since all_of is true for an empty range.
  bool whole = std::all_of(copy.fds.begin(), copy.fds.end(), [](const auto& fd) { return fd.get() >= 0; });
  if (!whole) {
    ALOGE("%s: could not duplicate the buffer's descriptors: %s", method, strerror(errno));
    // The copy goes out of scope here and closes the descriptors that were duplicated
    // successfully.
    return ScopedAStatus::fromServiceSpecificError(kInvalid);
  }
  *out = std::move(copy);
  return ScopedAStatus::ok();
}

// The two numbers are part of the interface but are not used. The same holds for
// getWhiteBoardHanle below.
ScopedAStatus PalvoDisplayService::captureDisplayScreen(int64_t, int64_t, NativeHandle* out_handle) {
  return handOutBuffer(true, out_handle);
}

ScopedAStatus PalvoDisplayService::getWhiteBoardHanle(int64_t, int64_t, NativeHandle* out_handle) {
  return handOutBuffer(false, out_handle);
}

}  // namespace aidl::vendor::torvane::hardware::palvodisplay2
