// The display service in one process: the command table, parameters of the
// wrong kind, nesting limits, the in-flight guard, the buffer methods and
// the virtual slots peers rely on.
#include <PalvoDisplayService.h>
#include <android/log.h>
#include <cutils/properties.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <palvo/ComposerHelpers.h>
#include <palvo/DebugHelper.h>
#include <sys/mman.h>
#include <torvane/graphics_testing.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/latch.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "mock_adapter.h"

namespace {

using aidl::android::hardware::common::NativeHandle;
using aidl::vendor::torvane::hardware::palvodisplay2::PalvoDisplayService;
using palvo::testing::MockAdapter;
using ::testing::_;
using ::testing::DoAll;
using ::testing::FloatEq;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgReferee;
using ::testing::StrictMock;
using torvane::testing::LogCapture;
using torvane::testing::Watchdog;
using namespace std::chrono_literals;

// Log lines are filtered by this tag, so output from other components in the process does not
// upset the exact line counts below.
constexpr char kTag[] = "PalvoDisplayService";

// A failure is recorded with the offending text, and the test goes on with whatever v then holds.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(palvo::String2JsonValue(text, v)) << text;
  return v;
}

// The float's value widened to double, as JSON text.
std::string Widened(float f) {
  // 17 significant digits bring any double back exactly, and the longest such text, with sign and
  // exponent, has 24 characters. 59.94f gives 59.939998626708984.
  char text[40];
  snprintf(text, sizeof text, "%.17g", static_cast<double>(f));
  return text;
}

// Keeps the order of the lines, which the in-flight test relies on when it compares them one by
// one.
std::vector<torvane::testing::LogLine> ServiceLines(const LogCapture& log) {
  std::vector<torvane::testing::LogLine> lines;
  for (auto& l : log.Lines()) {
    if (l.tag == kTag) lines.push_back(l);
  }
  return lines;
}

// Keeps the two ways a request can go wrong apart: an error of the call itself, and a normal reply
// whose text says null.
struct Reply {
  int32_t error;  // service-specific error, 0 when OK
  std::string text;
};

Reply Send(PalvoDisplayService& service, const std::string& request) {
  // The text starts as "unset", so a test that expects an empty reply after a refusal also shows
  // that the service cleared it.
  Reply r{0, "unset"};
  ndk::ScopedAStatus st = service.sendMessageWaitReply(request, &r.text);
  if (!st.isOk()) r.error = st.getServiceSpecificError();
  return r;
}

// The adapter is declared before the service because members are initialised in that order and the
// service is built from it. The strict mock turns any unexpected adapter call into a failure.
class ServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<StrictMock<MockAdapter>> adapter_ = std::make_shared<StrictMock<MockAdapter>>();
  std::shared_ptr<PalvoDisplayService> service_ = ndk::SharedRefBase::make<PalvoDisplayService>(
      std::static_pointer_cast<palvo::DisplayAdapter>(adapter_));
};

// ---- the command table ----

struct CommandRow {
  // One request and all it should cause. A null expect means the adapter must not be called at
  // all, since the mock is strict. The reply is compared as a JSON value, so spacing and the order
  // of keys do not matter.
  const char* what;
  std::string request;
  std::function<void(MockAdapter&)> expect;  // the adapter call, or nothing
  std::string reply;
  std::string log;  // a service line expected; empty: none at all
};

// Each number differs from the others, even the two dpi values, so two fields swapped in the reply
// would be noticed.
palvo::DisplayModeInfo Mode1080() { return {"1080p60hz", 160, 161, 1920, 1080, 59.94f, 3}; }

