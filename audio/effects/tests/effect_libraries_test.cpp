// The three effect libraries loaded into one process by the real dynamic
// loader, each driven as the platform's effect factory and audio server
// drive it; the audio HAL model records what each sends.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <media/AudioEffect.h>
#include <torvane/audio/effect_client.h>
#include <torvane/audio/effect_factory.h>
#include <torvane/audio/effect_registry.h>
#include <torvane/audio/hal_model.h>
#include <torvane/audio/library_effect_engine.h>
#include <torvane/testing/temp_root.h>
#include <torvane/testing/watchdog.h>
#include <unistd.h>

#include "../libraries/tvn_effect.h"
#include "effect_records.h"
#include "test_effect.h"

namespace torvane::effect::testing {
namespace {

using namespace std::chrono_literals;
namespace hal = torvane::audio::hal;
using ::aidl::android::media::audio::common::AudioUuid;

// id is borrowed from the kAidlEffects table, while the factory is owned and stays loaded for the
// whole suite. Each library has a factory of its own.
struct Library {
  const tvneffect::AidlEffectIdentity* id;
  std::unique_ptr<torvane::audio::EffectFactory> factory;
};

// Loads the libraries once for the suite and keeps them in libs(). Tests that go through the
// engine or AudioEffect install their own links under root_ instead. The HAL model is shared by
// all of them and is cleared before each test.
class EffectLibraries : public ::testing::Test {
 protected:
  // The libraries sit where the factory looks on the device, under a root
  // of the suite's own.
  static void SetUpTestSuite() {
    suiteRoot() = std::make_unique<torvane::testing::TempRoot>();
    for (const tvneffect::AidlEffectIdentity* id : tvneffect::kAidlEffects) {
      // The link has to exist before load() looks for the device path.
      std::string devicePath = Install(*suiteRoot(), *id);
      Library lib{id, std::make_unique<torvane::audio::EffectFactory>()};
      ASSERT_TRUE(lib.factory->load(devicePath)) << devicePath;
      libs().push_back(std::move(lib));
    }
  }
  // Links the built library to its device path under root; the device path.
  static std::string Install(const torvane::testing::TempRoot& root,
                             const tvneffect::AidlEffectIdentity& id) {
    std::string devicePath = std::string("/vendor/lib/soundfx/") + id.library + ".so";
    root.WriteFile(devicePath, "");
    std::string mapped = root.Map(devicePath);
    // symlink() fails when the name already exists, so the placeholder file has to go first.
    EXPECT_EQ(unlink(mapped.c_str()), 0);
    // A link and not a copy: whichever root is used, the path leads to the same built file, and
    // the dynamic loader treats it as one library.
    EXPECT_EQ(symlink((std::string(EFFECT_LIBRARY_DIR) + "/" + id.library + ".so").c_str(), mapped.c_str()),
              0);
    // Callers get the path as it is on the device, not the mapped one, because that is what the
    // factory is asked to load.
    return devicePath;
  }
  // Held in a function-local static, which is built on first use and outlives the single fixture
  // objects, as the suite's links must.
  static std::unique_ptr<torvane::testing::TempRoot>& suiteRoot() {
    static std::unique_ptr<torvane::testing::TempRoot> root;
    return root;
  }
  static std::vector<Library>& libs() {
    static std::vector<Library> l;
    return l;
  }
  void SetUp() override { hal::reset(); }

