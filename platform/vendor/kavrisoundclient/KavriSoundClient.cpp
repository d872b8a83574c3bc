/*
 * Converts 4-byte values to byte vectors and back, and service numbers to names for logs. The
 * conversions copy memory unchanged, so the byte order is the host's. Each naming method keeps a
 * static table indexed by the number and leaves range checks and gaps to Name.
 */
#include <KavriSoundClient.h>

#include <cstring>

namespace {

// N is deduced from the table, so the bound follows when a table grows. A null entry marks a
// number without a name: for audio commands, 11 is in range but null and gives "UNKNOWN(11)",
// while 34 is past the end and gives "UNKNOWN(34)".
template <size_t N>
std::string Name(const char* const (&names)[N], int32_t value) {
  if (value >= 0 && static_cast<size_t>(value) < N && names[value] != nullptr) return names[value];
  return "UNKNOWN(" + std::to_string(value) + ")";
}

// Copies the bits without converting the number: 1.5f is 0x3FC00000, so a little-endian host gives
// 00 00 C0 3F.
template <typename T>
std::vector<uint8_t> Bytes(T value) {
  static_assert(sizeof(T) == 4, "4-byte values");
  std::vector<uint8_t> out(4);
  std::memcpy(out.data(), &value, 4);
  return out;
}

}  // namespace

std::vector<uint8_t> valueToByteArray(int32_t value) { return Bytes(value); }
std::vector<uint8_t> valueToByteArray(float value) { return Bytes(value); }

// Bytes after the fourth are ignored. A result of 0 can mean a stored 0 or too short an input.
int32_t byteArrayToInt(const std::vector<uint8_t>& bytes) {
  int32_t v = 0;
  if (bytes.size() >= 4) std::memcpy(&v, bytes.data(), 4);
  return v;
}

std::string KavriSoundEffect::soundMode2Str(int32_t mode) {
  static const char* const kNames[] = {"STANDARD", "MOVIE", "MUSIC", "SPORTS",
                                       "NEWS",     "GAME",  "USER",  "AI_SOUND"};
  return Name(kNames, mode);
}

std::string KavriSoundEffect::dualEffectMode2Str(int32_t mode) {
  static const char* const kNames[] = {"DAP_AND_VIRTUALX", "VIRTUALX_ONLY", "DAP_ONLY", "NONE"};
  return Name(kNames, mode);
}

std::string KavriSoundManager::audioCmd2Str(int32_t cmd) {
  // The position is the command number. The null entries hold the places of unnamed numbers;
  // without them the later names would shift.
  static const char* const kNames[] = {
      nullptr,
      "START_DECODE",          // 1
      "PAUSE_DECODE",          // 2
      "RESUME_DECODE",         // 3
      "STOP_DECODE",           // 4
      "SET_DECODE_AD",         // 5
      "SET_VOLUME",            // 6
      "SET_MUTE",              // 7
      "SET_OUTPUT_MODE",       // 8
      "SET_PRE_GAIN",          // 9
      "SET_PRE_MUTE",          // 10
      nullptr,                 // 11
      "OPEN_DECODER",          // 12
      "CLOSE_DECODER",         // 13
      "SET_DEMUX_INFO",        // 14
      "SET_SECURITY_MEM",      // 15
      "SET_HAS_VIDEO",         // 16
      "SET_MEDIA_SYNC_ID",     // 17
      "SET_AD_ENABLE",         // 18
      "SET_AD_VOLUME_LEVEL",   // 19
      "SET_DUAL_DECODER",      // 20
      "SET_AD_MIX_ENABLE",     // 21
      "SET_AD_MIX_LEVEL",      // 22
      nullptr,                 // 23
      nullptr,                 // 24
      "SET_PRESENTATION_ID",   // 25
      "SET_PATCH_OWNER",       // 26
      "SET_SPDIF_PROTECTION",  // 27
      "RELEASE_PATCH",         // 28
      "SET_FIRST_LANG",        // 29
      "SET_SECOND_LANG",       // 30
      "SET_PICTURE_MODE",      // 31
      "SET_PLAYBACK_MODE",     // 32
      "SET_PATCH_ADDRESS",     // 33
  };
  return Name(kNames, cmd);
}

std::string KavriSoundManager::tvSource2Str(int32_t source) {
  static const char* const kNames[] = {"ATV", "DTV", "AV", "HDMI", "MEDIA"};
  return Name(kNames, source);
}

std::string KavriSoundManager::audioDelayDev2Str(int32_t device) {
  static const char* const kNames[] = {"SPEAKER", "SPDIF", "HEADPHONE"};
  return Name(kNames, device);
}

std::string KavriSoundManager::audioDigitalMode2Str(int32_t mode) {
  static const char* const kNames[] = {"PCM", "AUTO", "PASSTHROUGH", "DDP"};
  return Name(kNames, mode);
}
