// Loads each effect library through the effect factory into this process
// and drives one instance as the audio server does: open, START, one
// buffer streamed, one parameter set and read back, STOP, close. Prints
// what the audio HAL received. Run with TORVANE_ROOT naming a root whose
// /vendor/lib/soundfx holds the libraries (scripts/demos/20-audio-effects.sh).
#include <torvane/audio/hal_model.h>
#include <torvane/audio/library_effect_engine.h>
#include <tvneffect/vocabulary.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main() {
  using torvane::audio::LibraryEffectEngine;
  namespace hal = torvane::audio::hal;
  int failures = 0;
  hal::reset();
  for (const tvneffect::AidlEffectIdentity* id : tvneffect::kAidlEffects) {
    std::string path = std::string("/vendor/lib/soundfx/") + id->library + ".so";
    android::status_t st = android::UNKNOWN_ERROR;
    auto engine = LibraryEffectEngine::create(
        path, tvneffect::ToAudioUuid<LibraryEffectEngine::AudioUuid>(id->implUuid), 1, 13, &st);
    if (!engine) {
      std::printf("%-18s cannot be opened: %d\n", id->library, st);
      ++failures;
      continue;
    }
    std::printf("%-18s opened: \"%s\" by \"%s\"\n", id->library, engine->descriptor().common.name.c_str(),
                engine->descriptor().common.implementor.c_str());
    bool ok = engine->setEnabled(true) == android::OK;

    std::vector<float> in(LibraryEffectEngine::kFrames * 2), out(in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 97) / 97.0f - 0.5f;
    ok = ok && engine->process(in.data(), out.data(), in.size()) == android::OK && in == out;
    std::printf("%-18s one buffer of %zu floats streamed: %s\n", id->library, in.size(),
                ok ? "passed through unchanged" : "FAILED");

    // Parameter 0 set to 25, as a balance-sized record.
    int32_t record[5] = {0, 4, 4, 0, 25};
    int32_t query[5] = {0, 4, 4, 0, 0};
    bool set =
        engine->setParameter(reinterpret_cast<const effect_param_t*>(record), sizeof record) == android::OK;
    bool got = engine->getParameter(reinterpret_cast<effect_param_t*>(query), sizeof query) == android::OK &&
               query[4] == 25;
    std::printf("%-18s parameter 0 set to 25: %s; read back: %s\n", id->library, set ? "OK" : "FAILED",
                got ? "25" : "FAILED");
    ok = ok && set && got && engine->setEnabled(false) == android::OK;
    engine.reset();
    std::printf("%-18s closed\n", id->library);
    failures += ok ? 0 : 1;
  }
  std::printf("audio HAL log:\n");
  for (const hal::Entry& e : hal::log()) {
    std::printf("  io %d %s %s\n", e.io, e.get ? "get" : "set", e.text.c_str());
  }
  return failures == 0 ? 0 : 1;
}