  torvane::testing::TempRoot root_;
};

// Checks what each library says about itself and which UUID creates an instance, all without
// opening one.
TEST_F(EffectLibraries, QueryAndCreate) {
  // Without this check a setup that stopped early would leave the loop with nothing to test, and
  // the test would pass.
  ASSERT_EQ(libs().size(), 3u);
  for (Library& lib : libs()) {
    SCOPED_TRACE(lib.id->library);
    AudioUuid impl = stringToUuid(lib.id->implUuid), type = stringToUuid(lib.id->typeUuid);
    Descriptor desc;
    ASSERT_EQ(lib.factory->queryEffect(impl, &desc), EX_NONE);
    EXPECT_EQ(desc.common.name, lib.id->name);
    EXPECT_EQ(desc.common.implementor, lib.id->implementor);
    EXPECT_EQ(desc.common.id.type, type);
    EXPECT_EQ(desc.common.id.uuid, impl);
    EXPECT_EQ(desc.common.flags.type, Descriptor::Flags::Type::POST_PROC);
    EXPECT_EQ(desc.common.flags.volume, Descriptor::Flags::Volume::CTRL);
    EXPECT_TRUE(desc.common.flags.offloadIndication);
    EXPECT_TRUE(desc.common.flags.bypass);
    EXPECT_FALSE(desc.common.flags.deviceIndication);
    EXPECT_EQ(lib.factory->queryEffect(type, &desc), EX_ILLEGAL_ARGUMENT)
        << "the type UUID is not the implementation's";

    std::shared_ptr<IEffect> effect;
    EXPECT_EQ(lib.factory->createEffect(impl, nullptr), EX_ILLEGAL_ARGUMENT);
    // A null UUID can only come through the entry point itself.
    void* handle = dlopen((std::string(EFFECT_LIBRARY_DIR) + "/" + lib.id->library + ".so").c_str(),
                          RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD returns a handle only if the library is already in the process, and it does so
    // here although the factory loaded it through the link. It still adds a reference, which the
    // dlclose below gives back without unloading the factory's library.
    ASSERT_NE(handle, nullptr) << "loaded once, by the factory";
    using CreateFn = binder_exception_t (*)(const AudioUuid*, std::shared_ptr<IEffect>*);
    // dlsym gives an untyped address, so CreateFn must match the library's entry point exactly;
    // the compiler can't check it.
    auto create = reinterpret_cast<CreateFn>(dlsym(handle, "createEffect"));
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create(nullptr, &effect), EX_ILLEGAL_ARGUMENT);
    dlclose(handle);
    EXPECT_EQ(lib.factory->createEffect(type, &effect), EX_ILLEGAL_ARGUMENT);
    // The two refused calls before this one used the same pointer; only the implementation UUID
    // gives an instance.
    ASSERT_EQ(lib.factory->createEffect(impl, &effect), EX_NONE);
    ASSERT_TRUE(effect);
    Descriptor got;
    ASSERT_TRUE(effect->getDescriptor(&got).isOk());
    // desc was also passed to the refused query by type UUID, so this comparison shows as well
    // that the refusal left it untouched.
    EXPECT_EQ(got, desc);
    EXPECT_EQ(lib.factory->destroyEffect(effect), EX_NONE);
  }
  EXPECT_TRUE(HalTexts().empty()) << "nothing reaches the HAL before open";
}

// Follows one instance of each library from creation to destruction and checks at each stage what
// reached the HAL: a setup text at open, the record at set, nothing for a refused record, and a
// closing text at close.
TEST_F(EffectLibraries, OneLifeEach) {
  torvane::testing::Watchdog dog(torvane::testing::Scaled(60s), "effect libraries");
  for (Library& lib : libs()) {
    SCOPED_TRACE(lib.id->library);
    // SetUp clears the model only once per test. Within the loop it must be cleared again, because
    // the checks below expect this library's texts alone.
    hal::reset();
    const std::string key = tvneffect::tvnEffectKeys[lib.id->type];
    AudioUuid impl = stringToUuid(lib.id->implUuid);
    std::shared_ptr<IEffect> effect;
    ASSERT_EQ(lib.factory->createEffect(impl, &effect), EX_NONE);

    // Mended: without a context both specific calls answer nullContext.
    ::ndk::ScopedAStatus st = effect->setParameter(VendorParameter(Record(Int32(0), Int32(25))));
    EXPECT_EQ(st.getExceptionCode(), EX_NULL_POINTER);
    EXPECT_STREQ(st.getMessage(), "nullContext");
    Parameter out;
    // A query carries no value bytes but announces the size it expects: status 0, a 4-byte
    // parameter and a 4-byte value.
    st = effect->getParameter(VendorId(Record(Int32(0), {}, 0, 4, 4)), &out);
    EXPECT_EQ(st.getExceptionCode(), EX_NULL_POINTER);

    IEffect::OpenEffectReturn ret;
    ASSERT_TRUE(effect->open(StereoFloat(960), std::nullopt, &ret).isOk());
    // Compares the whole list, so open must send this one text and nothing else.
    EXPECT_EQ(HalTexts(), std::vector<std::string>{key + "_setup=on"});

    ASSERT_TRUE(effect->setParameter(VendorParameter(Record(Int32(0), Int32(25)))).isOk());
    EXPECT_EQ(HalTexts().back(), key + "=AAAAAAQAAAAEAAAAAAAAABkAAAA=");

    Parameter got;
    ASSERT_TRUE(effect->getParameter(VendorId(Record(Int32(0), {}, 0, 4, 4)), &got).isOk());
    // The query had no value, so the 25 was filled in from what the library kept at the set.
    EXPECT_EQ(RecordOf(got.get<Parameter::specific>()), Record(Int32(0), Int32(25))) << "get round trip";

    st = effect->getParameter(Parameter::Id::make<Parameter::Id::virtualizerTag>(0), &got);
    EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    st = effect->getParameter(VendorId(Record(Int32(99), {}, 0, 4, 4)), &got);
    EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_ARGUMENT) << "nothing kept for id 99: Unsupport";

    // Mended: a record the bridge refuses is not reported as set.
    size_t before = HalTexts().size();
    // The value is 1025 bytes long, more than the bridge accepts.
    st = effect->setParameter(VendorParameter(Record(Int32(0), std::vector<uint8_t>(1025, 1))));
    EXPECT_EQ(st.getExceptionCode(), EX_ILLEGAL_ARGUMENT);
    // The count is compared, not the last text, so any extra text is caught whatever it says.
    EXPECT_EQ(HalTexts().size(), before) << "nothing sent";

    ASSERT_TRUE(effect->command(CommandId::START).isOk());
    // The queues handed out at open are still the current ones, since no frame count has changed
    // in between.
    torvane::audio::EffectClient client(ret, 3);
    std::vector<float> in(1920), outBuf(1920);
    // Runs from -960.5 to 958.5, far outside the usual range of -1 to 1, so clipping or scaling on
    // the way would show. Every value differs, so a shifted block would too.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) - 960.5f;
    auto status = client.process(*effect, in.data(), in.size(), outBuf.data(), outBuf.size(),
                                 std::chrono::nanoseconds(torvane::testing::Scaled(5s)).count());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, (IEffect::Status{0, 1920, 1920}));
    EXPECT_EQ(std::memcmp(in.data(), outBuf.data(), in.size() * sizeof(float)), 0)
        << "audio passes unchanged";

