// sonquaverk: the audio effect tuning tool. It creates effects in the audio
// server by implementation UUID through android::AudioEffect and sets their
// parameters with legacy parameter records: one command from the command
// line, then commands read from standard input until the input ends or a
// command fails. Every line on standard output begins "[AudioEffect] ".
#include <android/content/AttributionSourceState.h>
#include <binder/Binder.h>
#include <log/log.h>
#include <media/AidlConversion.h>
#include <media/AidlConversionUtil.h>
#include <media/AudioEffect.h>
#include <media/AudioParameter.h>
#include <media/AudioSystem.h>
#include <media/AudioTrack.h>
#include <tvneffect/vocabulary.h>
#include <unistd.h>
#include <utils/String8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "virtualx.h"

namespace sonquaverk {
namespace {

using android::AudioEffect;
using android::sp;

// Error numbers the tool prints; fixed, whatever the source line.
constexpr int kUidConversionLine = 491;
constexpr int kTrackSetError = 457;
constexpr int kNoMemoryError = 465;

constexpr int kEffectCount = tvneffect::TVN_TOOL_EFFECT_COUNT;
constexpr int kVirtualx = tvneffect::TVN_TOOL_VIRTUALX;
constexpr int kMaxLevels = 51;  // room of the gain table and of the id 3 record
constexpr int kHpeqBands = 5;
constexpr int kGeqBands = 9;
constexpr int kMaxBands = kGeqBands;
// Returned from main, -1 reaches a shell as exit status 255.
constexpr int kExitFailure = -1;

// ---- Parameter records -----------------------------------------------------

// One legacy record, psize 4: the parameter id, then room for the value.
struct ParamRecord {
  // Each record has room for the largest value, the balance gain table, so one type serves all
  // parameters; vsize tells how many of these bytes belong to the value.
  static constexpr uint32_t kValueRoom = tvneffect::kBalanceTableSize;
  alignas(4) uint8_t bytes[tvneffect::kEffectParamHeaderSize + 4 + kValueRoom];

