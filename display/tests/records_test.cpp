// The display records' JSON forms, against a layout oracle written apart
// (hdmi_oracle.py), and the protocol's text functions.
#include <gtest/gtest.h>
#include <palvo/DisplayRecords.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/log_capture.h>
#include <torvane/testing/temp_root.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using torvane::testing::LogCapture;

// A parse failure is recorded together with the text but does not end the test, so the caller goes
// on with whatever v then holds.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(palvo::String2JsonValue(text, v)) << text;
  return v;
}

// Binary mode keeps each byte as written, so the length can be compared with the size of the
// record. A file that cannot be opened gives an empty string, which the size checks in SetUp catch
// for the two binary files.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes not in the JSON form: the header word and the padding.
const std::vector<size_t> kUnconverted = {0,   1,   2,   3,   158, 159, 217, 218, 219, 247, 253, 254,
                                          255, 270, 271, 569, 570, 571, 577, 578, 579, 594, 595, 843};

// Runs the Python oracle anew for each test and loads its three outputs: a raw record, its JSON
// form, and the bytes that JSON must give when converted into a record filled with 0xAA.
class HdmiOracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with output
    // that is missing or of the wrong size.
    auto [code, output] = torvane::testing::RunHostTool(PYTHON3, {HDMI_ORACLE, dir_.path()});
    ASSERT_EQ(0, code) << output;
    record_ = ReadFile(dir_.path() + "/record.bin");
    back_ = ReadFile(dir_.path() + "/back.bin");
    json_ = ReadFile(dir_.path() + "/record.json");
    // The oracle lays the record out by itself, so a difference in size shows that the compiled
    // struct has other fields or padding. The check also keeps the copy and the byte loop in the
    // tests within the strings.
    ASSERT_EQ(sizeof(hdmi_diagnosis_info), record_.size());
    ASSERT_EQ(sizeof(hdmi_diagnosis_info), back_.size());
  }

  torvane::testing::TempRoot dir_;
  std::string record_, back_, json_;
};

TEST_F(HdmiOracleTest, RecordToJson) {
  hdmi_diagnosis_info info;
  // Copied rather than cast, because the string's buffer need not be aligned for the struct.
  memcpy(&info, record_.data(), sizeof info);
  Json::Value out;
  ASSERT_TRUE(palvo::HdmiDiagnosisInfo2Json(&info, out));
  // As values: the text each side writes, read back.
  EXPECT_EQ(Parse(json_), Parse(palvo::JsonValue2String(out)));
  EXPECT_EQ(14u, out.size());
  // The conversion must stop at the field's width of ten. Reading up to a terminator would run on
  // into the bytes after the field and give a longer string.
  EXPECT_EQ(10u, out["basic_info"]["vrr"].asString().size());  // a full field, no terminator
}

TEST_F(HdmiOracleTest, JsonToRecord) {
  hdmi_diagnosis_info info;
  // The fill shows which bytes the conversion writes. Those it skips must still be 0xAA, and the
  // oracle's bytes hold the same there.
  memset(&info, 0xAA, sizeof info);
  LogCapture log;
  ASSERT_TRUE(palvo::Json2HdmiDiagnosisInfo(Parse(json_), &info));
  EXPECT_TRUE(log.Lines().empty());
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  for (size_t i = 0; i < sizeof info; ++i) {
    // Both sides are compared as unsigned bytes: where char is signed, 0xAA would read as -86 on
    // one side and 170 on the other.
    ASSERT_EQ(static_cast<uint8_t>(back_[i]), bytes[i]) << "byte " << i;
  }
}

TEST(HdmiRecordTest, ZeroRecordAndEmptyObject) {
  hdmi_diagnosis_info zero;
  memset(&zero, 0, sizeof zero);
  Json::Value out;
  palvo::HdmiDiagnosisInfo2Json(&zero, out);
  ASSERT_EQ(14u, out.size());
  size_t keys = 0;
  for (const auto& group : out) {
    for (const auto& v : group) {
      // Empty fields are still written out, as an empty string or a 0, so a reader finds the same
      // keys whatever the record holds.
      EXPECT_TRUE(v.isString() ? v.asString().empty() : v.asUInt() == 0);
      ++keys;
    }
  }
  // One term for each of the fourteen groups, 134 keys in all. A field added to or dropped from
  // the conversion changes the sum.
  EXPECT_EQ(10u + 10 + 4 + 2 + 23 + 2 + 23 + 17 + 9 + 3 + 1 + 8 + 2 + 20, keys);

  hdmi_diagnosis_info info;
  memset(&info, 0xAA, sizeof info);
  palvo::Json2HdmiDiagnosisInfo(Json::Value(Json::objectValue), &info);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  for (size_t i = 0; i < sizeof info; ++i) {
    // An empty object clears each converted field and leaves the 24 listed bytes alone. Bytes 253
    // to 255, for example, are padding up to the next multiple of four, 256.
    bool kept = std::find(kUnconverted.begin(), kUnconverted.end(), i) != kUnconverted.end();
    EXPECT_EQ(kept ? 0xAA : 0, bytes[i]) << "byte " << i;
  }
}