std::vector<CommandRow> CommandRows() {
  // The white-board commands check whom callingPid names, so the rows name this very process.
  const std::string own = std::to_string(getpid());
  // Setters without a result answer {"ret":null}, and so does a command that lacks a parameter,
  // but then the adapter is not called. Flags sent as text are true only for exactly "true":
  // "True" and "1" both read as false. A rectangle with only three numbers is passed on as four
  // zeros instead of being refused.
  return {
      {"display ids", R"({"cmd":"getDisplayIds"})",
       [](MockAdapter& a) {
         // The action fills the adapter's output argument. In the row after this one nothing fills
         // it, and the empty list is then written as null, not as [].
         EXPECT_CALL(a, getDisplayIds(_)).WillOnce(SetArgReferee<0>(std::vector<uint32_t>{3, 7}));
       },
       R"({"ret":{"displayIdList":[3,7]}})", ""},
      {"no display ids", R"({"cmd":"getDisplayIds"})",
       [](MockAdapter& a) { EXPECT_CALL(a, getDisplayIds(_)); }, R"({"ret":{"displayIdList":null}})", ""},
      {"connector type", R"({"cmd":"getConnectorType","p_displayId":2})",
       [](MockAdapter& a) { EXPECT_CALL(a, getConnectorType(2u, _)).WillOnce(SetArgReferee<1>(5)); },
       R"({"ret":{"connectorType":5}})", "call getConnectorType 2"},
      {"connector type without id", R"({"cmd":"getConnectorType"})", nullptr, R"({"ret":null})", ""},
      {"display modes", R"({"cmd":"getSupportDisplayModes","p_displayType":1})",
       [](MockAdapter& a) {
         // The expected rate is built from the float, because the reply holds the float widened to
         // double and not the decimal 59.94.
         EXPECT_CALL(a, getSupportDisplayModes(_, 1u))
             .WillOnce(SetArgReferee<0>(std::vector<palvo::DisplayModeInfo>{Mode1080()}));
       },
       R"({"ret":{"displayModeList":[{"name":"1080p60hz","dpiX":160,"dpiY":161,"pixelW":1920,"pixelH":1080,)"
       R"("refreshRate":)" +
           Widened(59.94f) + R"(,"groupId":3}]}})",
       ""},
      {"no display modes", R"({"cmd":"getSupportDisplayModes","p_displayType":1})",
       [](MockAdapter& a) { EXPECT_CALL(a, getSupportDisplayModes(_, 1u)); },
       R"({"ret":{"displayModeList":null}})", ""},
      {"display mode", R"({"cmd":"getDisplayMode","p_displayType":0})",
       [](MockAdapter& a) {
         EXPECT_CALL(a, getDisplayMode(_, 0u)).WillOnce(SetArgReferee<0>(std::string("1080p60hz")));
       },
       R"({"ret":{"mode":"1080p60hz"}})", ""},
      {"set display mode", R"({"cmd":"setDisplayMode","p_displayType":1,"p_mode":"2160p60hz"})",
       [](MockAdapter& a) { EXPECT_CALL(a, setDisplayMode("2160p60hz", 1u)).WillOnce(Return(true)); },
       R"({"ret":{"value":true}})", ""},
      {"set display mode without mode", R"({"cmd":"setDisplayMode","p_displayType":1})", nullptr,
       R"({"ret":null})", ""},
      {"preferred mode", R"({"cmd":"setPerferredMode","p_mode":"720p50hz","p_displayType":2})",
       [](MockAdapter& a) { EXPECT_CALL(a, setPerferredMode("720p50hz", 2u)); }, R"({"ret":null})", ""},
      {"deep colour", R"({"cmd":"getCurrentSupportDeepColor","p_displayType":0})",
       [](MockAdapter& a) {
         EXPECT_CALL(a, getCurrentSupportDeepColor(_, 0u))
             .WillOnce(SetArgReferee<0>(std::string("444,10bit")));
       },
       R"({"ret":{"deepColor":"444,10bit"}})", ""},
      {"colour space", R"({"cmd":"setColorSpace","p_colorspace":"bt2020","p_displayType":0})",
       [](MockAdapter& a) { EXPECT_CALL(a, setColorSpace("bt2020", 0u)); }, R"({"ret":null})", ""},
      {"clear config", R"({"cmd":"clearUserDisplayConfig","p_displayType":3})",
       [](MockAdapter& a) { EXPECT_CALL(a, clearUserDisplayConfig(3u)); }, R"({"ret":null})", ""},
      {"dv mode", R"({"cmd":"setDvMode","p_mode":"ll","p_displayType":0})",
       [](MockAdapter& a) { EXPECT_CALL(a, setDvMode("ll", 0u)); }, R"({"ret":null})", ""},
      {"view port", R"({"cmd":"setDisplayViewPort","p_displayType":1,"rect":"-1,2,1919,1080"})",
       [](MockAdapter& a) { EXPECT_CALL(a, setDisplayViewPort(-1, 2, 1919, 1080, 1u)); }, R"({"ret":null})",
       ""},
      {"view port of three numbers", R"({"cmd":"setDisplayViewPort","p_displayType":1,"rect":"1,2,3"})",
       [](MockAdapter& a) { EXPECT_CALL(a, setDisplayViewPort(0, 0, 0, 0, 1u)); }, R"({"ret":null})", ""},
      {"get view port", R"({"cmd":"getDisplayViewPort","p_displayType":0})",
       [](MockAdapter& a) {
         // The rectangle travels as text in both directions, and a negative left edge must keep
         // its sign.
         EXPECT_CALL(a, getDisplayViewPort(_, 0u)).WillOnce(SetArgReferee<0>(palvo::Rect{-5, 0, 1280, 720}));
       },
       R"({"ret":{"rect":"-5,0,1280,720"}})", ""},
      {"set attribute", R"({"cmd":"setDisplayAttribute","name":"hdr","value":"on","p_displayType":0})",
       [](MockAdapter& a) { EXPECT_CALL(a, setDisplayAttribute("hdr", "on", 0u)); }, R"({"ret":null})", ""},
      {"get attribute", R"({"cmd":"getDisplayAttribute","name":"hdr","p_displayType":0})",
       [](MockAdapter& a) {
         EXPECT_CALL(a, getDisplayAttribute("hdr", _, 0u)).WillOnce(SetArgReferee<1>(std::string("off")));
       },
       R"({"ret":{"value":"off"}})", ""},
      {"hdr strategy", R"({"cmd":"setHdrConversionStrategy","passThrough":1,"forceMode":4})",
       [](MockAdapter& a) { EXPECT_CALL(a, setHdrConversionStrategy(1u, 4u)); }, R"({"ret":null})", ""},
      {"hdr ratio left alone", R"({"cmd":"getHdrSdrRatio","p_displayType":0})",
       [](MockAdapter& a) { EXPECT_CALL(a, getHdrSdrRatio(_, 0u)); }, R"({"ret":{"ratio":1.0}})", ""},
      {"hdr ratio", R"({"cmd":"getHdrSdrRatio","p_displayType":0})",
       [](MockAdapter& a) { EXPECT_CALL(a, getHdrSdrRatio(_, 0u)).WillOnce(SetArgReferee<0>(2.2f)); },
       R"({"ret":{"ratio":)" + Widened(2.2f) + "}}", ""},
      {"frame rate", R"({"cmd":"setFrameRate","frameRate_value":59.94})",
       [](MockAdapter& a) { EXPECT_CALL(a, setFrameRate(FloatEq(59.94f))).WillOnce(Return(-3)); },
       R"({"ret":{"value":-3}})", ""},
      {"white board on", R"({"cmd":"setWhiteBoardMode","value":"true","callingPid":)" + own + "}",
       [](MockAdapter& a) {
         // Here the adapter's true turns into 0 and its false into -22, while setDisplayMode
         // answers with a JSON boolean and the fixed connector with the text "true".
         EXPECT_CALL(a, setWhiteBoardMode(true, static_cast<uint32_t>(getpid()))).WillOnce(Return(true));
       },
       R"({"ret":{"value":0}})", ""},
      {"white board True is false", R"({"cmd":"setWhiteBoardMode","value":"True","callingPid":)" + own + "}",
       [](MockAdapter& a) { EXPECT_CALL(a, setWhiteBoardMode(false, _)).WillOnce(Return(false)); },
       R"({"ret":{"value":-22}})", ""},
      {"white board mode", R"({"cmd":"getWhiteBoardMode"})",
       [](MockAdapter& a) { EXPECT_CALL(a, getWhiteBoardMode(_)).WillOnce(SetArgReferee<0>(true)); },
       R"({"ret":{"mode":"true"}})", ""},
      {"white board frame", R"({"cmd":"setWBDisplayFrame","posX":10,"posY":20})",
       [](MockAdapter& a) { EXPECT_CALL(a, setWBDisplayFrame(10u, 20u)); }, R"({"ret":null})", ""},
      {"hide video", R"({"cmd":"hideVideoLayer","value":"true"})",
       [](MockAdapter& a) { EXPECT_CALL(a, hideVideoLayer(true)); }, R"({"ret":null})", ""},
      {"sync protection", R"({"cmd":"enableSyncProtection","value":"false"})",
       [](MockAdapter& a) { EXPECT_CALL(a, enableSyncProtection(false)); }, R"({"ret":null})", ""},
      {"reverse", R"({"cmd":"setReverseMode","value":1})",
       [](MockAdapter& a) { EXPECT_CALL(a, setReverseMode(1u)); }, R"({"ret":null})", ""},
      {"fixed connector", R"({"cmd":"setFixedConnectorDisplay","p_connectorType":-3})",
       [](MockAdapter& a) { EXPECT_CALL(a, setFixedConnectorDisplay(-3)).WillOnce(Return(true)); },
       R"({"ret":{"value":"true"}})", ""},
      {"keystone", R"({"cmd":"setKeystoneCorrection","params":"0,0;1,1"})",
       [](MockAdapter& a) { EXPECT_CALL(a, setKeystoneCorrection("0,0;1,1")); }, R"({"ret":null})", ""},
      {"loopback", R"({"cmd":"setLoopbackState","start":true})",
       [](MockAdapter& a) { EXPECT_CALL(a, setLoopbackState(true)); }, R"({"ret":null})", ""},
      {"loopback by number", R"({"cmd":"setLoopbackState","start":0})",
       [](MockAdapter& a) { EXPECT_CALL(a, setLoopbackState(false)); }, R"({"ret":null})", ""},
      {"sideband", R"({"cmd":"disableSidebandStream","value":"true"})",
       [](MockAdapter& a) { EXPECT_CALL(a, disableSidebandStream(true)); }, R"({"ret":null})", ""},
      {"qms flag of 1 is false", R"({"cmd":"disableQms","value":"1"})",
       [](MockAdapter& a) { EXPECT_CALL(a, disableQms(false)); }, R"({"ret":null})", ""},
      {"qms vrr", R"({"cmd":"getQmsVrrCap"})",
       [](MockAdapter& a) { EXPECT_CALL(a, getQmsVrrCap()).WillOnce(Return(false)); },
       R"({"ret":{"value":"false"}})", ""},
      {"dump attributes", R"({"cmd":"dumpDisplayAttribute","p_displayType":0})",
       [](MockAdapter& a) {
         // The adapter writes straight into the object that becomes "ret", so keys the service
         // knows nothing about reach the caller unchanged.
         EXPECT_CALL(a, dumpDisplayAttribute(_, 0u)).WillOnce(Invoke([](Json::Value& r, uint32_t) {
           r["hdr"] = "on";
           r["modes"] = 4;
         }));
       },
       R"({"ret":{"hdr":"on","modes":4}})", ""},
      {"hdcp", R"({"cmd":"userSpaceHDCPTxAuth"})",
       [](MockAdapter& a) { EXPECT_CALL(a, userSpaceHDCPTxAuth()).WillOnce(Return(true)); },
       R"({"ret":{"value":"true"}})", ""},
      {"hdmi diagnosis failing", R"({"cmd":"getHdmiDiagnosisInfo"})",
       [](MockAdapter& a) { EXPECT_CALL(a, getHdmiDiagnosisInfo(_)).WillOnce(Return(-1)); },
       R"({"ret":null})", ""},
      {"video position", R"({"cmd":"getVideoPosition","displayId":1})",
       [](MockAdapter& a) {
         // Four different values, one of them negative, show that each output argument lands under
         // its own key and stays signed.
         EXPECT_CALL(a, getVideoPosition(1u, _, _, _, _))
             .WillOnce(DoAll(SetArgReferee<1>(-1), SetArgReferee<2>(2), SetArgReferee<3>(1921),
                             SetArgReferee<4>(1080)));
       },
       R"({"ret":{"left":-1,"top":2,"right":1921,"bottom":1080}})", ""},
      {"auto best", R"({"cmd":"setModePolicyAutoBest","value":"true"})",
       [](MockAdapter& a) { EXPECT_CALL(a, setModePolicyAutoBest(true)); }, R"({"ret":null})", ""},
      {"case-changed command", R"({"cmd":"getdisplaymode","p_displayType":0})", nullptr, R"({"ret":null})",
       "CMD not implement! getdisplaymode"},
      {"comments, trailing comma and text",
       "// the mode\n{\"cmd\":\"setReverseMode\", /* one */ \"value\":1,} trailing",
       [](MockAdapter& a) { EXPECT_CALL(a, setReverseMode(1u)); }, R"({"ret":null})", ""},
  };
}

