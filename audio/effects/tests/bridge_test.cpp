// The vendor parameter bridge against the audio HAL model: the encoder, the
// strict decoder of replies, the set and get texts, and refusals that send
// nothing.
#include <gtest/gtest.h>
#include <torvane/audio/hal_model.h>
#include <torvane/testing/temp_root.h>
#include <tvneffect/effect_param_to_hal.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "effect_records.h"

namespace torvane::effect::testing {
namespace {

namespace hal = torvane::audio::hal;
using tvneffect::TVN_EFFECT_BALANCE;
using tvneffect::TVN_EFFECT_DAP;

// Encodes through the bridge's base64_encode and frees the text it allocated. On failure it
// returns "<failed>", which cannot be mistaken for an encoding because '<' is not in the base64
// alphabet, and *reported stays unset.
std::string Encode(const std::vector<uint8_t>& bytes, int* rc = nullptr, size_t* reported = nullptr) {
  char* text = nullptr;
  size_t n = 0;
  int r = base64_encode(bytes.data(), bytes.size(), &text, &n);
  if (rc) *rc = r;
  if (r != 0) return "<failed>";
  if (reported) *reported = n;
  std::string s(text);
  std::free(text);
  return s;
}

class BridgeTest : public ::testing::Test {
 protected:
  // The HAL model's state is shared by the whole process, so it is reset before each test.
  // Otherwise HalTexts() would also show texts sent by earlier tests.
  void SetUp() override { hal::reset(); }
  torvane::testing::TempRoot root_;
  TvnEffectParamToHal bridge_;
};

TEST_F(BridgeTest, EncoderFollowsRfc4648) {
  // The last two cases reach the end of the alphabet: FF FE FD splits into the 6-bit values 63,
  // 63, 59 and 61, which give "//79", and 3E 3F gives 15, 35 and 60, which is "Pj8" with one '='.
  struct Case {
    std::string in, out;
  } cases[] = {{"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},          {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"\x3e\x3f", "Pj8="}};
  for (const Case& c : cases) {
    size_t reported = 0;
    EXPECT_EQ(Encode(std::vector<uint8_t>(c.in.begin(), c.in.end()), nullptr, &reported), c.out);
    // For "f" the text is "Zg==", so the reported length is 5.
    EXPECT_EQ(reported, c.out.size() + 1) << "the reported length counts the NUL";
  }
  int rc = 0;
  Encode({}, &rc);
  EXPECT_EQ(rc, -1) << "length 0";
  char* text = nullptr;
  size_t n = 0;
  EXPECT_EQ(base64_encode(nullptr, 3, &text, &n), -1);
  // The 12 header bytes are followed by the parameter, padded from 2 to 4 bytes, and 1 value byte.
  // 17 bytes make six groups of three, so 24 characters, and the last group holds two bytes, which
  // gives one '='.
  std::string padded = Encode(Record({1, 2}, {7}));
  EXPECT_EQ(padded.size(), 24u) << "psize 2, vsize 1: 17 bytes";
  EXPECT_EQ(padded.back(), '=');
}

TEST_F(BridgeTest, DecoderIsStrict) {
  struct Case {
    std::string text;
    int rc;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"Zm9vYmFy", 0, {'f', 'o', 'o', 'b', 'a', 'r'}},
      {"Zm9vYg==", 0, {'f', 'o', 'o', 'b'}},  // 8 / 4 * 3 - 2
      {"Zm9vYmE=", 0, {'f', 'o', 'o', 'b', 'a'}},
      {"", -1, {}},
      {"Zm9vYmF", -1, {}},   // not a multiple of 4
      {"Zm9-YmFy", -1, {}},  // URL-safe alphabet refused
      {"Zm9_YmFy", -1, {}},
      {"Zm9 YmFy", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t* out = nullptr;
    size_t n = 0;
    int rc = base64_decode(c.text.data(), c.text.size(), &out, &n);
    EXPECT_EQ(rc, c.rc);
    // The decoder's buffer is read and freed only on success, when out and n have been filled in.
    if (rc == 0) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes);
      std::free(out);
    }
  }
}

TEST_F(BridgeTest, SetSendsTheWholeRecord) {
  ASSERT_EQ(
      bridge_.setParametersToLegacyEffect(TVN_EFFECT_BALANCE, VendorParameter(Record(Int32(0), Int32(25)))),
      0);
  // The record is 20 bytes: three header words, the parameter 0 and the value 25. That gives 28
  // characters with one '='. The words are little-endian, so 25 appears as the bytes 19 00 00 00,
  // seen as "ABkA" near the end.
  ASSERT_EQ(HalTexts(), std::vector<std::string>{"effect_balance=AAAAAAQAAAAEAAAAAAAAABkAAAA="});
  auto kept = hal::record("effect_balance", 0);
  ASSERT_TRUE(kept.has_value()) << "the HAL model's OpenSSL decoder read the same record";
  EXPECT_EQ(*kept, Record(Int32(0), Int32(25)));
}

TEST_F(BridgeTest, RefusedRecordsSendNothing) {
  struct Case {
    const char* what;
    Parameter param;
  } cases[] = {
      {"value beyond 1024 bytes", VendorParameter(Record(Int32(0), std::vector<uint8_t>(1025, 1)))},
      {"parameter beyond 16 bytes", VendorParameter(Record(std::vector<uint8_t>(17, 1), Int32(1)))},
      {"declares more than it holds", VendorParameter(Record(Int32(0), Int32(1), 0, 4, 8))},
      {"shorter than a header", VendorParameter({1, 2, 3})},
      {"no vendor extension",
       Parameter::make<Parameter::specific>(Parameter::Specific::make<Parameter::Specific::virtualizer>(1))},
      {"not specific", Parameter()},
  };
  // One check after the loop covers every case: an empty log shows that each record was refused
  // before anything reached the HAL.
  for (const Case& c : cases) {
    EXPECT_EQ(bridge_.setParametersToLegacyEffect(TVN_EFFECT_DAP, c.param), -22) << c.what;
  }
  EXPECT_TRUE(HalTexts().empty());
  // Exactly at the room: sent.
  EXPECT_EQ(bridge_.setParametersToLegacyEffect(
                TVN_EFFECT_DAP,
                VendorParameter(Record(std::vector<uint8_t>(16, 1), std::vector<uint8_t>(1024, 2)))),
            0);
  // The record fills the work buffer exactly: 12 header bytes, 16 parameter bytes and 1024 value
  // bytes make 1052. One byte more in either part is refused above.
  EXPECT_EQ(HalTexts().size(), 1u);
}

TEST_F(BridgeTest, GetRequestAndRoundTrip) {
  std::vector<uint8_t> stored = Record(Int32(5), Int32(77));
  ASSERT_EQ(bridge_.setParametersToLegacyEffect(TVN_EFFECT_DAP, VendorParameter(stored)), 0);
  // The request declares 4 value bytes but holds none, as a read only states how much room it
  // offers.
  Parameter request = bridge_.createParameterFromId(VendorId(Record(Int32(5), {}, 0, 4, 4)));
  Parameter answer;
  ASSERT_EQ(bridge_.getParametersFromLegacyEffect(TVN_EFFECT_DAP, request, &answer), 0);
  // The last text is the read request. It has 12 header bytes and 4 parameter bytes, and 16 bytes
  // encode to 24 characters ending in "==".
  EXPECT_EQ(HalTexts().back(), "effect_dap=AAAAAAQAAAAEAAAABQAAAA==") << "header and parameter, no value";
  EXPECT_EQ(RecordOf(answer.get<Parameter::specific>()), stored);

  EXPECT_EQ(bridge_.createParameterFromId(Parameter::Id::make<Parameter::Id::commonTag>(Parameter::mode)),
            Parameter())
      << "a non-vendor id gives a default parameter";
}

TEST_F(BridgeTest, BadRepliesAreRefused) {
  Parameter request = bridge_.createParameterFromId(VendorId(Record(Int32(5), {}, 0, 4, 4)));
  // A good reply of 20 bytes, so 28 characters. The minus and underscore cases replace one
  // character and keep that length, which leaves the alphabet check as the only reason to refuse
  // them.
  std::string holds = Encode(Record(Int32(5), Int32(1)));
  std::string liar = Encode(Record(Int32(5), Int32(1), 0, 4, 64));  // declares 64 value bytes, holds 4
  // These 8 bytes are valid base64, so the decoder accepts them and the refusal has to come from
  // the check of the record's size.
  std::string header = Encode({0, 0, 0, 0, 4, 0, 0, 0});            // shorter than a header
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {{"empty", ""},
               {"27 characters", std::string(27, 'A')},
               {"minus", holds.substr(0, 4) + "-" + holds.substr(5)},
               {"underscore", holds.substr(0, 4) + "_" + holds.substr(5)},
               {"declares more than it holds", liar},
               {"no whole header", header}};
  for (const Case& c : cases) {
    hal::scriptNextReply("effect_dap", c.reply);
    // The answer starts with a tag other than specific, so a write by a refused read would show in
    // the tag check below.
    Parameter answer =
        Parameter::make<Parameter::mode>(::aidl::android::media::audio::common::AudioMode::NORMAL);
    EXPECT_EQ(bridge_.getParametersFromLegacyEffect(TVN_EFFECT_DAP, request, &answer), -22) << c.what;
    EXPECT_EQ(answer.getTag(), Parameter::mode) << "the answer is left alone: " << c.what;
  }
  // The unaltered reply is accepted, which shows that the refusals above came from the replies and
  // not from the request.
  hal::scriptNextReply("effect_dap", holds);
  Parameter answer;
  EXPECT_EQ(bridge_.getParametersFromLegacyEffect(TVN_EFFECT_DAP, request, &answer), 0);
  EXPECT_EQ(RecordOf(answer.get<Parameter::specific>()), Record(Int32(5), Int32(1)));
}

TEST_F(BridgeTest, SetupTexts) {
  EXPECT_EQ(bridge_.setParametersToDevice(TVN_EFFECT_DAP, true), 0);
  EXPECT_EQ(bridge_.setParametersToDevice(TVN_EFFECT_DAP, false), 0);
  // The setup key is the effect's key with "_setup" added, and the texts must arrive in the order
  // of the calls.
  EXPECT_EQ(HalTexts(), (std::vector<std::string>{"effect_dap_setup=on", "effect_dap_setup=off"}));
  EXPECT_EQ(hal::setup("effect_dap"), "off");
}

}  // namespace
}  // namespace torvane::effect::testing

