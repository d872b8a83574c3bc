// The TV decoder commands of the DTV application: HAL texts, the demux
// table of open decoders, the owner of the tuner patch, the release of the
// tuner patches.
#define LOG_TAG "KavriSoundPatchManager"

#include <KavriSoundClient.h>
#include <media/AudioSystem.h>

#include <cstdint>
#include <string>

#include "KavriSoundPatchManager.h"
#include "kavrisound_log.h"

using android::AudioSystem;

namespace {

// The commands 2, 3, 4, 9, 10 and 19 to 21 have no name here and are matched as plain numbers in
// setAudioCmdParam. These values also travel to the HAL as part of the patch command, so a number
// can't be changed on this side alone.
enum DecoderCmd {
  kStartDecode = 1,
  kSetDecodeAd = 5,
  kSetVolume = 6,
  kSetMute = 7,
  kSetOutputMode = 8,
  kOpenDecoder = 12,
  kCloseDecoder = 13,
  kSetDemuxInfo = 14,
  kSetSecurityMem = 15,
  kSetHasVideo = 16,
  kSetMediaSyncId = 17,
  kSetAdEnable = 18,
  kSetAdMixLevel = 22,
  kSetPresentationId = 25,
  kSetPatchOwner = 26,
  kSetSpdifProtection = 27,
  kReleasePatch = 28,
  kSetFirstLang = 29,
  kSetSecondLang = 30,
  kSetPictureMode = 31,
  kSetPlaybackMode = 32,
  kSetPatchAddress = 33,
};

// A value with the decoder path folded into its upper bits: value +
// demux id x 2^25 in 32-bit arithmetic, wrapping (unsigned, so defined for
// every id); -1 means no path and leaves the value as it is.
int32_t withDemux(int32_t value, int32_t demuxId) {
  // Demux id 2 turns command 1 into 1 + 2 x 33554432 = 67108865. Id 0 adds nothing, so path 0 and
  // no path give the same number. The shift keeps the low seven bits of the id: 128 wraps round to
  // the same result as 0.
  if (demuxId == -1) return value;
  return static_cast<int32_t>(static_cast<uint32_t>(value) + (static_cast<uint32_t>(demuxId) << 25));
}

}  // namespace

// setAudioCmdParam sends commands 18 to 22 here with values that already carry the demux id.
// Command 22 takes its level from param2, while the others read param1. Commands 20 and 21 write
// the same dual decoder key, but 21 passes the value through unreduced and sets the mixing key as
// well.
void setAdFunction(int cmd, int param1, int param2) {
  switch (cmd) {
    case 18:
      setParameters("ad_switch_enable=", param1 >= 1 ? 1 : 0);
      break;
    case 19:
      setParameters("dual_decoder_advol_level=", param1);
      break;
    case 20:
      setParameters("hal_param_dual_dec_support=", param1 >= 1 ? 1 : 0);
      break;
    case 21:
      setParameters("hal_param_dual_dec_support=", param1);
      setParameters("hal_param_ad_mix_enable=", param1);
      break;
    case 22:
      setParameters("hal_param_dual_dec_mix_level=", param2);
      break;
    default:
      KS_LOGW("unknown  cmd id:%d param1:%d", cmd, param1);
      break;
  }
}