    // close is refused while the instance is processing, so STOP has to come first.
    ASSERT_TRUE(effect->command(CommandId::STOP).isOk());
    ASSERT_TRUE(effect->close().isOk());
    // Checked before destroyEffect, which shows that close sends the text and not the destruction.
    EXPECT_EQ(HalTexts().back(), key + "_setup=off");
    EXPECT_EQ(lib.factory->destroyEffect(effect), EX_NONE);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    for (const std::string& text : HalTexts())
      EXPECT_EQ(text.rfind(key, 0), 0u) << "only its own key: " << text;
  }
}

// Checks how the text is split into fields and that bad input gives an empty UUID, never a
// half-filled one.
TEST(EffectLibraryUuid, StringToUuid) {
  AudioUuid u = stringToUuid("c8459cd3-4400-4859-b76b-e12cc2aa67ce");
  // timeLow is a signed 32-bit field and this value has its top bit set, so it is compared as
  // unsigned.
  EXPECT_EQ(static_cast<uint32_t>(u.timeLow), 0xc8459cd3u);
  EXPECT_EQ(u.clockSeq, 0xb76b);
  EXPECT_EQ(u.node, (std::vector<uint8_t>{0xe1, 0x2c, 0xc2, 0xaa, 0x67, 0xce}));
  // No UUID at all, one cut off after three groups, and a null pointer.
  for (const char* bad : {"nonsense", "c8459cd3-4400-4859", static_cast<const char*>(nullptr)}) {
    AudioUuid z = stringToUuid(bad);
    EXPECT_EQ(z, AudioUuid()) << (bad ? bad : "null");
    EXPECT_TRUE(z.node.empty());
  }
}

}  // namespace
}  // namespace torvane::effect::testing