TEST_F(ServiceTest, CommandTable) {
  std::vector<std::string> replies;
  for (const CommandRow& row : CommandRows()) {
    SCOPED_TRACE(row.what);
    // A new adapter and service for each row, so no expectation or state from one command can
    // reach the next.
    adapter_ = std::make_shared<StrictMock<MockAdapter>>();
    service_ = ndk::SharedRefBase::make<PalvoDisplayService>(
        std::static_pointer_cast<palvo::DisplayAdapter>(adapter_));
    if (row.expect) row.expect(*adapter_);
    // Starts after the service has been built, so only lines written while the request is handled
    // count.
    LogCapture log;
    Reply r = Send(*service_, row.request);
    // An unknown command or a missing parameter is not an error of the call. It shows only in the
    // reply and, for some rows, in the log.
    EXPECT_EQ(0, r.error);
    EXPECT_EQ(Parse(row.reply), Parse(r.text)) << r.text;
    auto lines = ServiceLines(log);
    if (row.log.empty()) {
      // The message is evaluated only when the check fails, and then lines has at least one entry,
      // so front() is valid.
      EXPECT_TRUE(lines.empty()) << lines.front().message;
    } else {
      ASSERT_EQ(1u, lines.size());
      EXPECT_EQ(row.log, lines[0].message);
    }
    ::testing::Mock::VerifyAndClearExpectations(adapter_.get());
    // The raw text is kept, not the parsed value, since the check after the loop is about how the
    // replies are written.
    replies.push_back(r.text);
  }

  // Every reply is JSON to another reader; the modes' rate is 59.94 as a
  // float, widened.
  std::string path = ::testing::TempDir() + "display_replies.txt";
  {
    std::ofstream out(path, std::ios::binary);
    // Replies may span several lines, so a newline cannot part them. A NUL can, because JSON text
    // does not contain one unescaped.
    for (const auto& r : replies) out << r << '\0';
  }
  // A second parser reads the replies, so a form that only the service's own JSON library accepts
  // would be found here.
  auto [code, output] = torvane::testing::RunHostTool(PYTHON3, {DISPLAY_REPLY_CHECK, path});
  EXPECT_EQ(0, code) << output;
  unlink(path.c_str());
}