  // The storage is zeroed first, so value bytes that are not set read as 0. The initial number is
  // written only if the value can hold a whole int32; the band records, 5 and 9 bytes long, pass
  // that test too and start as zeros.
  ParamRecord(int32_t id, uint32_t vsize, int32_t initial) : bytes{} {
    param()->psize = 4;
    param()->vsize = vsize;
    std::memcpy(param()->data, &id, 4);
    if (vsize >= 4) setInt(initial);
  }
  effect_param_t* param() { return reinterpret_cast<effect_param_t*>(bytes); }
  uint8_t* value() { return bytes + tvneffect::EffectParamValueOffset(4); }
  // The value is copied out with memcpy because the storage is a byte array; reading it through an
  // int32_t pointer would break the aliasing rules. setInt does the same in the other direction.
  int32_t getInt() {
    int32_t v;
    std::memcpy(&v, value(), 4);
    return v;
  }
  void setInt(int32_t v) { std::memcpy(value(), &v, 4); }
};

// The records live as long as the process and are reused by each command. For those that are sent,
// the initial value is overwritten before the first send. The level count is only ever read, so
// its 51 counts if a read leaves the value untouched.
ParamRecord gBalanceLevel(tvneffect::BALANCE_PARAM_LEVEL, 4, 25);
ParamRecord gBalanceEnable(tvneffect::BALANCE_PARAM_ENABLE, 4, 1);
ParamRecord gBalanceLevelCount(2, 4, 51);
ParamRecord gBalanceTable(tvneffect::BALANCE_PARAM_TABLE, tvneffect::kBalanceTableSize, 0);
ParamRecord gBass(tvneffect::TREBLE_BASS_PARAM_BASS, 4, 0);
ParamRecord gTreble(tvneffect::TREBLE_BASS_PARAM_TREBLE, 4, 0);
ParamRecord gTrebleBassEnable(tvneffect::TREBLE_BASS_PARAM_ENABLE, 4, 1);
ParamRecord gHpeqEnable(0, 4, 1);
ParamRecord gHpeqMode(1, 4, 0);
ParamRecord gHpeqBands(2, kHpeqBands, 0);
ParamRecord gGeqEnable(0, 4, 1);
ParamRecord gGeqMode(1, 4, 0);
ParamRecord gGeqBands(2, kGeqBands, 0);

// Balance state, read from the effect: the level count once per process,
// the gain table on every balance command.
int32_t gLevelCount = 0;
// Only the first gLevelCount entries are filled; index it below that count.
float gGainTable[kMaxLevels] = {};

// One strong reference per effect index keeps an instance, and so its settings, alive between
// commands. A later command for the same index creates its own instance first and then replaces
// the one held here.
sp<AudioEffect> gHeld[kEffectCount];

// Store, send, read back: the record then holds what the effect reports.
// The statuses are not examined.
void SetParam(const sp<AudioEffect>& effect, ParamRecord& record, int32_t v) {
  // The read-back overwrites v in the record, which is why callers print their own copy of the
  // requested number beside getInt(): the first is what was asked for, the second what the record
  // holds afterwards.
  record.setInt(v);
  effect->setParameter(record.param());
  effect->getParameter(record.param());
}

// "Disable" and "Enable"; any other status as its number.
std::string StatusName(int32_t status) {
  if (status == 0) return "Disable";
  if (status == 1) return "Enable";
  return std::to_string(status);
}

// ---- Help ------------------------------------------------------------------

void PrintGeneralHelp(const char* program) {
  Line("********************Audio Effect Tuning Tool help*****************************");
  Line("Choice an audio effect to get detail help!");
  Line("EffectIndex: 0: Torvane BALANCE");
  Line("             1: Torvane TREBLEBASS");
  Line("             2: Torvane HPEQ");
  Line("             3: Torvane GEQ");
  Line("             4: VIRTUALX");
  Text("Usage: %s <EffectIndex>\n", program);
  Line("******************************************************************************");
}

void PrintEqLines() {
  Line("ParamIndex: 0 -> Enable");
  Line("ParamValue: 0 -> Disable   1 -> Enable");
  Line("ParamIndex: 1 -> Mode");
  Line("ParamValue: 0 -> Standard  1 -> Music   2 -> news  3 -> movie   4 -> game   5->user");
  Line("ParamIndex: 2 -> custom");
  Line("ParamValue: -10 ~10 ");
}

// A negative index arrives here as a huge unsigned number and takes the default branch, so it
// prints nothing, just like 4 and above.
void PrintHelp(unsigned index, const char* program) {
  switch (index) {
    case 0:
      Line("**********************************Balance***********************************");
      break;
    case 1:
      Line("*********************************TrebleBass*********************************");
      break;
    case 2:
      Line("*********************************HPEQ***************************************");
      break;
    case 3:
      Line("*********************************GEQ****************************************");
      break;
    default:
      return;  // Virtual:X has no help page
  }
  Text("Usage: %s %d <ParamIndex> <ParamValue/ParamScale/gParamBand>\n", program, static_cast<int>(index));
  switch (index) {
    case 0:
      Text("Torvane Balance EffectIndex: %d\n", 0);
      Line("ParamIndex: 0 -> Level");
      Line("ParamValue: 0 ~ 100");
      Line("ParamIndex: 1 -> Enable");
      Line("ParamValue: 0 -> Disable   1 -> Enable");
      Line("ParamIndex: 4 -> Usb_Balance");
      Line("ParamValue: 0 ~ 100");
      Line("ParamIndex: 5 -> Bt_Balance");
      Line("ParamValue: 0 ~ 100");
      break;
    case 1:
      Text("Torvane Treble/Bass EffectIndex: %d\n", 1);
      Line("ParamIndex: 0 -> Bass");
      Line("ParamValue: 0 ~ 100");
      Line("ParamIndex: 1 -> Treble");
      Line("ParamValue: 0 ~ 100");
      Line("ParamIndex: 2 -> Enable");
      Line("ParamValue: 0 -> Disable   1 -> Enable");
      break;
    case 2:
      Text("Torvane HPEQ EffectIndex: %d\n", 2);
      PrintEqLines();
      break;
    default:
      Text("Torvane GEQ EffectIndex: %d\n", 3);
      PrintEqLines();
      break;
  }
  Line("****************************************************************************\n");
}

// ---- Effect instances --------------------------------------------------------

class AudioEffectCallback : public AudioEffect::IAudioEffectCallback {
 public:
  void onFramesProcessed(int32_t framesProcessed) override {
    Text("number of frames processed %d", framesProcessed);
    mFramesProcessed = true;
  }
  ~AudioEffectCallback() override = default;