namespace torvane::effect::testing {
namespace {

// The audio server model's engine for real libraries, over each library.
TEST_F(EffectLibraries, EngineDrivesEachLibrary) {
  // Here the engine does the opening, queue handling and closing that OneLifeEach does by hand, so
  // only its calls and the HAL texts are visible.
  torvane::testing::Watchdog dog(torvane::testing::Scaled(60s), "engine");
  for (const tvneffect::AidlEffectIdentity* id : tvneffect::kAidlEffects) {
    SCOPED_TRACE(id->library);
    hal::reset();
    const std::string key = tvneffect::tvnEffectKeys[id->type];
    // Starts as an error, so the OK checked below must have been written by create.
    android::status_t st = android::UNKNOWN_ERROR;
    auto engine = torvane::audio::LibraryEffectEngine::create(Install(root_, *id), stringToUuid(id->implUuid),
                                                              5, 9, &st);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(st, android::OK);
    EXPECT_EQ(engine->descriptor().common.name, id->name);
    ASSERT_EQ(engine->setEnabled(true), android::OK);

    std::vector<float> in(1920), out(1920);
    // Multiples of 0.25 up to 479.75 are exact as floats and include no NaN, so the vectors can be
    // compared with ==.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) * 0.25f;
    ASSERT_EQ(engine->process(in.data(), out.data(), in.size()), android::OK);
    EXPECT_EQ(in, out);

    std::vector<uint8_t> record = Record(Int32(3), Int32(-7));
    // The buffer is read as an effect_param_t: a 12-byte header of status, parameter size and
    // value size, then 4 bytes of parameter and 4 of value, 20 in all.
    ASSERT_EQ(engine->setParameter(reinterpret_cast<const effect_param_t*>(record.data()), record.size()),
              android::OK);
    // The value starts as 0 and getParameter writes its answer into the same buffer, so the -7 can
    // only come from the library.
    std::vector<uint8_t> query = Record(Int32(3), Int32(0));
    ASSERT_EQ(engine->getParameter(reinterpret_cast<effect_param_t*>(query.data()), query.size()),
              android::OK);
    EXPECT_EQ(query, record) << "value read back";

    // Nothing was ever set under 42, so the library has no value to give.
    std::vector<uint8_t> unknown = Record(Int32(42), Int32(0));
    EXPECT_EQ(engine->getParameter(reinterpret_cast<effect_param_t*>(unknown.data()), unknown.size()),
              android::BAD_VALUE)
        << "the library's refusal as a negative status";
    // The header claims 64 bytes of value where only 4 follow: 12 + 4 + 64 = 80 bytes announced in
    // a buffer of 20. It must be refused by comparing the sizes, before the value is read.
    std::vector<uint8_t> liar = Record(Int32(3), Int32(1), 0, 4, 64);
    size_t before = HalTexts().size();
    EXPECT_EQ(engine->setParameter(reinterpret_cast<const effect_param_t*>(liar.data()), liar.size()),
              android::BAD_VALUE);
    EXPECT_EQ(HalTexts().size(), before) << "nothing sent";

    ASSERT_EQ(engine->setEnabled(false), android::OK);
    // Destroying the engine closes the instance, which sends the last text; the list must
    // therefore be read after this.
    engine.reset();
    std::vector<std::string> texts = HalTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts.front(), key + "_setup=on");
    // Second in the list: the set is the first thing sent after open, and neither processing nor
    // the queries add a text before it.
    EXPECT_EQ(texts[1], key + "=AAAAAAQAAAAEAAAAAwAAAPn///8=");
    EXPECT_EQ(texts.back(), key + "_setup=off");
  }
}

}  // namespace
}  // namespace torvane::effect::testing