TEST_F(ServiceTest, HdmiDiagnosisReply) {
  EXPECT_CALL(*adapter_, getHdmiDiagnosisInfo(_)).WillOnce(Invoke([](hdmi_diagnosis_info& info) {
    // The record must arrive cleared, because the adapter fills only some fields and the rest
    // would otherwise carry stale memory into the reply.
    for (size_t i = 0; i < sizeof info; ++i) EXPECT_EQ(0, reinterpret_cast<uint8_t*>(&info)[i]) << i;
    info.basic_info.hpd = 1;
    strcpy(info.basic_info.resolution, "3840x2160p60hz");
    // 4294967294 is above the largest signed 32-bit value, so it survives only if the field is
    // unsigned all the way to the reply.
    info.scdc_info.clock_detecded = 0xfffffffe;
    return 0;
  }));
  LogCapture log;
  Reply r = Send(*service_, R"({"cmd":"getHdmiDiagnosisInfo"})");
  ASSERT_EQ(0, r.error);
  Json::Value reply = Parse(r.text);
  const Json::Value& info = reply["ret"]["info"];
  EXPECT_EQ(14u, info.size());
  EXPECT_EQ(1, info["basic_info"]["hpd"].asInt());
  EXPECT_EQ("3840x2160p60hz", info["basic_info"]["resolution"].asString());
  EXPECT_EQ(0xfffffffeu, info["scdc_info"]["clock_detecded"].asUInt());
  auto lines = ServiceLines(log);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(ANDROID_LOG_INFO, lines[0].priority);
  // The log cuts a long line; what it keeps is the object's text.
  const std::string whole = "handleMessage: HdmiDiagnosisInfo2Json = \n" + palvo::JsonValue2String(info);
  // Over 1000 characters shows that most of what the log can hold was used, so the comparison
  // below is not met by a short scrap.
  EXPECT_GT(lines[0].message.size(), 1000u);
  // Compares only as much as the log kept. The expected text is written again from the parsed
  // reply, which works because the writer gives the same text for equal values.
  EXPECT_EQ(whole.substr(0, lines[0].message.size()), lines[0].message);
}

TEST_F(ServiceTest, SendMessageDropsTheReply) {
  // The expectation proves that the command runs even though its reply is thrown away.
  EXPECT_CALL(*adapter_, setReverseMode(2u));
  EXPECT_TRUE(service_->sendMessage(R"({"cmd":"setReverseMode","value":2})").isOk());
  ndk::ScopedAStatus st = service_->sendMessage("{");
  EXPECT_EQ(-22, st.getServiceSpecificError());
}

// ---- bad input ----

// Builds a row check: when `value` is one the kind takes (a key of
// `taken`), expects the adapter call with the converted value and answers
// true.
template <typename Map, typename Expect>
std::function<bool(MockAdapter&, const std::string&)> Taking(Map taken, Expect expect) {
  // Map and callback are captured by value, because the returned function outlives the arguments.
  // Values are looked up by their JSON spelling, so the key for the string abc includes its
  // quotes.
  return [taken, expect](MockAdapter& a, const std::string& value) {
    auto it = taken.find(value);
    // No expectation is set for a refused value, so the strict mock fails the test should the
    // adapter be called with it anyway.
    if (it == taken.end()) return false;
    expect(a, it->second);
    return true;
  };
}

