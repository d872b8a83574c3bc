// The legacy effect library interface: a library exports one
// audio_effect_library_t under the symbol "AELI", tagged 'AELT'.
#pragma once

#include <system/audio_effect.h>

#ifdef __cplusplus
extern "C" {
#endif

// Packs four ASCII characters with the first in the top byte, giving 0x41454C54.
#define AUDIO_EFFECT_LIBRARY_TAG ((('A') << 24) | (('E') << 16) | (('L') << 8) | ('T'))
// The minor is masked to 16 bits so that it can't spill into the major; version (3, 0) becomes
// 0x00030000.
#define EFFECT_MAKE_API_VERSION(M, m) (((M) << 16) | ((m)&0xFFFF))
#define EFFECT_LIBRARY_API_VERSION EFFECT_MAKE_API_VERSION(3, 0)

typedef struct audio_effect_library_s {
  uint32_t tag;
  uint32_t version;
  const char* name;
  const char* implementor;
  int32_t (*create_effect)(const effect_uuid_t* uuid, int32_t sessionId, int32_t ioId,
                           effect_handle_t* pHandle);
  int32_t (*release_effect)(effect_handle_t handle);
  int32_t (*get_descriptor)(const effect_uuid_t* uuid, effect_descriptor_t* pDescriptor);
} audio_effect_library_t;

// Kept unquoted so that it can name the exported variable; the quoted form below serves lookup by
// name, so the two must change together.
#define AUDIO_EFFECT_LIBRARY_INFO_SYM AELI
#define AUDIO_EFFECT_LIBRARY_INFO_SYM_AS_STR "AELI"

#ifdef __cplusplus
}
#endif