// Each argument is encoded once up front, and the cases then pick the encoded or the raw form. The
// result is 0 for an unknown command too, so a caller can't tell from it whether the command was
// carried out.
int KavriSoundPatchManager::setAudioCmdParam(int cmd, int param1, int param2, int param3) {
  KS_LOGD("cmd:%s(%d) param1:%d param2:%d param3:%d", KavriSoundManager::audioCmd2Str(cmd).c_str(), cmd,
          param1, param2, param3);
  const int32_t cmdValue = withDemux(cmd, param3);
  const int32_t value1 = withDemux(param1, param3);
  const int32_t value2 = withDemux(param2, param3);
  switch (cmd) {
    case kStartDecode:
      // Format and id go out before the command, so the HAL already holds them when it is told to
      // start.
      setParameters("hal_param_dtv_audio_fmt=", value1);
      setParameters("hal_param_dtv_audio_id=", value2);
      setParameters("hal_param_dtv_patch_cmd=", cmdValue);
      break;
    case 2:
    case 3:
    case 4:
    case 9:
    case 10:
      setParameters("hal_param_dtv_patch_cmd=", cmdValue);
      break;
    case kSetDecodeAd:
      setParameters("hal_param_dtv_sub_audio_fmt=", value1);
      setParameters("hal_param_dtv_sub_audio_pid=", value2);
      setParameters("hal_param_dtv_patch_cmd=", cmdValue);
      KS_LOGD("SET_DECODE_AD sub_audio_fmt:%d, sub_audio_pid:%d", value1, value2);
      break;
    case kSetVolume:
      setParameters("hal_param_dtv_audio_volume=", value1);
      KS_LOGD("CMD_SET_VOLUME, audio volume:%d", value1);
      break;
    case kSetMute:
      setParameters("hal_param_tv_mute=", value1);
      KS_LOGD("CMD_SET_MUTE, audio mute:%d", value1);
      break;
    case kSetOutputMode:
      setParameters("hal_param_audio_output_mode=", value1);
      break;
    case kOpenDecoder:
      openDecoder(cmdValue, value1, value2, param3);
      break;
    case kCloseDecoder:
      closeDecoder(cmdValue, param3);
      break;
    case kSetDemuxInfo:
      setParameters("hal_param_dtv_demux_id=", value2);
      break;
    case kSetSecurityMem:
      setParameters("hal_param_security_mem_level=", value1);
      break;
    case kSetHasVideo:
      setParameters("hal_param_has_dtv_video=", value1);
      break;
    case kSetMediaSyncId:
      setParameters("hal_param_media_sync_id=", value1);
      break;
    case kSetAdEnable:
    case 19:
    case 20:
    case 21:
    case kSetAdMixLevel:
      setAdFunction(cmd, value1, value2);
      break;
    case kSetPresentationId:
      setParameters("hal_param_dtv_media_presentation_id=", value1);
      break;
    case kSetPatchOwner:
      // Encoding would break the choice: with demux id 1 a mode of 0 would arrive as 33554432 and
      // fall into the branch for other modes.
      chooseTunerPatchOwner(param1, param2);  // the caller's values, not encoded
      break;
    case kSetSpdifProtection:
      setParameters("hal_param_dtv_spdif_protection_mode=", value1);
      break;
    case kReleasePatch:
      releaseTvTunerAudioPatch();
      break;
    case kSetFirstLang:
      setParameters("hal_param_dtv_media_first_lang=", value1);
      break;
    case kSetSecondLang:
      setParameters("hal_param_dtv_media_second_lang=", value1);
      break;
    case kSetPictureMode:
      KS_LOGD("SET_AUDIO_PICTURE_MODE: %s", value1 == 1 ? "GAME" : "STANDARD");
      setParameters(value1 == 1 ? "picture_mode=PQ_MODE_GAME" : "picture_mode=PQ_MODE_STANDARD");
      break;
    case kSetPlaybackMode:
      setParameters("hal_param_dtv_playback_mode=", value1);
      break;
    case kSetPatchAddress:
      setParameters("hal_param_dtv_audio_patch_address=", value1);
      break;
    default:
      KS_LOGW("unknown cmd:%d", cmd);
      break;
  }
  return 0;
}

// Walks mDemuxMap without taking a lock, so the caller must hold mDemuxLock, as openDecoder and
// closeDecoder do.
void KavriSoundPatchManager::logDemuxTable(const char* what) {
  if (!isAudioDebug()) return;
  for (const auto& [id, d] : mDemuxMap) {
    KS_LOGD("%s(id:%d) format:%d pid:%d start:%d open:%d mute:%d vol:%d", what, id, d.format, d.pid, d.start,
            d.open, d.mute, d.volume);
  }
}

void KavriSoundPatchManager::openDecoder(int cmd, int param1, int param2, int demuxId) {
  // mDemuxLock is taken before mStateLock here, in closeDecoder and in releaseTvTunerAudioPatch.
  // Taking them the other way round anywhere could deadlock. The state lock covers just the patch
  // update, while the demux lock is held to the end so that the patch, the HAL parameters and the
  // table change as one step.
  std::lock_guard<std::mutex> demuxLock(mDemuxLock);
  {
    std::lock_guard<std::mutex> stateLock(mStateLock);
    if (mNotImptTvHardwareInputService) {
      recreateAudioPatch();
    } else {
      updateAudioPatch();
    }
  }
  setParameters("hal_param_dtv_audio_fmt=", param1);
  setParameters("hal_param_dtv_audio_id=", param2);
  setParameters("hal_param_dtv_patch_cmd=", cmd);
  KS_LOGD("now start open the decoder:OPEN_DECODER_1(%d), demux count:%zu", demuxId, mDemuxMap.size());
  logDemuxTable("OPEN_DECODER");
  auto it = mDemuxMap.find(demuxId);
  // Opening an id that is already in the table refreshes format and pid but keeps its start, mute
  // and volume. The stored values are the encoded ones: pid 100 on demux 1 is kept as 33554532.
  if (it != mDemuxMap.end()) {
    it->second.format = param1;
    it->second.pid = param2;
    it->second.open = 1;
  } else if (demuxId < 0) {
    // A negative id gets no table entry, although the patch and the HAL parameters have been
    // handled by now. closeDecoderLocked allows for this when it skips the erase.
    KS_LOGW("OPEN_DECODER invalid demux id:%d", demuxId);
    return;
  } else {
    KavriSoundDemux entry;
    entry.format = param1;
    entry.pid = param2;
    entry.open = 1;
    entry.start = 0;
    entry.mute = 1;
    entry.volume = 0;
    mDemuxMap.emplace(demuxId, entry);
  }
  KS_LOGD("now end open the decoder demux id:%d demux count:%zu", demuxId, mDemuxMap.size());
  logDemuxTable("OPEN_DECODER_2");
}