// One command per parameter kind, each given every value below. Each
// refused value gets one line naming command and key; each taken one is
// converted as the JSON library converts it.
TEST_F(ServiceTest, ParametersOfTheWrongKind) {
  // Each of the six commands below receives all eight values, 48 requests in all.
  const char* const values[] = {"-1", "\"abc\"", "1.5", "5e9", "true", "null", "[]", "{}"};
  struct KindCase {
    const char* cmd;
    const char* key;
    std::function<bool(MockAdapter&, const std::string&)> expect;
  };
  // -1 is refused where the parameter is unsigned but taken where it is signed, and 5e9 fits
  // neither 32-bit kind but does fit a float. null converts to zero, false or empty text, while
  // arrays and objects are refused by each kind. hideVideoLayer reads text, so the JSON value true
  // becomes "true" and counts as set, whereas -1 becomes "-1" and does not.
  const KindCase cases[] = {
      {"setReverseMode", "value",
       Taking(std::map<std::string, uint32_t>{{"1.5", 1}, {"true", 1}, {"null", 0}},
              [](MockAdapter& a, uint32_t v) { EXPECT_CALL(a, setReverseMode(v)); })},
      {"setFixedConnectorDisplay", "p_connectorType",
       Taking(std::map<std::string, int32_t>{{"-1", -1}, {"1.5", 1}, {"true", 1}, {"null", 0}},
              [](MockAdapter& a, int32_t v) { EXPECT_CALL(a, setFixedConnectorDisplay(v)); })},
      {"setFrameRate", "frameRate_value",
       Taking(
           std::map<std::string, float>{{"-1", -1}, {"1.5", 1.5f}, {"5e9", 5e9f}, {"true", 1}, {"null", 0}},
           [](MockAdapter& a, float v) { EXPECT_CALL(a, setFrameRate(FloatEq(v))); })},
      {"setLoopbackState", "start",
       Taking(
           std::map<std::string, bool>{
               {"-1", true}, {"1.5", true}, {"5e9", true}, {"true", true}, {"null", false}},
           [](MockAdapter& a, bool v) { EXPECT_CALL(a, setLoopbackState(v)); })},
      {"setKeystoneCorrection", "params",
       Taking(
           std::map<std::string, std::string>{{"-1", "-1"},
                                              {"\"abc\"", "abc"},
                                              {"1.5", "1.5"},
                                              {"5e9", "5000000000.0"},
                                              {"true", "true"},
                                              {"null", ""}},
           [](MockAdapter& a, const std::string& v) { EXPECT_CALL(a, setKeystoneCorrection(v)); })},
      {"hideVideoLayer", "value",
       Taking(std::map<std::string, bool>{{"-1", false},
                                          {"\"abc\"", false},
                                          {"1.5", false},
                                          {"5e9", false},
                                          {"true", true},
                                          {"null", false}},
              [](MockAdapter& a, bool v) { EXPECT_CALL(a, hideVideoLayer(v)); })},
  };
  for (const KindCase& c : cases) {
    for (const char* value : values) {
      SCOPED_TRACE(std::string(c.cmd) + " " + c.key + " " + value);
      // Must come before the request is sent, as a mock expectation has to be in place before the
      // call it describes.
      bool taken = c.expect(*adapter_, value);
      LogCapture log;
      // For the first case and value this gives {"cmd":"setReverseMode","value":-1}.
      std::string request = std::string(R"({"cmd":")") + c.cmd + R"(",")" + c.key + R"(":)" + value + "}";
      Reply r = Send(*service_, request);
      EXPECT_EQ(0, r.error);
      auto lines = ServiceLines(log);
      if (taken) {
        EXPECT_TRUE(lines.empty());
      } else {
        // A refused value is answered just like a missing one, so only the log tells the two
        // apart.
        EXPECT_EQ(Parse(R"({"ret":null})"), Parse(r.text)) << r.text;
        ASSERT_EQ(1u, lines.size());
        EXPECT_NE(std::string::npos, lines[0].message.find(c.cmd)) << lines[0].message;
        // The key is searched for with its quotes, so the same word elsewhere in the message does
        // not count.
        EXPECT_NE(std::string::npos, lines[0].message.find(std::string("\"") + c.key + "\""))
            << lines[0].message;
      }
      ::testing::Mock::VerifyAndClearExpectations(adapter_.get());
    }
  }
}

// Requests that are no command: the reply stays null, with one line.
TEST_F(ServiceTest, RequestsThatAreNoCommand) {
  // Valid JSON that is not an object, or an object whose cmd is absent or not a string. Even null
  // is refused as a command name, although it would convert to empty text as a parameter.
  const char* const requests[] = {
      "[1]", "\"x\"", "5", R"({"cmd":5})", R"({"cmd":{}})", R"({"cmd":null})", R"({"p_displayType":0})",
      "null"};
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    LogCapture log;
    Reply r = Send(*service_, request);
    EXPECT_EQ(0, r.error);
    // A bare null, compared as text: the "ret" wrapper appears only once a command name has been
    // accepted.
    EXPECT_EQ("null", r.text);
    auto lines = ServiceLines(log);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("Server: Display adapter not ready or cmd formate issue!", lines[0].message);
  }
}

TEST(ServiceWithoutAdapterTest, RefusesEveryCommand) {
  // Covers both ways to end up without an adapter, the default constructor and a null pointer
  // passed in. Both must behave alike.
  for (auto service :
       {ndk::SharedRefBase::make<PalvoDisplayService>(),
        ndk::SharedRefBase::make<PalvoDisplayService>(std::shared_ptr<palvo::DisplayAdapter>())}) {
    Reply r = Send(*service, R"({"cmd":"getDisplayMode","p_displayType":0})");
    EXPECT_EQ(0, r.error);
    EXPECT_EQ("null", r.text);
    NativeHandle handle;
    EXPECT_EQ(-22, service->captureDisplayScreen(0, 0, &handle).getServiceSpecificError());
    EXPECT_EQ(-22, service->getWhiteBoardHanle(0, 0, &handle).getServiceSpecificError());
  }
  LogCapture log;
  // The capture starts after the loop, so the message can only come from this construction. The
  // service is dropped again at once.
  ndk::SharedRefBase::make<PalvoDisplayService>(std::shared_ptr<palvo::DisplayAdapter>());
  EXPECT_TRUE(log.Contains("Server create with null adapter!"));
}

// Builds depth arrays, one in another: Nested(2, "1") gives [[1]].
std::string Nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Text nesting past the reader's limit would end the process inside the
// reader; it is refused as unparsable instead.
TEST_F(ServiceTest, NestingLimit) {
  struct DepthRow {
    const char* what;
    std::string request;
    bool parses;
  };
  // The string holds 1001 brackets, then an escaped quote and one more bracket. A depth count that
  // took the escaped quote for the end of the string would go wrong after it.
  std::string inString = R"({"cmd":"setReverseMode","x":")" + std::string(1001, '[') + R"(\"]","value":1})";
  // The limit counts values, not just brackets: 1000 arrays pass, but a number inside them is
  // level 1001, while 999 arrays around an object make exactly 1000. A quote within a comment must
  // not be taken for the start of a string, or the brackets after it would go uncounted. Brackets
  // behind the first complete value do not count, as the reader stops there.
  const DepthRow rows[] = {
      {"1000 arrays", Nested(1000), true},
      {"1001 arrays", Nested(1001), false},
      {"a value inside 1000 arrays", Nested(1000, "1"), false},
      {"999 arrays around an object", Nested(999, "{}"), true},
      {"1001 objects",
       [] {
         std::string s;
         // Gives {"a":{"a": and so on, closed by as many braces after the inner 1.
         for (int i = 0; i < 1001; ++i) s += "{\"a\":";
         return s + "1" + std::string(1001, '}');
       }(),
       false},
      {"a comment holding a quote first", "/* \" */" + Nested(1001), false},
      {"a line comment holding a quote first", "// \"\n" + Nested(1001), false},
      {"brackets inside a string", inString, true},
      {"brackets after the first value", "{}" + Nested(1001), true},
      {"a byte-order mark first", "\xEF\xBB\xBF" + Nested(1001), false},
  };
  // Exactly one call over the whole loop: of all the rows only the one with brackets inside a
  // string is a real command.
  EXPECT_CALL(*adapter_, setReverseMode(1u));
  for (const DepthRow& row : rows) {
    SCOPED_TRACE(row.what);
    LogCapture log;
    Reply r = Send(*service_, row.request);
    if (row.parses) {
      EXPECT_EQ(0, r.error);
      // Only the decode error is ruled out. Arrays that parse are still no command, so another
      // line may be logged for them.
      EXPECT_FALSE(log.Contains("Server message decode error!"));
    } else {
      EXPECT_EQ(-22, r.error);
      EXPECT_EQ("", r.text);
      auto lines = ServiceLines(log);
      ASSERT_EQ(1u, lines.size());
      EXPECT_EQ("Server message decode error!", lines[0].message);
    }
    // Each path, refused or not, must give its place back, or ten bad requests would be enough to
    // block the service.
    EXPECT_EQ(0u, service_->inFlight());
  }
}

