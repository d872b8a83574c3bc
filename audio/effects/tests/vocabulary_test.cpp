// The effect vocabulary: record layout, vendor texts, and every UUID of the
// tables checked against Python's uuid module.
#include <aidl/android/media/audio/common/AudioUuid.h>
#include <gtest/gtest.h>
#include <tvneffect/effect_param_to_hal.h>
#include <tvneffect/vocabulary.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "effect_records.h"

namespace torvane::effect::testing {
namespace {

using namespace tvneffect;

// Checks the vocabulary header from three sides. Records are compared with literal sizes and
// Base64 texts, and the tables with one another, since the same UUIDs are written out in several
// of them. Finally AllUuids hands the table entries to a python3 child process, whose decoded
// fields must equal those of ParseUuid and of the two conversions built on it. That last test
// needs python3 on the path.
std::string Base64(const std::vector<uint8_t>& bytes) {
  char* text = nullptr;
  size_t n = 0;
  if (base64_encode(bytes.data(), bytes.size(), &text, &n) != 0) return "";
  // n is one more than the number of characters: 20 record bytes give n = 29 and a 28-character
  // string.
  std::string s(text, n - 1);
  std::free(text);
  return s;
}

TEST(EffectVocabulary, RecordLayoutAndTexts) {
  std::vector<uint8_t> balance25 = Record(Int32(BALANCE_PARAM_LEVEL), Int32(25));
  // 12 header bytes, 4 for the parameter id and 4 for the value.
  EXPECT_EQ(balance25.size(), 20u);
  EXPECT_EQ(EffectParamSize(4, 4), 20u);
  EXPECT_EQ(Base64(balance25), "AAAAAAQAAAAEAAAAAAAAABkAAAA=");
  EXPECT_EQ(Base64(balance25).size(), 28u);

  EXPECT_EQ(EffectParamValueOffset(2), 16u) << "psize 2 is padded to 4";
  std::vector<uint8_t> shortParam = Record({1, 2}, {9});
  EXPECT_EQ(shortParam.size(), EffectParamSize(2, 1));
  // The value follows the padding: 12 + pad4(2) = 16, so this one-byte value is the last of 17
  // bytes.
  EXPECT_EQ(shortParam[16], 9);

  // The get form of a 4-byte value: the 16-byte request, no value bytes.
  std::vector<uint8_t> request = Record(Int32(0), {}, 0, 4, 4);
  // The header still announces a 4-byte value though none follows, so the text starts like the set
  // form's and ends sooner.
  EXPECT_EQ(request.size(), 16u);
  EXPECT_EQ(Base64(request), "AAAAAAQAAAAEAAAAAAAAAA==");

  EXPECT_EQ(VendorSetupText(TVN_EFFECT_DAP, true), "effect_dap_setup=on");
  EXPECT_EQ(VendorSetupText(TVN_EFFECT_VIRTUALX, false), "effect_virtualx_setup=off");
  EXPECT_EQ(VendorRecordText(TVN_EFFECT_BALANCE, "QQ=="), "effect_balance=QQ==");
}

TEST(EffectVocabulary, AidlEffectsMatchTheirTypes) {
  struct Row {
    const AidlEffectIdentity& id;
    tvn_effect_type_e type;
    const char* key;
  } rows[] = {{kVirtualSurroundAidl, TVN_EFFECT_VIRTUAL_SURROUND, "effect_virtual_surround"},
              {kMs12DapAidl, TVN_EFFECT_DAP, "effect_dap"},
              {kVirtualxAidl, TVN_EFFECT_VIRTUALX, "effect_virtualx"}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.id.type, r.type) << r.id.name;
    EXPECT_STREQ(tvnEffectKeys[r.type], r.key);
    EXPECT_STREQ(r.id.implUuid, tvnEffectUUids[r.type]) << "implementation UUID is the type's legacy UUID";
  }
  // The tool's index orders the effects unlike the type number.
  EXPECT_STREQ(tvnToolEffectUuids[TVN_TOOL_TREBLE_BASS], tvnEffectUUids[TVN_EFFECT_TREBLE_BASS]);
  // Tool index 2 is type 1 here, and the pair above is the reverse, so an index from one enum
  // picks the wrong effect in the other's table.
  EXPECT_STREQ(tvnToolEffectUuids[TVN_TOOL_HPEQ], tvnEffectUUids[TVN_EFFECT_HPEQ]);
  EXPECT_STREQ(tvnToolEffectUuids[TVN_TOOL_VIRTUALX], tvnEffectUUids[TVN_EFFECT_VIRTUALX]);
}

std::vector<std::string> AllUuids() {
  std::vector<std::string> all(std::begin(tvnEffectUUids), std::end(tvnEffectUUids));
  for (const AidlEffectIdentity* id : kAidlEffects) {
    all.push_back(id->typeUuid);
    all.push_back(id->implUuid);
  }
  for (const ServiceEffectSlot& s : kServiceEffectSlots) {
    all.push_back(s.typeUuid);
    // A slot that accepts any implementation has no UUID to check, and uuid.UUID would raise on
    // the empty text.
    if (*s.implUuid) all.push_back(s.implUuid);
  }
  all.push_back(kServiceDap132Slot.typeUuid);
  all.insert(all.end(), std::begin(tvnToolEffectUuids), std::end(tvnToolEffectUuids));
  return all;
}

TEST(EffectVocabulary, EveryUuidAgreesWithPython) {
  std::ostringstream script;
  script << "import uuid\nfor t in [";
  for (const std::string& u : AllUuids()) script << "'" << u << "',";
  // Python splits the clock sequence into two bytes, f[3] and f[4]; joining them matches the
  // single 16-bit clockSeq.
  script << "]:\n  f = uuid.UUID(t).fields\n  print(t, f[0], f[1], f[2], (f[3] << 8) | f[4], f[5])\n";
  // The shell sees the script inside double quotes, so the Python text uses only single quotes.
  std::string cmd = "python3 -c \"" + script.str() + "\"";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  int checked = 0;
  while (fgets(line, sizeof line, p) != nullptr) {
    std::istringstream in(line);
    std::string text;
    unsigned long long timeLow, timeMid, timeHi, clockSeq, node;
    ASSERT_TRUE(in >> text >> timeLow >> timeMid >> timeHi >> clockSeq >> node) << line;
    SCOPED_TRACE(text);
    UuidFields f = ParseUuid(text);
    ASSERT_TRUE(f.valid);
    EXPECT_EQ(f.timeLow, timeLow);
    EXPECT_EQ(f.timeMid, timeMid);
    EXPECT_EQ(f.timeHiAndVersion, timeHi);
    EXPECT_EQ(f.clockSeq, clockSeq);
    unsigned long long n = 0;
    // Folds the six bytes most significant first, giving the 48-bit number Python prints.
    for (uint8_t b : f.node) n = n << 8 | b;
    EXPECT_EQ(n, node);
    effect_uuid_t legacy = ToEffectUuid(text);
    EXPECT_EQ(legacy.timeLow, f.timeLow);
    EXPECT_EQ(legacy.clockSeq, f.clockSeq);
    EXPECT_EQ(std::memcmp(legacy.node, f.node.data(), 6), 0);
    auto aidl = ToAudioUuid<::aidl::android::media::audio::common::AudioUuid>(text);
    // The AIDL word is signed: a timeLow such as c8459cd3 is negative there until cast back.
    EXPECT_EQ(static_cast<uint32_t>(aidl.timeLow), f.timeLow);
    EXPECT_EQ(aidl.timeHiAndVersion, f.timeHiAndVersion);
    EXPECT_EQ(aidl.node, std::vector<uint8_t>(f.node.begin(), f.node.end()));
    ++checked;
  }
  EXPECT_EQ(pclose(p), 0);
  // Without this count, a script that printed nothing would skip every comparison in the loop.
  // Duplicates count on both sides.
  EXPECT_EQ(checked, static_cast<int>(AllUuids().size()));
  // One digit short (35 characters), then the right length with a wrong separator at index 8.
  EXPECT_FALSE(ParseUuid("c8459cd3-4400-4859-b76b-e12cc2aa67c").valid);
  EXPECT_FALSE(ParseUuid("c8459cd3x4400-4859-b76b-e12cc2aa67ce").valid);
}

}  // namespace
}  // namespace torvane::effect::testing