 private:
  bool mFramesProcessed = false;
};

// Plays 64 ms of silence so that the new effect sees audio.
void write_mute_data() {
  sp<android::AudioTrack> track = new android::AudioTrack(android::content::AttributionSourceState());
  track->set(AUDIO_STREAM_DEFAULT, 48000, AUDIO_FORMAT_PCM_16_BIT, AUDIO_CHANNEL_OUT_STEREO, 1024,
             AUDIO_OUTPUT_FLAG_NONE, android::wp<android::AudioTrack::IAudioTrackCallback>(), 0, nullptr,
             false, static_cast<audio_session_t>(0), android::AudioTrack::TRANSFER_DEFAULT, nullptr,
             android::content::AttributionSourceState(), nullptr, false, 1.0f, AUDIO_PORT_HANDLE_NONE);
  android::status_t status = track->initCheck();
  // A track that cannot be set up costs only the silence: the caller gets no status and goes on
  // with the effect.
  if (status != android::OK) {
    Text("[Error:%d] AudioTrack::set() fail, ret:%d\n", kTrackSetError, status);
    return;
  }
  track->start();
  constexpr size_t kBytes = 2048;
  void* silence = std::calloc(1, kBytes);
  if (silence == nullptr) {
    Text("[Error:%d] No memory!\n", kNoMemoryError);
    return;
  }
  // One frame of 16-bit stereo takes 4 bytes, so 6 writes of 2048 bytes are 3072 frames, or 64 ms
  // at 48000 Hz. The last argument makes each write block until the track takes the data, so the
  // buffer can be freed right after the loop.
  for (int i = 0; i < 6; ++i) track->write(silence, kBytes, true);
  std::free(silence);
}

// Returns an enabled effect, or null after a line that names the failed step; callers add a line
// of their own. The index goes straight into the UUID table, so it must be checked before the
// call.
sp<AudioEffect> create_audio_effect(int index) {
  android::content::AttributionSourceState source;
  source.packageName = "sonquaverk";
  auto uid = android::legacy2aidl_uid_t_int32_t(getuid());
  if (!uid.ok()) {
    // LOG_ALWAYS_FATAL aborts the process, and an abort does not flush stdio buffers. Without this
    // flush, output still waiting on a pipe would be lost.
    std::fflush(stdout);
    LOG_ALWAYS_FATAL("Function: %s Line: %d Failed result (%s)", "create_audio_effect", kUidConversionLine,
                     android::conversionStatusText(uid.error()).c_str());
  }
  source.uid = uid.value();
  source.pid = getpid();
  source.token = new android::BBinder();

  sp<AudioEffect> effect = new AudioEffect(source);
  if (effect == nullptr) {
    Line("create audio effect object failed");
    return nullptr;
  }
  sp<AudioEffectCallback> callback = new AudioEffectCallback();
  effect_uuid_t uuid = tvneffect::ToEffectUuid(tvneffect::tvnToolEffectUuids[index]);
  // With a null type the UUID alone picks the implementation. Session 0 is the output mix, so the
  // effect works on the mixed playback and not on a single track. The two flags at the end ask for
  // a real instance instead of a probe, and for frames-processed callbacks.
  if (effect->set(nullptr, &uuid, 0, callback, static_cast<audio_session_t>(0), 0,
                  android::AudioDeviceTypeAddr(), false, true) != android::OK) {
    Line("set effect parameters failed");
    return nullptr;
  }
  if (effect->initCheck() != android::OK) {
    Line("init audio effect failed");
    return nullptr;
  }
  // Enabled before the silence is played, so that the effect is active when the audio arrives. The
  // result of this call is not used; the line below asks the effect for its state instead.
  effect->setEnabled(true);
  write_mute_data();
  Text("effect %d is %s\n", index, effect->getEnabled() ? "enabled" : "disabled");
  return effect;
}

// ---- The four simple effects -------------------------------------------------

struct Command {
  int32_t effect = 0;
  int32_t param = 0;
  int32_t value = 0;
  // Used instead of value when BandCount() is not 0. The numbers are kept as typed; Band() cuts
  // them down to a byte when they are printed, checked and stored.
  int32_t bands[kMaxBands] = {};
};

// The level count (once per process, within the table's room) and the
// gain table (every time) from the balance effect.
void ReadBalanceState(const sp<AudioEffect>& effect) {
  // A count of 0 also means "not read yet", so an effect that reports 0 or less is asked again on
  // the next balance command. Any other count stays fixed for the process.
  if (gLevelCount == 0) {
    effect->getParameter(gBalanceLevelCount.param());
    // The clamp bounds both the copy below and the index in SetBalanceGain: a reported 70 becomes
    // 51, and 51 floats fill gGainTable exactly.
    gLevelCount = std::clamp(gBalanceLevelCount.getInt(), 0, kMaxLevels);
    Text("Balance: Level size = %d\n", gLevelCount);
  }
  effect->getParameter(gBalanceTable.param());
  std::memcpy(gGainTable, gBalanceTable.value(), sizeof(float) * static_cast<size_t>(gLevelCount));
}

// USB (p 4) and Bluetooth (p 5) balance: a gain pair to the audio system.
bool SetBalanceGain(int32_t p, int32_t v) {
  const bool bt = p == tvneffect::BALANCE_PARAM_BT;
  const char* failed = bt ? "setbtgain: Set gain failed" : "setusbgain: Set gain failed";
  if (gLevelCount == 0) {  // no gain to send
    Line("%s", failed);
    return false;
  }
  // Two neighbouring values share one level, and out-of-range values are pulled in, not refused.
  // With 51 levels, 60 and 61 give index 30, -5 gives 0 and 500 gives 50.
  int32_t i = std::min(v < 0 ? 0 : v >> 1, gLevelCount - 1);
  float g = gGainTable[i];
  char value[128];  // any two floats
  std::snprintf(value, sizeof(value), "%f %f", g, 1.0);
  // The lower half of the table belongs to the right channel. With 51 levels the border is 25:
  // value 49 gives index 24 and the right key, value 50 gives index 25 and the left key. The value
  // string is always the table gain followed by 1.0; only the key says which side the gain is for.
  const bool right = i < (gLevelCount >> 1);
  const char* key =
      bt ? (right ? "BT_GAIN_RIGHT" : "BT_GAIN_LEFT") : (right ? "USB_GAIN_RIGHT" : "USB_GAIN_LEFT");
  if (bt) {
    if (right) {
      Text("blrg.left_gain is %f right gain is %f", 1.0, g);
    } else {
      Text("blrg.left_gain is %f right gain is %f", g, 1.0);
    }
  }
  android::AudioParameter param;
  param.add(android::String8(key), android::String8(value));
  // Handle 0 addresses the audio system as a whole, not one stream. The string has the form
  // key=value, for example "USB_GAIN_RIGHT=0.500000 1.000000".
  if (android::AudioSystem::setParameters(0, param.toStringImpl(true)) != android::OK) {
    Line("%s", failed);
    return false;
  }
  param.remove(android::String8(key));
  return true;
}

bool Balance(const sp<AudioEffect>& effect, const Command& c) {
  // Read before the parameter is looked at, because the level limit and the USB and Bluetooth
  // gains depend on the level count and table.
  ReadBalanceState(effect);
  switch (static_cast<uint32_t>(c.param)) {
    case tvneffect::BALANCE_PARAM_LEVEL:
      // Two values per level: 51 levels allow 0 to 100. With a count of 0 the upper limit is -2,
      // so every level is refused.
      if (c.value < 0 || c.value > 2 * gLevelCount - 2) {
        Text("Balance: Level gParamValue = %d invalid\n", c.value);
        return false;
      }
      SetParam(effect, gBalanceLevel, c.value);
      Text("Balance: Level is %d -> %d\n", c.value, gBalanceLevel.getInt());
      return true;
    case tvneffect::BALANCE_PARAM_ENABLE:
      // As an unsigned number -1 becomes 4294967295, so this one comparison refuses negative
      // values as well as those above 1.
      if (static_cast<uint32_t>(c.value) > 1) {
        Text("Balance: Status gParamValue = %d invalid\n", c.value);
        return false;
      }
      SetParam(effect, gBalanceEnable, c.value);
      Text("Balance: Status is %d -> %s\n", c.value, StatusName(gBalanceEnable.getInt()).c_str());
      return true;
    case tvneffect::BALANCE_PARAM_USB:
    case tvneffect::BALANCE_PARAM_BT:
      return SetBalanceGain(c.param, c.value);
    default:
      Text("Balance: ParamIndex = %d invalid\n", c.param);
      return false;
  }
}

bool TrebleBass(const sp<AudioEffect>& effect, const Command& c) {
  // The unsigned copy lets each range check below use a single comparison; the messages print the
  // signed original.
  const uint32_t v = static_cast<uint32_t>(c.value);
  switch (static_cast<uint32_t>(c.param)) {
    case tvneffect::TREBLE_BASS_PARAM_BASS:
      if (v > 100) {
        Text("TrebleBass: Bass gParamValue = %d invalid\n", c.value);
        return false;
      }
      SetParam(effect, gBass, c.value);
      Text("TrebleBass: Bass is %d -> %d level\n", c.value, gBass.getInt());
      return true;
    case tvneffect::TREBLE_BASS_PARAM_TREBLE:
      if (v > 100) {
        Text("TrebleBass: Treble gParamValue = %d invalid\n", c.value);
        return false;
      }
      SetParam(effect, gTreble, c.value);
      Text("TrebleBass: Treble is %d -> %d level\n", c.value, gTreble.getInt());
      return true;
    case tvneffect::TREBLE_BASS_PARAM_ENABLE:
      if (v > 1) {
        Text("TrebleBass: Status gParamValue = %d invalid\n", c.value);
        return false;
      }
      SetParam(effect, gTrebleBassEnable, c.value);
      Text("TrebleBass: Status is %d -> %s\n", c.value, StatusName(gTrebleBassEnable.getInt()).c_str());
      return true;
    default:
      Text("TrebleBass: ParamIndex = %d invalid\n", c.param);
      return false;
  }
}

// A band value is its low byte as a signed byte.
int8_t Band(int32_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }

// HPEQ and GEQ differ only in texts, records and band count.
struct Equaliser {
  const char* name;     // "HPEQ" / "GEQ"
  const char* badMode;  // null: only the failure line
  // Both texts are used as printf formats: badMode must take one int, badBand the band number and
  // then its value.
  const char* badBand;
  // References to the global records, so a const Equaliser can still have its records written.
  ParamRecord& enable;
  ParamRecord& mode;
  ParamRecord& bands;
  // Must equal the vsize of the bands record and stay within kMaxBands, since it bounds the loops
  // over Command::bands and over the record's value bytes.
  int bandCount;
};

bool RunEqualiser(const Equaliser& eq, const sp<AudioEffect>& effect, const Command& c) {
  const uint32_t v = static_cast<uint32_t>(c.value);
  switch (static_cast<uint32_t>(c.param)) {
    case 0:
      if (v > 1) {
        Text("%s: Status gParamValue = %d invalid\n", eq.name, c.value);
        return false;
      }
      SetParam(effect, eq.enable, c.value);
      Text("%s: Status is %d -> %s\n", eq.name, c.value, StatusName(eq.enable.getInt()).c_str());
      return true;
    case 1:
      if (v > 6) {
        if (eq.badMode != nullptr) Text(eq.badMode, c.value);
        return false;
      }
      SetParam(effect, eq.mode, c.value);
      Text("%s: mode is %d -> %d\n", eq.name, c.value, eq.mode.getInt());
      return true;
    case 2:
      // All bands are checked before one is stored, so a bad band leaves both the record and the
      // effect as they were. The check sees the low byte only: 250 is taken as -6 and passes, 200
      // is taken as -56 and is refused.
      for (int b = 0; b < eq.bandCount; ++b) {
        int8_t band = Band(c.bands[b]);
        if (band < -10 || band > 10) {
          Text(eq.badBand, b, band);
          return false;
        }
      }
      // SetParam does not fit here, because it writes one int32 while this value is a row of
      // single signed bytes.
      for (int b = 0; b < eq.bandCount; ++b) eq.bands.value()[b] = static_cast<uint8_t>(Band(c.bands[b]));
      effect->setParameter(eq.bands.param());
      effect->getParameter(eq.bands.param());
      return true;
    default:
      Text("%s: ParamIndex = %d invalid\n", eq.name, c.param);
      return false;
  }
}

const Equaliser kHpeq = {"HPEQ",
                         "Hpeq:gParamValue = %d invalid\n",
                         "Hpeq:gParamBand[%d] = %d invalid\n",
                         gHpeqEnable,
                         gHpeqMode,
                         gHpeqBands,
                         kHpeqBands};
const Equaliser kGeq = {"GEQ",     nullptr,  "Geq:gParamBands[%d] = %d invalid\n", gGeqEnable, gGeqMode,
                        gGeqBands, kGeqBands};

// ---- Commands and the loop ---------------------------------------------------

// The failure exit: held instances disabled and dropped in index order.
void DropHeld() {
  // Also run when the input ends normally. Disabling comes before the release, so an instance is
  // switched off even if another reference still keeps it alive. The cleared slots make a second
  // call harmless.
  for (sp<AudioEffect>& effect : gHeld) {
    if (effect != nullptr) effect->setEnabled(false);
    effect.clear();
  }
}

int FailureExit() {
  DropHeld();
  return kExitFailure;
}

// The held Virtual:X instance, created first when there is none; null
// (after the message) when it cannot be created.
sp<AudioEffect> HoldVirtualx() {
  // Repeated calls return the same instance. A failed creation leaves the slot null, so the next
  // call tries again. The interactive loop also hands this function to set_param_from_scanf.
  if (gHeld[kVirtualx] == nullptr) {
    gHeld[kVirtualx] = create_audio_effect(kVirtualx);
    if (gHeld[kVirtualx] == nullptr) Line("create Virtualx effect failed");
  }
  return gHeld[kVirtualx];
}

// One command; false when the tool must take the failure exit.
bool Execute(const Command& c) {
  // Both text tables are indexed by the effect number, so their order must follow the tool's
  // effect indices.
  static const char* const kCreateFailed[] = {"create Balance effect failed",
                                              "create TrebleBass effect failed", "create Hpeq effect failed",
                                              "create Geq effect failed"};
  static const char* const kTestFailed[] = {"Balance Test failed", "TrebleBass Test failed",
                                            "HPEQ Test failed", "GEQ Test failed"};
  if (c.effect >= 0 && c.effect < kVirtualx) {
    // Each command for a simple effect works on a new instance; the one held from an earlier
    // command stays in gHeld until the new one replaces it below.
    sp<AudioEffect> effect = create_audio_effect(c.effect);
    if (effect == nullptr) {
      Line("%s", kCreateFailed[c.effect]);
      return false;
    }
    bool ok = false;
    switch (c.effect) {
      case tvneffect::TVN_TOOL_BALANCE:
        ok = Balance(effect, c);
        break;
      case tvneffect::TVN_TOOL_TREBLE_BASS:
        ok = TrebleBass(effect, c);
        break;
      case tvneffect::TVN_TOOL_HPEQ:
        ok = RunEqualiser(kHpeq, effect, c);
        break;
      // The range check above leaves only GEQ for this branch.
      default:
        ok = RunEqualiser(kGeq, effect, c);
        break;
    }
    // GEQ is the exception: after a refused value its instance is still held, the failure line is
    // printed and the tool goes on. For the other three a refusal returns false, the new instance
    // is released on return and the tool ends.
    if (ok || c.effect == tvneffect::TVN_TOOL_GEQ) gHeld[c.effect] = effect;
    if (!ok) Line("%s", kTestFailed[c.effect]);
    return ok || c.effect == tvneffect::TVN_TOOL_GEQ;
  }
  if (c.effect == kVirtualx) {
    sp<AudioEffect> effect = HoldVirtualx();
    if (effect == nullptr) return false;
    // A negative param means there is nothing to run, and the instance is just kept. A failing
    // Virtual:X function prints its line but does not end the tool, unlike a failed creation.
    if (c.param >= 0 && Virtualx_effect_func(effect, c.param) < 0) Line("Virtualx Test failed");
  }
  // An index outside the known effects also ends up here and counts as success without doing
  // anything, so callers refuse such an index first.
  return true;
}

// Returns how many band numbers a command takes; 0 means that it takes a single value.
int BandCount(const Command& c) {
  if (c.param != 2) return 0;
  if (c.effect == tvneffect::TVN_TOOL_HPEQ) return kHpeqBands;
  if (c.effect == tvneffect::TVN_TOOL_GEQ) return kGeqBands;
  return 0;
}

void PrintValue(const Command& c) {
  Text("EffectIndex:%d, ParamIndex:%d, Paramvalue:%d\n", c.effect, c.param, c.value);
}
void PrintBand(const Command& c, int b) {
  // Shows the band as it will be sent, not as typed: an input of 250 is printed as -6.
  Text("EffectIndex:%d, ParamIndex:%d, ParamBand:%d\n", c.effect, c.param, Band(c.bands[b]));
}

// Reads and runs commands until the input ends (0) or a command takes the
// failure exit (-1).
int InteractiveLoop() {
  for (;;) {
    Line("Please enter param: <EffectIndex> <ParamIndex> <ParamValue/ParamScale>");
    std::fflush(stdout);
    usleep(500 * 1000);
    // A new Command each round, so numbers from an abandoned command cannot leak into the next
    // one.
    Command c;
    Read r = ReadNumber(&c.effect);
    // Virtual:X reads the rest of its command itself. kVxFailureExit is tested before the general
    // negative check, so that it ends the tool and is not taken for a round with nothing to run.
    if (r == Read::kNumber && c.effect == kVirtualx) {
      int p = set_param_from_scanf(HoldVirtualx, kVirtualx);
      if (p == kVxFailureExit) return FailureExit();
      if (p < 0) continue;  // at the end of input the next read ends the loop
      c.param = p;
      if (!Execute(c)) return FailureExit();
      continue;
    }
    // From here r carries the outcome along: after the first read that gives no number the later
    // reads are skipped, and r still tells why when it is examined below.
    if (r == Read::kNumber) r = ReadNumber(&c.param);
    if (r == Read::kNumber && static_cast<uint32_t>(c.effect) > kVirtualx) {
      Text("EffectIndex = %d is invalid\n", c.effect);
      continue;
    }
    // If a read above failed, c.param is still 0 and the count is 0, so neither form of input is
    // read.
    const int bands = BandCount(c);
    if (bands == 0) {
      if (r == Read::kNumber && (r = ReadNumber(&c.value)) == Read::kNumber) PrintValue(c);
    }
    for (int b = 0; r == Read::kNumber && b < bands; ++b) {
      if ((r = ReadNumber(&c.bands[b])) == Read::kNumber) PrintBand(c, b);
    }
    // The end of input in the middle of a command drops that command, and the tool still ends with
    // success.
    if (r == Read::kEnded) {
      Line("Erorr input! Pls Retry!");
      break;
    }
    // A word that is no number abandons the whole command, and the prompt is shown again.
    if (r == Read::kSkipped) continue;
    if (!Execute(c)) return FailureExit();
  }
  DropHeld();  // the input ended: a success
  return 0;
}

// "%d" of a command-line argument.
bool ParseNumber(const char* text, int32_t* out) {
  int v = 0;
  // Leading digits are enough: "12abc" gives 12. An empty or non-numeric text fails and leaves
  // *out unchanged.
  if (std::sscanf(text, "%d", &v) != 1) return false;
  *out = v;
  return true;
}

int Main(int argc, char** argv) {
  const char* program = argv[0];
  Command c;
  if (argc <= 1) {
    PrintGeneralHelp(program);
    return 0;
  }
  if (argc <= 3) {  // one or two arguments: a help page
    if (!ParseNumber(argv[1], &c.effect)) {
      PrintGeneralHelp(program);
      return kExitFailure;
    }
    // An index without a help page prints nothing and still returns 0; only an argument that is no
    // number counts as a failure here.
    PrintHelp(static_cast<unsigned>(c.effect), program);
    return 0;
  }
  Line("start...");
  if (!ParseNumber(argv[1], &c.effect)) {
    PrintGeneralHelp(program);
    return kExitFailure;
  }
  // Branches off before argv[2] and argv[3] are parsed, since the Virtual:X functions interpret
  // the arguments themselves. The test environment is set up before the instance is created, and
  // the instance exists before the command line is applied to it.
  if (c.effect == kVirtualx) {
    init_virtualx_test_env(argc, argv);
    // This reference lasts until Main returns, so DropHeld disables the instance but does not
    // release the last hold on it.
    sp<AudioEffect> effect = HoldVirtualx();
    if (effect == nullptr) return FailureExit();
    c.param = set_param_from_cmd_line(effect, argc, argv);
    if (!Execute(c)) return FailureExit();
    return InteractiveLoop();
  }
  // Every number is read before anything is created.
  if (!ParseNumber(argv[2], &c.param)) {
    // Virtual:X has already branched off, so an index in range here has a help page; for any other
    // the general help is printed.
    if (static_cast<uint32_t>(c.effect) > kVirtualx) {
      PrintGeneralHelp(program);
    } else {
      PrintHelp(static_cast<unsigned>(c.effect), program);
    }
    return kExitFailure;
  }
  if (static_cast<uint32_t>(c.effect) > kVirtualx) {
    Text("EffectIndex = %d is invalid\n", c.effect);
    return kExitFailure;
  }
  const int bands = BandCount(c);
  if (bands == 0) {
    if (!ParseNumber(argv[3], &c.value)) {
      PrintHelp(static_cast<unsigned>(c.effect), program);
      return kExitFailure;
    }
    PrintValue(c);
  }
  for (int b = 0; b < bands; ++b) {
    // The bands start at argv[3]: HPEQ needs argv[3] to argv[7], GEQ argv[3] to argv[11]. Too few
    // arguments end in the help page, extra ones are ignored.
    if (3 + b >= argc || !ParseNumber(argv[3 + b], &c.bands[b])) {
      PrintHelp(static_cast<unsigned>(c.effect), program);
      return kExitFailure;
    }
    PrintBand(c, b);
  }
  // The first command must succeed before standard input is read; a failure ends the tool without
  // a prompt.
  if (!Execute(c)) return FailureExit();
  return InteractiveLoop();
}

}  // namespace
}  // namespace sonquaverk

int main(int argc, char** argv) { return sonquaverk::Main(argc, argv); }