// ---- the in-flight guard ----

TEST_F(ServiceTest, EleventhRequestInFlightIsRefused) {
  // The test parks threads on purpose, so a mistake in the guard could leave it hanging. The
  // watchdog puts a limit on that.
  Watchdog watchdog(60s, "in-flight guard");
  torvane::testing::Latch release;
  std::atomic<int> blocked{0};
  EXPECT_CALL(*adapter_, getDisplayMode(_, _))
      .Times(10)
      .WillRepeatedly(Invoke([&](std::string& mode, uint32_t) {
        // Counted inside the adapter call, so the main thread knows that the request has been
        // admitted and is being held, not just that its thread has started.
        ++blocked;
        // The wait is bounded, so that the held threads end even if the latch is never opened.
        EXPECT_TRUE(release.Wait(30s));
        mode = "held";
      }));

  // An unparsable request leaves nothing behind.
  EXPECT_EQ(-22, Send(*service_, "{\"cmd\":").error);
  EXPECT_EQ(0u, service_->inFlight());

  std::vector<std::thread> threads;
  // Sized in advance: each thread writes only its own element and the vector never moves, so no
  // lock is needed.
  std::vector<Reply> replies(10);
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] {
      // i is captured by value because the loop changes it while the thread runs. It also serves
      // as the display type that tells the requests apart in the log.
      replies[i] = Send(*service_, R"({"cmd":"getDisplayMode","p_displayType":)" + std::to_string(i) + "}");
    });
    // Each request is held before the next one starts, which fixes their order: type 0 is the
    // oldest and type 9 the newest.
    ASSERT_TRUE(torvane::testing::WaitUntil([&] { return blocked == i + 1; }, 20s));
  }
  EXPECT_EQ(10u, service_->inFlight());

  LogCapture log;
  const std::string eleventh = R"({"cmd":"getDisplayMode","p_displayType":10})";
  Reply refused = Send(*service_, eleventh);
  EXPECT_EQ(-22, refused.error);
  EXPECT_EQ("", refused.text);
  // The refusal empties the list although ten calls are still running. When these end later they
  // must find nothing to remove, and the count has to stay at zero.
  EXPECT_EQ(0u, service_->inFlight());
  auto lines = ServiceLines(log);
  // One headline, the refused request, and the ten that were in flight.
  ASSERT_EQ(12u, lines.size());
  EXPECT_EQ("Service reach recursion limited(10), show stack below", lines[0].message);
  EXPECT_EQ(eleventh, lines[1].message);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(R"({"cmd":"getDisplayMode","p_displayType":)" + std::to_string(9 - i) + "}",
              lines[2 + i].message);
  }

  release.Open();
  for (auto& t : threads) t.join();
  // The refusal of the eleventh did not disturb the others: each still gets its full reply.
  for (const Reply& r : replies) EXPECT_EQ(Parse(R"({"ret":{"mode":"held"}})"), Parse(r.text));
  EXPECT_EQ(0u, service_->inFlight());
  // After the limit was reached and the calls have drained, the service takes commands again.
  EXPECT_CALL(*adapter_, setReverseMode(1u));
  EXPECT_EQ(0, Send(*service_, R"({"cmd":"setReverseMode","value":1})").error);
}

// Requests from many threads while the debug command line is resolved
// (the verbose flag read by every request): clean under the thread checker.
TEST(ServiceConcurrencyTest, RequestsWhileDebugCommandsResolve) {
  Watchdog watchdog(120s, "concurrent requests");
  torvane::testing::TempRoot root;
  // A nice mock stays silent about calls without an expectation. Six hundred of them are coming,
  // and only the default answer set below matters.
  auto adapter = std::make_shared<NiceMock<MockAdapter>>();
  ON_CALL(*adapter, setDisplayMode(_, _)).WillByDefault(Return(true));
  auto service =
      ndk::SharedRefBase::make<PalvoDisplayService>(std::static_pointer_cast<palvo::DisplayAdapter>(adapter));
  property_set("vendor.hwc.debug", "true");
  std::atomic<bool> done{false};
  std::thread resolver([&] {
    for (int i = 0; !done; ++i) {
      // Switches between 0 and 1 on every pass, so the verbose flag keeps being written while the
      // request threads read it.
      property_set("vendor.hwc.debug.command", i % 2 ? "--log-verbose 1" : "--log-verbose 0");
      DebugHelper::getInstance().resolveCmd();
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        Reply r = Send(*service, R"({"cmd":"setDisplayMode","p_displayType":1,"p_mode":"1080p60hz"})");
        // A reply counts only if the call succeeded and carries the adapter's true, so a request
        // that was refused or got a null reply is missing from the total.
        if (r.error == 0 && r.text.find("true") != std::string::npos) ++good;
      }
    });
  }
  for (auto& c : clients) c.join();
  // Set only after all clients have ended, so the resolver keeps running for as long as there are
  // requests.
  done = true;
  resolver.join();
  // Six threads cannot hold ten requests in flight: none was refused.
  EXPECT_EQ(600, good);
  EXPECT_EQ(0u, service->inFlight());
  // The helper is one object for the whole process, so the flag is put back for the tests that run
  // afterwards.
  DebugHelper::getInstance().logVerbose = false;
}

// ---- buffers ----

class BufferTest : public ServiceTest {
 protected:
  // The recorded graphics calls are shared by the whole process. Clearing them before and after
  // keeps Frees to what this test did.
  void SetUp() override { torvane::graphics::ResetGraphics(); }
  void TearDown() override { torvane::graphics::ResetGraphics(); }

