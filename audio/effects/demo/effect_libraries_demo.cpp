// Creates each effect library's effect with android::AudioEffect, as the
// tuning tool and the audio service do: the effect registry maps the UUID to
// the library, the effect factory loads it into this process (the audio
// server model). Each is enabled, streams one buffer, has one parameter set
// and read back, and is released. Prints what the audio HAL received. Run
// with TORVANE_ROOT naming a root whose /vendor/lib/soundfx holds the
// libraries (scripts/demos/20-audio-effects.sh).
#include <media/AudioEffect.h>
#include <torvane/audio/effect_registry.h>
#include <torvane/audio/hal_model.h>
#include <tvneffect/vocabulary.h>

#include <cstdio>
#include <string>
#include <vector>

int main() {
  namespace hal = torvane::audio::hal;
  int failures = 0;
  hal::reset();
  for (const tvneffect::AidlEffectIdentity* id : tvneffect::kAidlEffects) {
    torvane::audio::registerEffectLibrary(tvneffect::ToEffectUuid(id->typeUuid),
                                          tvneffect::ToEffectUuid(id->implUuid),
                                          std::string("/vendor/lib/soundfx/") + id->library + ".so");
  }
  for (const tvneffect::AidlEffectIdentity* id : tvneffect::kAidlEffects) {
    android::content::AttributionSourceState source;
    source.packageName = "effect-demo";
    android::sp<android::AudioEffect> effect = new android::AudioEffect(source);
    android::status_t st = effect->set(nullptr, id->implUuid);
    if (st != android::OK || effect->initCheck() != android::OK) {
      std::printf("%-18s cannot be created: %d\n", id->library, st);
      ++failures;
      continue;
    }
    std::printf("%-18s opened by AudioEffect through the effect factory\n", id->library);
    bool ok = effect->setEnabled(true) == android::OK && effect->getEnabled();

    std::vector<float> in(1920), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
    bool streamed =
        torvane::audio::streamBuffer(*effect, in.data(), out.data(), in.size()) == android::OK && in == out;
    std::printf("%-18s one buffer of %zu floats streamed: %s\n", id->library, in.size(),
                streamed ? "passed through unchanged" : "FAILED");

    int32_t record[5] = {0, 4, 4, 0, 25};  // parameter 0 = 25, a balance-sized record
    int32_t query[5] = {0, 4, 4, 0, 0};
    bool set = effect->setParameter(reinterpret_cast<effect_param_t*>(record)) == android::OK;
    bool got =
        effect->getParameter(reinterpret_cast<effect_param_t*>(query)) == android::OK && query[4] == 25;
    std::printf("%-18s parameter 0 set to 25: %s; read back: %s\n", id->library, set ? "OK" : "FAILED",
                got ? "25" : "FAILED");
    ok = ok && streamed && set && got && effect->setEnabled(false) == android::OK;
    effect.clear();  // the last reference: STOP, close, destroyEffect
    std::printf("%-18s closed\n", id->library);
    failures += ok ? 0 : 1;
  }
  std::printf("audio HAL log:\n");
  for (const hal::Entry& e : hal::log()) {
    std::printf("  io %d %s %s\n", e.io, e.get ? "get" : "set", e.text.c_str());
  }
  return failures == 0 ? 0 : 1;
}