namespace torvane::effect::testing {
namespace {

// android::AudioEffect, as the tool and the service use it, through the
// registry and the factory to each library.
TEST_F(EffectLibraries, AudioEffectThroughTheFactory) {
  // Covers the longest path: a UUID is looked up in the registry, which names the library that the
  // factory loads.
  torvane::testing::Watchdog dog(torvane::testing::Scaled(60s), "AudioEffect");
  for (const tvneffect::AidlEffectIdentity* id : tvneffect::kAidlEffects) {
    // All libraries are registered before any is used, so each lookup has to pick the right one
    // out of the three.
    torvane::audio::registerEffectLibrary(tvneffect::ToEffectUuid(id->typeUuid),
                                          tvneffect::ToEffectUuid(id->implUuid), Install(root_, *id));
  }
  for (const tvneffect::AidlEffectIdentity* id : tvneffect::kAidlEffects) {
    SCOPED_TRACE(id->library);
    hal::reset();
    const std::string key = tvneffect::tvnEffectKeys[id->type];
    android::content::AttributionSourceState source;
    source.packageName = "effect-test";
    {
      // The inner block drops the last reference before the texts are read; otherwise the closing
      // text would not be there yet.
      android::sp<android::AudioEffect> effect = new android::AudioEffect(source);
      // The constructor only stores who is asking; no effect is chosen until set().
      EXPECT_EQ(effect->initCheck(), android::NO_INIT);
      // By implementation UUID for Virtual:X (as the tool does), by type for the others.
      android::status_t st = id->type == tvneffect::TVN_EFFECT_VIRTUALX ? effect->set(nullptr, id->implUuid)
                                                                        : effect->set(id->typeUuid, nullptr);
      ASSERT_EQ(st, android::OK);
      ASSERT_EQ(effect->initCheck(), android::OK);
      // set() works once per object. After a success, even the same effect is refused.
      EXPECT_EQ(effect->set(id->typeUuid, nullptr), android::INVALID_OPERATION);
      ASSERT_EQ(effect->setEnabled(true), android::OK);
      EXPECT_TRUE(effect->getEnabled());
      std::vector<float> in(1920, 0.5f), out(1920);
      EXPECT_EQ(torvane::audio::streamBuffer(*effect, in.data(), out.data(), in.size()), android::OK);
      EXPECT_EQ(in, out);

      // An effect_param_t laid out as five integers: status 0, parameter size 4, value size 4,
      // parameter 1, value 60.
      int32_t record[5] = {0, 4, 4, 1, 60};
      EXPECT_EQ(effect->setParameter(reinterpret_cast<effect_param_t*>(record)), android::OK);
      // The same parameter with value 0; the answer is written in place and lands in the fifth
      // integer.
      int32_t query[5] = {0, 4, 4, 1, 0};
      EXPECT_EQ(effect->getParameter(reinterpret_cast<effect_param_t*>(query)), android::OK);
      EXPECT_EQ(query[4], 60);
      int32_t unknown[5] = {0, 4, 4, 77, 0};
      // Only the sign is checked: a negative status is what tells the caller of a refusal.
      EXPECT_LT(effect->getParameter(reinterpret_cast<effect_param_t*>(unknown)), 0);
      ASSERT_EQ(effect->setEnabled(false), android::OK);
    }  // the last reference closes and destroys the instance
    std::vector<std::string> texts = HalTexts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), key + "_setup=on");
    EXPECT_EQ(texts[1], key + "=AAAAAAQAAAAEAAAAAQAAADwAAAA=");
    EXPECT_EQ(texts.back(), key + "_setup=off");
  }

  android::sp<android::AudioEffect> unknown =
      new android::AudioEffect(android::content::AttributionSourceState{});
  // The UUID is well formed but not registered, which gives another error than the unreadable text
  // below. The failed set also stays visible in initCheck().
  EXPECT_EQ(unknown->set(nullptr, "2e2a5fa6-cae8-45f5-bb70-a29c1f3074b2"), android::NAME_NOT_FOUND)
      << "the GEQ effect is served by no library here";
  EXPECT_EQ(unknown->initCheck(), android::NAME_NOT_FOUND);
  // Unlike after a success, a new set() is still examined here, so the bad text gets its own error
  // instead of INVALID_OPERATION.
  EXPECT_EQ(unknown->set(nullptr, "not-a-uuid"), android::BAD_VALUE);
  // The registry outlives this test, while its entries were installed under the test's own root_,
  // so they must not be left for later tests.
  torvane::audio::clearEffectLibraries();
}

}  // namespace
}  // namespace torvane::effect::testing