  // A buffer of the composer's, its first bytes set to `fill`.
  static native_handle_t* Buffer(uint8_t fill) {
    // 16 by 4 pixels of four bytes each make 256 bytes, all set to the fill below.
    native_handle_t* h = gralloc_alloc_dma_buf(16, 4, 1, false, false, 0, false);
    void* address = nullptr;
    EXPECT_EQ(0, gralloc_lock_dma_buf(h, &address));
    memset(address, fill, 16 * 4 * 4);
    EXPECT_EQ(0, gralloc_unlock_dma_buf(h));
    return h;
  }

  static uint8_t FirstByte(const NativeHandle& handle) {
    // Maps a page through the descriptor in the handle, so the byte is read from the buffer
    // itself. A failed mapping gives 0, which is why the tests use fills other than 0.
    void* at = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, handle.fds.at(0).get(), 0);
    if (at == MAP_FAILED) return 0;
    uint8_t b = *static_cast<uint8_t*>(at);
    munmap(at, 4096);
    return b;
  }

  // Compares only the address of the handle and never reads through it, so it can be asked about a
  // handle that is already freed.
  static int Frees(const native_handle_t* h) {
    int n = 0;
    for (const auto& c : torvane::graphics::RecordedCalls())
      n += c.call == torvane::graphics::Call::kFree && c.handle == h;
    return n;
  }
};

TEST_F(BufferTest, CaptureIsCopiedAndFreed) {
  native_handle_t* capture = Buffer(0xc3);
  EXPECT_CALL(*adapter_, captureDisplayScreen(_)).WillOnce(DoAll(SetArgReferee<0>(capture), Return(true)));
  NativeHandle out;
  ASSERT_TRUE(service_->captureDisplayScreen(1, 2, &out).isOk());
  // The service owns a captured buffer and must free it exactly once, after the descriptor has
  // been duplicated for the caller.
  EXPECT_EQ(1, Frees(capture));
  ASSERT_EQ(1u, out.fds.size());
  EXPECT_EQ(7u, out.ints.size());
  EXPECT_EQ(0xc3, FirstByte(out));  // our descriptor outlives the freed buffer
}

TEST_F(BufferTest, WhiteBoardStaysTheAdapters) {
  native_handle_t* board = Buffer(0x3c);
  EXPECT_CALL(*adapter_, getWhiteBoardHanle(_)).WillOnce(DoAll(SetArgReferee<0>(board), Return(true)));
  NativeHandle out;
  ASSERT_TRUE(service_->getWhiteBoardHanle(1, 2, &out).isOk());
  // The white-board buffer, unlike a capture, remains the adapter's. Freeing it here would pull it
  // away from its owner.
  EXPECT_EQ(0, Frees(board));
  EXPECT_EQ(0x3c, FirstByte(out));
  // The caller gets a duplicate with a number of its own, so closing it leaves the adapter's
  // descriptor open.
  EXPECT_NE(out.fds[0].get(), board->data[0]);
  gralloc_free_dma_buf(board);
}

TEST_F(BufferTest, FailuresGiveInvalid) {
  NativeHandle out;
  // The adapter reports failure and sets no handle, so the service has nothing to copy or to free.
  EXPECT_CALL(*adapter_, captureDisplayScreen(_)).WillOnce(Return(false));
  {
    LogCapture log;
    EXPECT_EQ(-22, service_->captureDisplayScreen(0, 0, &out).getServiceSpecificError());
    EXPECT_TRUE(log.Contains("captureDisplayScreen failed"));
  }
  EXPECT_CALL(*adapter_, getWhiteBoardHanle(_)).WillOnce(Return(false));
  EXPECT_EQ(-22, service_->getWhiteBoardHanle(0, 0, &out).getServiceSpecificError());

  // A descriptor that cannot be duplicated: no handle with a hole.
  native_handle_t* broken = native_handle_create(1, 1);
  // The handle has one descriptor, data[0], and one integer, data[1]. Duplicating -1 must fail,
  // while the integer alone would copy without trouble.
  broken->data[0] = -1;
  broken->data[1] = 42;
  EXPECT_CALL(*adapter_, getWhiteBoardHanle(_)).WillOnce(DoAll(SetArgReferee<0>(broken), Return(true)));
  LogCapture log;
  EXPECT_EQ(-22, service_->getWhiteBoardHanle(0, 0, &out).getServiceSpecificError());
  EXPECT_EQ(1u, ServiceLines(log).size());
  // The output stays empty after the failure, so the caller never sees integers without the
  // descriptor they belong to.
  EXPECT_TRUE(out.fds.empty());
  // Frees only the handle's memory. It closes no descriptor, and here there is none to close.
  native_handle_delete(broken);
}

TEST_F(ServiceTest, DumpAndShellCommand) {
  FILE* file = tmpfile();
  ASSERT_NE(nullptr, file);
  EXPECT_EQ(STATUS_OK, service_->dump(fileno(file), nullptr, 0));
  char text[16] = {};
  // dump writes through the descriptor, which shares its position with the stream, so reading has
  // to go back to the start.
  rewind(file);
  // Up to 16 bytes are asked for and four arrive, so nothing follows the text. The zeroed array
  // supplies the terminator for the comparison below.
  EXPECT_EQ(4u, fread(text, 1, sizeof text, file));
  EXPECT_STREQ("TBD\n", text);
  fclose(file);
  EXPECT_EQ(STATUS_OK, service_->handleShellCommand(0, 1, 2, nullptr, 0));
  // The object itself is local. Only a proxy, as the binder tests use, reports that it is remote.
  EXPECT_FALSE(service_->isRemote());
}

// ---- virtual slots ----

