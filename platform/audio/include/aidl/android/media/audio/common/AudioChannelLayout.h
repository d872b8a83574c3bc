// android.media.audio.common.AudioChannelLayout: a channel layout as a
// union of the ways to state one (a mask of positional channels, of
// indexed channels, or of voice-call channels).
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <variant>

namespace aidl::android::media::audio::common {

class AudioChannelLayout {
 public:
  enum class Tag : int32_t { none = 0, invalid, indexMask, layoutMask, voiceMask };
  static constexpr Tag none = Tag::none;
  static constexpr Tag invalid = Tag::invalid;
  static constexpr Tag indexMask = Tag::indexMask;
  static constexpr Tag layoutMask = Tag::layoutMask;
  static constexpr Tag voiceMask = Tag::voiceMask;

  static constexpr int32_t CHANNEL_FRONT_LEFT = 1 << 0;
  static constexpr int32_t CHANNEL_FRONT_RIGHT = 1 << 1;
  static constexpr int32_t CHANNEL_FRONT_CENTER = 1 << 2;
  static constexpr int32_t CHANNEL_LOW_FREQUENCY = 1 << 3;
  static constexpr int32_t CHANNEL_BACK_LEFT = 1 << 4;
  static constexpr int32_t CHANNEL_BACK_RIGHT = 1 << 5;
  static constexpr int32_t LAYOUT_MONO = CHANNEL_FRONT_LEFT;
  static constexpr int32_t LAYOUT_STEREO = CHANNEL_FRONT_LEFT | CHANNEL_FRONT_RIGHT;
  static constexpr int32_t LAYOUT_5POINT1 =
      LAYOUT_STEREO | CHANNEL_FRONT_CENTER | CHANNEL_LOW_FREQUENCY | CHANNEL_BACK_LEFT | CHANNEL_BACK_RIGHT;
  static constexpr int32_t VOICE_UPLINK_MONO = 1 << 14;
  static constexpr int32_t VOICE_DNLINK_MONO = 1 << 15;

  static constexpr const char* kName = "AudioChannelLayout";
  static constexpr const char* kTagNames[] = {"none", "invalid", "indexMask", "layoutMask", "voiceMask"};

  AudioChannelLayout() : _value(std::in_place_index<0>, 0) {}

  // Channels the layout names: the set bits of its mask; 0 for none and invalid.
  int channelCount() const {
    switch (getTag()) {
      case Tag::indexMask:
        return std::popcount(static_cast<uint32_t>(get<Tag::indexMask>()));
      case Tag::layoutMask:
        return std::popcount(static_cast<uint32_t>(get<Tag::layoutMask>()));
      case Tag::voiceMask:
        return std::popcount(static_cast<uint32_t>(get<Tag::voiceMask>()));
      default:
        return 0;
    }
  }

  Tag getTag() const { return static_cast<Tag>(_value.index()); }
  template <Tag tag>
  const int32_t& get() const {
    return std::get<static_cast<size_t>(tag)>(_value);
  }
  template <Tag tag>
  void set(int32_t v) {
    _value.emplace<static_cast<size_t>(tag)>(v);
  }
  template <Tag tag>
  static AudioChannelLayout make(int32_t v) {
    AudioChannelLayout l;
    l.set<tag>(v);
    return l;
  }
  std::string toString() const {
    return std::string(kName) + "{" + kTagNames[_value.index()] + ": " + std::to_string(get_any()) + "}";
  }
  bool operator==(const AudioChannelLayout& o) const { return _value == o._value; }

  std::variant<int32_t, int32_t, int32_t, int32_t, int32_t> _value;

 private:
  int32_t get_any() const {
    return std::visit([](int32_t v) { return v; }, _value);
  }
};

}  // namespace aidl::android::media::audio::common
