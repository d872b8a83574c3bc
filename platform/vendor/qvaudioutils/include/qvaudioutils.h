// libqvaudioutils: the maker's audio utility library, the effect libraries'
// road to the audio HAL's vendor parameters.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Hands "key=value" to the audio HAL. 0 when sent, -1 for a null text.
int setVendorParameters(const char* kvpairs);
// The audio HAL's answer to "key=value" (malloc'ed, the caller frees it;
// "" when there is none), or null for a null text or no memory.
char* getVendorParameters(const char* kvpairs);

#ifdef __cplusplus
}
#endif