// Values of the wrong kind read as missing with one warning each; values
// the JSON library converts are taken as it converts them.
TEST(HdmiRecordTest, WrongKinds) {
  struct Row {
    const char* json;
    uint8_t hpd;
    const char* resolution;
    size_t warnings;
  };
  // 300 fits the 32-bit conversion and is then cut to a byte, 300 - 256 = 44, without a warning,
  // while -1 and 5e9 do not fit and are refused. A group of the wrong kind costs one warning, not
  // one per field. The 24-character resolution keeps 19 characters, which leaves room for the
  // terminator.
  const Row rows[] = {
      {R"({"basic_info":{"hpd":300,"resolution":"1080p"}})", 44, "1080p", 0},
      {R"({"basic_info":5})", 0, "", 1},
      {R"({"basic_info":[]})", 0, "", 1},
      {R"({"basic_info":"x"})", 0, "", 1},
      {R"({"basic_info":null})", 0, "", 0},
      {R"({"basic_info":{"hpd":-1}})", 0, "", 1},
      {R"({"basic_info":{"hpd":"abc"}})", 0, "", 1},
      {R"({"basic_info":{"hpd":5e9}})", 0, "", 1},
      {R"({"basic_info":{"hpd":[],"resolution":{}}})", 0, "", 2},
      {R"({"basic_info":{"hpd":1.5,"resolution":5}})", 1, "5", 0},
      {R"({"basic_info":{"hpd":true,"resolution":true}})", 1, "true", 0},
      {R"({"basic_info":{"hpd":null,"resolution":null}})", 0, "", 0},
      {R"({"basic_info":{"resolution":"0123456789abcdefghijklmn"}})", 0, "0123456789abcdefghi", 0},
      {"[1]", 0, "", 0},
      {"\"x\"", 0, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    hdmi_diagnosis_info info;
    memset(&info, 0xAA, sizeof info);
    LogCapture log;
    // The conversion succeeds even where values were refused. Since the record starts as 0xAA, a 0
    // or an empty string shows that the field was cleared, not skipped.
    EXPECT_TRUE(palvo::Json2HdmiDiagnosisInfo(Parse(row.json), &info));
    EXPECT_EQ(row.hpd, info.basic_info.hpd);
    EXPECT_STREQ(row.resolution, info.basic_info.resolution);
    EXPECT_EQ(0xAAAAAAAAu, info.header);
    EXPECT_EQ(row.warnings, log.Lines().size());
  }
}

TEST(DisplayModeTest, FromJson) {
  struct Row {
    const char* json;
    bool ok;
    uint32_t groupId;
  };
  const std::string complete =
      R"("name":"2160p60hz","dpiX":1,"dpiY":2,"pixelW":3840,"pixelH":2160,"refreshRate":60)";
  // Unlike the HDMI record, one missing or refused field fails the whole mode. Only groupId may be
  // absent and then reads as 0, but a groupId of the wrong kind still fails. Where the library
  // converts, it does so here too: dpiX 1.5 becomes 1 and groupId true becomes 1.
  const Row rows[] = {
      {R"({"name":"2160p60hz","dpiX":1,"dpiY":2,"pixelW":3840,"pixelH":2160,"refreshRate":60,"groupId":7})",
       true, 7},
      {R"({"name":"2160p60hz","dpiX":1,"dpiY":2,"pixelW":3840,"pixelH":2160,"refreshRate":60})", true, 0},
      {R"({"name":"2160p60hz","dpiX":1,"dpiY":2,"pixelW":3840,"pixelH":2160})", false, 0},
      {R"({"name":5,"dpiX":1,"dpiY":2,"pixelW":3840,"pixelH":2160,"refreshRate":60})", false, 0},
      {R"({"name":"2160p60hz","dpiX":-1,"dpiY":2,"pixelW":3840,"pixelH":2160,"refreshRate":60})", false, 0},
      {R"({"name":"2160p60hz","dpiX":"abc","dpiY":2,"pixelW":3840,"pixelH":2160,"refreshRate":60})", false,
       0},
      {R"({"name":"2160p60hz","dpiX":1,"dpiY":2,"pixelW":3840,"pixelH":2160,"refreshRate":"60"})", false, 0},
      {R"({"name":"2160p60hz","dpiX":1,"dpiY":2,"pixelW":3840,"pixelH":2160,"refreshRate":60,"groupId":[]})",
       false, 0},
      {R"({"name":"2160p60hz","dpiX":1.5,"dpiY":2,"pixelW":3840,"pixelH":2160,"refreshRate":60,"groupId":true})",
       true, 1},
      {"[]", false, 0},
      {"\"x\"", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // The nines and the name are markers: after a failure they must all still be there, so the
    // conversion may not leave a half-filled mode behind.
    palvo::DisplayModeInfo mode{"untouched", 9, 9, 9, 9, 9.5f, 9};
    EXPECT_EQ(row.ok, palvo::Json2DisplayMode(Parse(row.json), mode));
    if (row.ok) {
      EXPECT_EQ("2160p60hz", mode.name);
      EXPECT_EQ(1u, mode.dpiX);
      EXPECT_EQ(2160u, mode.pixelH);
      EXPECT_EQ(60.0f, mode.refreshRate);
      EXPECT_EQ(row.groupId, mode.groupId);
    } else {
      EXPECT_EQ("untouched", mode.name);
      EXPECT_EQ(9u, mode.dpiX);
      EXPECT_EQ(9u, mode.groupId);
    }
  }
}

TEST(DisplayModeTest, ToJsonWidensTheRate) {
  Json::Value out;
  ASSERT_TRUE(palvo::DisplayMode2Json({"1080p59.94hz", 1, 2, 1920, 1080, 59.94f, 4}, out));
  EXPECT_EQ(7u, out.size());
  // The nearest float to 59.94 is about 59.9399986, and widening keeps that value exactly. It
  // therefore differs from the double 59.94, yet narrows back to the same float below.
  EXPECT_EQ(static_cast<double>(59.94f), out["refreshRate"].asDouble());
  EXPECT_NE(59.94, out["refreshRate"].asDouble());
  EXPECT_EQ(Json::uintValue, out["pixelW"].type());
  palvo::DisplayModeInfo back;
  ASSERT_TRUE(palvo::Json2DisplayMode(out, back));
  EXPECT_EQ(59.94f, back.refreshRate);
  EXPECT_EQ(4u, back.groupId);
}

TEST(JsonTextTest, ReaderDefaults) {
  Json::Value v;
  EXPECT_TRUE(palvo::String2JsonValue("/* c */ {\"a\":1, // d\n \"b\":[1,2,],} trailing", v));
  // The comma after the 2 adds no null element, so the array has two entries.
  EXPECT_EQ(2u, v["b"].size());
  EXPECT_FALSE(palvo::String2JsonValue("", v));
  EXPECT_FALSE(palvo::String2JsonValue("{'a':1}", v));
  EXPECT_FALSE(palvo::String2JsonValue("[1,,2]", v));
  EXPECT_FALSE(palvo::String2JsonValue("{1:2}", v));
  EXPECT_FALSE(palvo::String2JsonValue("[NaN]", v));
  EXPECT_TRUE(palvo::String2JsonValue("\xEF\xBB\xBF{\"a\":1,\"a\":2}", v));
  // A repeated key is accepted and the last value wins, here 2. The byte-order mark before the
  // object is skipped.
  EXPECT_EQ(2, v["a"].asInt());
}

TEST(JsonTextTest, WriterDefaults) {
  Json::Value v(Json::objectValue);
  v["b"] = Json::Value(Json::arrayValue);
  v["b"].append(static_cast<double>(0.1f));
  v["b"].append(Json::Value());
  v["a"] = "\xC3\xA9";
  const std::string text = palvo::JsonValue2String(v);
  EXPECT_EQ("{\n\t\"a\" : \"\\u00e9\",\n\t\"b\" : \n\t[\n\t\t0.10000000149011612,\n\t\tnull\n\t]\n}", text);

  // The same settings written out by name, so that a change in the library's own defaults shows up
  // as a difference from this text.
  Json::StreamWriterBuilder spelled;
  spelled["commentStyle"] = "All";
  spelled["indentation"] = "\t";
  spelled["enableYAMLCompatibility"] = false;
  spelled["dropNullPlaceholders"] = false;
  spelled["useSpecialFloats"] = false;
  spelled["emitUTF8"] = false;
  spelled["precision"] = 17;
  spelled["precisionType"] = "significant";
  EXPECT_EQ(Json::writeString(spelled, v), text);
}

TEST(RectTest, Text) {
  // The outer parentheses are needed because the macro would otherwise split the braced list at
  // its commas.
  EXPECT_EQ("-1,0,1920,1080", (palvo::Rect{-1, 0, 1920, 1080}.toString()));
  EXPECT_EQ("-2147483648,2147483647,0,0", (palvo::Rect{INT32_MIN, INT32_MAX, 0, 0}.toString()));
}

}  // namespace
