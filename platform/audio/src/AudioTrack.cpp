// Creates one playback track in the audio server and passes start, stop and write on to it. set()
// checks the request, fills in defaults and stores the id, epoch, session and output of the new
// track; later calls rebuild the server's track handle from these members. A zero mTrackId means
// there is no track, so start() and write() return an error status, stop() does nothing and the
// destructor releases nothing. The methods take mLock, so they can be called from several threads.
#define LOG_TAG "AudioTrack"

#include <log/log.h>
#include <media/AudioTrack.h>
#include <torvane/audio/server_model.h>

namespace android {

namespace model = torvane::audio::server;

namespace {

// AUDIO_FORMAT_DEFAULT is not in the list and gives false, so set() has to let it through
// separately before replacing it with 16-bit PCM.
bool IsPcm(audio_format_t format) {
  switch (format) {
    case AUDIO_FORMAT_PCM_16_BIT:
    case AUDIO_FORMAT_PCM_8_BIT:
    case AUDIO_FORMAT_PCM_32_BIT:
    case AUDIO_FORMAT_PCM_8_24_BIT:
    case AUDIO_FORMAT_PCM_FLOAT:
    case AUDIO_FORMAT_PCM_24_BIT_PACKED:
      return true;
    default:
      return false;
  }
}

// Output masks of one to eight channels (bits of the platform's positions).
bool IsOutputMask(audio_channel_mask_t mask) {
  // Each set bit is one channel, so stereo, 0x3, passes with a count of two. A mask with nine bits
  // set fails, and so does one with a bit above bit 17, which also shuts out index masks because
  // they carry a marker in the top bits.
  return mask != 0 && (mask & ~0x3FFFFu) == 0 && __builtin_popcount(mask) <= 8;
}

}  // namespace

AudioTrack::AudioTrack() = default;

AudioTrack::AudioTrack(const content::AttributionSourceState& attributionSource)
    : mAttributionSource(attributionSource) {}

// The last strong reference releases the track in the audio server.
AudioTrack::~AudioTrack() {
  // No lock is needed: once the last reference is gone, no other thread can be inside a method.
  if (mTrackId != 0) model::releaseTrack({mTrackId, mEpoch, mSessionId, mOutput});
}

// Works once: after a success, further calls return INVALID_OPERATION and mStatus stays OK. A
// failed call records its error in mStatus but leaves mTrackId zero, so another attempt is
// allowed. The arguments whose names are commented out, such as the frame count, flags and
// callback, do not influence the track.
status_t AudioTrack::set(audio_stream_type_t streamType, uint32_t sampleRate, audio_format_t format,
                         audio_channel_mask_t channelMask, size_t /*frameCount*/,
                         audio_output_flags_t /*flags*/, const wp<IAudioTrackCallback>& /*callback*/,
                         int32_t /*notificationFrames*/, const sp<IMemory>& sharedBuffer,
                         bool /*threadCanCallJava*/, audio_session_t sessionId,
                         transfer_type /*transferType*/, const audio_offload_info_t* /*offloadInfo*/,
                         const content::AttributionSourceState& /*attributionSource*/,
                         const audio_attributes_t* /*pAttributes*/, bool /*doNotReconnect*/,
                         float maxRequiredSpeed, audio_port_handle_t selectedDeviceId) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mTrackId != 0) {
    ALOGE("set: track already created");
    return INVALID_OPERATION;
  }
  if (sharedBuffer != nullptr) {
    ALOGE("set: static tracks are not modelled");
    return mStatus = INVALID_OPERATION;
  }
  // This runs before the defaults are filled in, so the default format and default stream type
  // have to pass here. The stream range starts at AUDIO_STREAM_DEFAULT, which is -1, and a speed
  // of exactly 1.0 is accepted while 0.5 is not.
  if ((format != AUDIO_FORMAT_DEFAULT && !IsPcm(format)) || !IsOutputMask(channelMask) ||
      maxRequiredSpeed < 1.0f || streamType < AUDIO_STREAM_DEFAULT ||
      streamType > AUDIO_STREAM_NOTIFICATION) {
    ALOGE("set: format %#x, channel mask %#x, stream %d or speed %f refused", format, channelMask, streamType,
          maxRequiredSpeed);
    return mStatus = BAD_VALUE;
  }
  model::TrackRequest request;
  // From here on the request holds concrete values: default stream, rate 0 and default format
  // become music, 48000 Hz and 16-bit PCM.
  request.stream = streamType == AUDIO_STREAM_DEFAULT ? AUDIO_STREAM_MUSIC : streamType;
  request.sampleRate = sampleRate == 0 ? 48000 : sampleRate;
  request.format = format == AUDIO_FORMAT_DEFAULT ? AUDIO_FORMAT_PCM_16_BIT : format;
  request.channelMask = channelMask;
  request.session = sessionId;
  request.selectedDevice = selectedDeviceId;
  model::Track track;
  mStatus = model::createTrack(request, &track);
  // Returning before any member is written keeps mTrackId at zero, so the destructor does not try
  // to release a track that was never created.
  if (mStatus != OK) return mStatus;
  mTrackId = track.id;
  mEpoch = track.epoch;
  // Session and output come from the created track, so the getters report what the server chose
  // even if the request left it open. The selected device is the one the caller asked for.
  mSessionId = track.session;
  mOutput = track.output;
  mSelectedDevice = selectedDeviceId;
  return OK;
}