// The virtual-table slot a pointer to a virtual member function names, as
// the C++ ABI of the target encodes it: on ARM the index times the word size
// with the virtual flag in the adjustment's low bit; elsewhere one plus that.
template <typename F>
long Slot(F f) {
  // Mirrors the two words of a member function pointer. The assertion below stops the build on a
  // target where the pointer has another size.
  struct {
    uintptr_t ptr;
    ptrdiff_t adj;
  } raw;
  static_assert(sizeof f == sizeof raw);
  // Copied byte by byte, as the language offers no cast from a member function pointer to its
  // parts.
  memcpy(&raw, &f, sizeof raw);
#if defined(__arm__)
  // Without the flag the pointer holds a plain address, so the function is not virtual. -1 matches
  // no slot and makes the comparison fail.
  if ((raw.adj & 1) == 0) return -1;
  return static_cast<long>(raw.ptr / sizeof(void*));
#else
  if ((raw.ptr & 1) == 0) return -1;
  // With 8-byte words, slot 3 is stored as 3 * 8 + 1 = 25, and (25 - 1) / 8 gives 3 again.
  return static_cast<long>((raw.ptr - 1) / sizeof(void*));
#endif
}

TEST(DisplayAdapterLayoutTest, SlotsInTheComposersOrder) {
  using A = palvo::DisplayAdapter;
  // The position in this list is the expected slot less two. Callers built separately reach a
  // method by its slot, so a virtual method inserted before setDvMode would move that one from 12
  // to 13 and each later one along with it. The reserved entries hold their places for the same
  // reason and must not be removed.
  const std::vector<std::pair<const char*, long>> slots = {
      {"reservedSlot2", Slot(&A::reservedSlot2)},
      {"getDisplayIds", Slot(&A::getDisplayIds)},
      {"getConnectorType", Slot(&A::getConnectorType)},
      {"getSupportDisplayModes", Slot(&A::getSupportDisplayModes)},
      {"getDisplayMode", Slot(&A::getDisplayMode)},
      {"setDisplayMode", Slot(&A::setDisplayMode)},
      {"setPerferredMode", Slot(&A::setPerferredMode)},
      {"getCurrentSupportDeepColor", Slot(&A::getCurrentSupportDeepColor)},
      {"setColorSpace", Slot(&A::setColorSpace)},
      {"clearUserDisplayConfig", Slot(&A::clearUserDisplayConfig)},
      {"setDvMode", Slot(&A::setDvMode)},
      {"setDisplayViewPort", Slot(&A::setDisplayViewPort)},
      {"getDisplayViewPort", Slot(&A::getDisplayViewPort)},
      {"setDisplayAttribute", Slot(&A::setDisplayAttribute)},
      {"getDisplayAttribute", Slot(&A::getDisplayAttribute)},
      {"setHdrConversionStrategy", Slot(&A::setHdrConversionStrategy)},
      {"getHdrSdrRatio", Slot(&A::getHdrSdrRatio)},
      {"setFrameRate", Slot(&A::setFrameRate)},
      {"reservedSlot20", Slot(&A::reservedSlot20)},
      {"reservedSlot21", Slot(&A::reservedSlot21)},
      {"reservedSlot22", Slot(&A::reservedSlot22)},
      {"captureDisplayScreen", Slot(&A::captureDisplayScreen)},
      {"getWhiteBoardHanle", Slot(&A::getWhiteBoardHanle)},
      {"setWhiteBoardMode", Slot(&A::setWhiteBoardMode)},
      {"getWhiteBoardMode", Slot(&A::getWhiteBoardMode)},
      {"setWBDisplayFrame", Slot(&A::setWBDisplayFrame)},
      {"hideVideoLayer", Slot(&A::hideVideoLayer)},
      {"enableSyncProtection", Slot(&A::enableSyncProtection)},
      {"setReverseMode", Slot(&A::setReverseMode)},
      {"setFixedConnectorDisplay", Slot(&A::setFixedConnectorDisplay)},
      {"setKeystoneCorrection", Slot(&A::setKeystoneCorrection)},
      {"setLoopbackState", Slot(&A::setLoopbackState)},
      {"disableSidebandStream", Slot(&A::disableSidebandStream)},
      {"disableQms", Slot(&A::disableQms)},
      {"getQmsVrrCap", Slot(&A::getQmsVrrCap)},
      {"dumpDisplayAttribute", Slot(&A::dumpDisplayAttribute)},
      {"userSpaceHDCPTxAuth", Slot(&A::userSpaceHDCPTxAuth)},
      {"getHdmiDiagnosisInfo", Slot(&A::getHdmiDiagnosisInfo)},
      {"getVideoPosition", Slot(&A::getVideoPosition)},
      {"setModePolicyAutoBest", Slot(&A::setModePolicyAutoBest)},
  };
  // Slots 0 and 1 are the two destructors.
  for (size_t i = 0; i < slots.size(); ++i)
    EXPECT_EQ(static_cast<long>(i + 2), slots[i].second) << slots[i].first;
}

// createBinder cannot be named from the test itself, but a derived class may take its address
// through its own type. No object of this type is ever made.
struct ServicePeek : PalvoDisplayService {
  static long CreateBinderSlot() { return Slot(&ServicePeek::createBinder); }
};

TEST(PalvoDisplayServiceLayoutTest, SlotsOfTheBinderObject) {
  using S = PalvoDisplayService;
  // The methods of the binder base come first, then those of the interface, and createBinder last.
  // Reordering or adding virtual methods in any of these classes shows up here.
  const std::vector<std::pair<const char*, long>> slots = {
      {"asBinder", Slot(&S::asBinder)},
      {"isRemote", Slot(&S::isRemote)},
      {"dump", Slot(&S::dump)},
      {"handleShellCommand", Slot(&S::handleShellCommand)},
      {"sendMessage", Slot(&S::sendMessage)},
      {"sendMessageWaitReply", Slot(&S::sendMessageWaitReply)},
      {"captureDisplayScreen", Slot(&S::captureDisplayScreen)},
      {"getWhiteBoardHanle", Slot(&S::getWhiteBoardHanle)},
      {"getInterfaceVersion", Slot(&S::getInterfaceVersion)},
      {"getInterfaceHash", Slot(&S::getInterfaceHash)},
      {"createBinder", ServicePeek::CreateBinderSlot()},
  };
  // The same offset of two applies as for the adapter, so asBinder is expected in slot 2 and
  // sendMessage, the fifth entry, in slot 6.
  for (size_t i = 0; i < slots.size(); ++i)
    EXPECT_EQ(static_cast<long>(i + 2), slots[i].second) << slots[i].first;
}

}  // namespace