void KavriSoundPatchManager::closeDecoder(int cmd, int demuxId) {
  setParameters("hal_param_dtv_patch_cmd=", cmd);
  std::lock_guard<std::mutex> demuxLock(mDemuxLock);
  KS_LOGD("now start close the decoder demux id:%d demux count:%zu", demuxId, mDemuxMap.size());
  logDemuxTable("CLOSE_DECODER_2");
  {
    std::lock_guard<std::mutex> stateLock(mStateLock);
    closeDecoderLocked(demuxId);
  }
  KS_LOGD("now end close the decoder, demux id:%d demux count:%zu", demuxId, mDemuxMap.size());
  logDemuxTable("CLOSE_DECODER_2");
}

// Needs both mDemuxLock and mStateLock held. The patch is shared by the open decoders, so it goes
// only when the table is empty: with ids 0 and 1 open, closing 0 keeps it and closing 1 lets it
// go. When the service does not own the patch, just the local record is dropped.
void KavriSoundPatchManager::closeDecoderLocked(int demuxId) {
  const bool serviceOwned = mNotImptTvHardwareInputService;
  if (!(serviceOwned && demuxId < 0)) {
    if (mDemuxMap.erase(demuxId) == 0) KS_LOGW("CLOSE_DECODER (%d) maybe already closed", demuxId);
  }
  if (!mDemuxMap.empty()) return;
  if (serviceOwned && mpAudioPatch != nullptr) {
    KS_LOGI("ADEC_CLOSE_DECODER releaseAudioPatch id:%d", mpAudioPatch->id);
    AudioSystem::releaseAudioPatch(mpAudioPatch->id);
  }
  mpAudioPatch.reset();
}

// A forced setting or mode 1 gives the patch to the service, and mode 0 gives it away. With
// another mode such as 2, the service stands back only if param1 is 0 and the livetv property is
// true; param1 = 1 makes it the owner again.
void KavriSoundPatchManager::chooseTunerPatchOwner(int param1, int param2) {
  const int mode = param2;
  const bool isDvbPlayback = param1 == 0;
  const bool hasTif = getPropertyBoolean("ro.vendor.platform.build.livetv", false);
  bool serviceOwned;
  if (mForceManagePatch || mode == 1) {
    serviceOwned = true;
  } else if (mode == 0) {
    serviceOwned = false;
  } else {
    serviceOwned = !(isDvbPlayback && hasTif);
  }
  mNotImptTvHardwareInputService = serviceOwned;
  KS_LOGI(
      "mForceManagePatch:%d, isDvbPlayback:%d, forceManagePatchMode:%d, hasTif:%d, "
      "mNotImptTvHardwareInputService set:%d",
      mForceManagePatch ? 1 : 0, isDvbPlayback ? 1 : 0, mode, hasTif ? 1 : 0, serviceOwned ? 1 : 0);
}

void KavriSoundPatchManager::releaseTvTunerAudioPatch() {
  std::lock_guard<std::mutex> demuxLock(mDemuxLock);
  std::lock_guard<std::mutex> stateLock(mStateLock);
  if (mpAudioPatch == nullptr) return;
  std::vector<audio_patch> patches;
  // A failed listing returns before anything is cleared, so the table and the patch record still
  // stand for a later call.
  if (listAudioPatches(patches) != android::OK) {
    KS_LOGW("listAudioPatches fail");
    return;
  }
  // Each decoder path k of a tuner patch is closed in the HAL. Only a patch
  // the service owns is released, each once; a TIF patch stays the TIF's.
  const bool serviceOwned = mNotImptTvHardwareInputService;
  int k = 0;
  for (const audio_patch& patch : patches) {
    if (patch.num_sources != 1 || patch.sources[0].type != AUDIO_PORT_TYPE_DEVICE ||
        patch.sources[0].ext.device.type != AUDIO_DEVICE_IN_TV_TUNER) {
      continue;
    }
    // k counts the matching tuner patches, not positions in the list. The first sends 13 and the
    // second 13 + 33554432 = 33554445, even if other patches lie between them.
    setParameters("hal_param_dtv_patch_cmd=", withDemux(kCloseDecoder, k));
    if (serviceOwned && AudioSystem::releaseAudioPatch(patch.id) != android::OK) {
      KS_LOGW("releaseAudioPatch id:%d fail", patch.id);
    }
    ++k;
  }
  mDemuxMap.clear();
  mpAudioPatch.reset();
  KS_LOGI("releaseAudioPatch finished");
}