// Drops the legacy callback and its user pointer and passes an empty weak callback instead;
// everything else is forwarded to the other overload.
status_t AudioTrack::set(audio_stream_type_t streamType, uint32_t sampleRate, audio_format_t format,
                         uint32_t channelMask, size_t frameCount, audio_output_flags_t flags,
                         legacy_callback_t, void*, int32_t notificationFrames,
                         const sp<IMemory>& sharedBuffer, bool threadCanCallJava, audio_session_t sessionId,
                         transfer_type transferType, const audio_offload_info_t* offloadInfo,
                         const content::AttributionSourceState& attributionSource,
                         const audio_attributes_t* pAttributes, bool doNotReconnect, float maxRequiredSpeed,
                         audio_port_handle_t selectedDeviceId) {
  return set(streamType, sampleRate, format, static_cast<audio_channel_mask_t>(channelMask), frameCount,
             flags, wp<IAudioTrackCallback>(), notificationFrames, sharedBuffer, threadCanCallJava, sessionId,
             transferType, offloadInfo, attributionSource, pAttributes, doNotReconnect, maxRequiredSpeed,
             selectedDeviceId);
}

status_t AudioTrack::initCheck() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mStatus;
}

status_t AudioTrack::start() {
  std::lock_guard<std::mutex> lock(mLock);
  if (mTrackId == 0) return mStatus;
  status_t st = model::startTrack({mTrackId, mEpoch, mSessionId, mOutput}, true);
  // Set only on success, so stopped() stays true after a failed start.
  if (st == OK) mStarted = true;
  return st;
}

void AudioTrack::stop() {
  std::lock_guard<std::mutex> lock(mLock);
  if (mTrackId == 0) return;
  model::startTrack({mTrackId, mEpoch, mSessionId, mOutput}, false);
  // Cleared whatever the server answers, so stopped() is true after stop() even if the server call
  // failed.
  mStarted = false;
}

bool AudioTrack::stopped() const {
  std::lock_guard<std::mutex> lock(mLock);
  return !mStarted;
}

ssize_t AudioTrack::write(const void* buffer, size_t size, bool /*blocking*/) {
  std::lock_guard<std::mutex> lock(mLock);
  // OK is zero and would read as zero bytes written, so a track that does not exist yet is
  // reported as NO_INIT.
  if (mTrackId == 0) return mStatus == OK ? NO_INIT : mStatus;
  // Sizes that would turn negative as ssize_t are refused, because the return value uses negative
  // numbers for errors.
  if (buffer == nullptr || static_cast<ssize_t>(size) < 0) return BAD_VALUE;
  // Only the byte count reaches the server; the samples in the buffer are not read. The result is
  // the full size or an error, never a partial count.
  status_t st = model::writeTrack({mTrackId, mEpoch, mSessionId, mOutput}, size);
  return st == OK ? static_cast<ssize_t>(size) : st;
}

audio_io_handle_t AudioTrack::getOutput() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mOutput;
}

audio_session_t AudioTrack::getSessionId() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mSessionId;
}

audio_port_handle_t AudioTrack::getSelectedDeviceId() const {
  std::lock_guard<std::mutex> lock(mLock);
  return mSelectedDevice;
}

}  // namespace android