namespace torvane::effect::testing {
namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  // An empty value is written as "-" so that it still fills its column in the space-separated
  // line. vsize can be 0 below.
  return s.empty() ? "-" : s;
}

// Random records set through the bridge: the HAL model's OpenSSL decoder
// gives each back byte for byte on a get of its id, and a Python script
// written apart reads every one from the mirrored log.
TEST_F(BridgeTest, RandomRecordsAgreeWithOpenSslAndPython) {
  // The fixed seed gives the same 60 records on each run, so a failure reported by its record
  // number can be repeated.
  std::mt19937 rng(2024);
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    // rng() % 13 is 0 to 12, so psize runs from 4 to 16, the most the bridge accepts.
    uint32_t psize = 4 + rng() % 13;  // the id, then up to 12 more parameter bytes
    uint32_t vsize = rng() % 513;     // a read request offers at most 512 value bytes
    std::vector<uint8_t> param(psize), value(vsize);
    for (auto& b : param) b = static_cast<uint8_t>(rng());
    for (auto& b : value) b = static_cast<uint8_t>(rng());
    // The remainder is 0 to 2, so the status is -1, 0 or 1. The conversion to signed comes before
    // the subtraction, which would otherwise wrap.
    int32_t status = static_cast<int32_t>(rng() % 3) - 1;
    std::vector<uint8_t> record = Record(param, value, status);
    ASSERT_EQ(bridge_.setParametersToLegacyEffect(TVN_EFFECT_DAP, VendorParameter(record)), 0);

    // The request repeats the parameter bytes and offers exactly vsize value bytes, just enough
    // room for the stored value.
    std::vector<uint8_t> requestBytes = Record(param, {}, 0, psize, vsize);
    Parameter answer;
    ASSERT_EQ(bridge_.getParametersFromLegacyEffect(
                  TVN_EFFECT_DAP, bridge_.createParameterFromId(VendorId(requestBytes)), &answer),
              0);
    EXPECT_EQ(RecordOf(answer.get<Parameter::specific>()), record) << "record " << i;
    // One line per record: key, status, psize, vsize, then the parameter and value in hex. The
    // script must print the same columns, since the lines are compared as text.
    expected.push_back("effect_dap " + std::to_string(status) + " " + std::to_string(psize) + " " +
                       std::to_string(vsize) + " " + Hex(param.data(), psize) + " " +
                       Hex(value.data(), vsize));
  }
  std::string cmd =
      std::string("python3 ") + ORACLE_DIR + "/decode_hal_log.py " + root_.Map(hal::kMirrorPath);
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> decoded;
  std::string line;
  // An int and not a char, so that EOF stays distinct from each byte value.
  int c;
  while ((c = fgetc(p)) != EOF) {
    if (c == '\n') {
      decoded.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  // A zero result means the script ran to a clean exit, so a script that failed is reported even
  // if its output looks right.
  EXPECT_EQ(pclose(p), 0);
  EXPECT_EQ(decoded, expected);
}

}  // namespace
}  // namespace torvane::effect::testing
