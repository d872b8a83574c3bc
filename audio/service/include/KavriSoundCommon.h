// The audio service's helpers on the platform's audio framework and its own
// switches: audio HAL key=value parameters, boolean properties, the platform
// and project flags, the audio server's ports and device connections.
#pragma once

#include <system/audio.h>
#include <utils/Errors.h>

#include <string>
#include <vector>

// Sends key=value text to the audio HAL (globally); the status is not examined.
void setParameters(const std::string& keyValue);
// Sends the key immediately followed by the decimal value (the key carries
// its own "=" or blank).
void setParameters(const std::string& key, int value);
// The HAL's answer to key: the text after the first "=", else the whole reply.
std::string getParameters(const std::string& key);
std::string getParameters(int ioHandle, const std::string& key);

// "0"/"n", "no"/"false"/"off" are false; "1"/"y", "yes"/"true"/"on" are
// true; anything else (and absent) is the default.
bool getPropertyBoolean(const char* name, bool defaultValue);
bool isAudioDebug();        // "vendor.media.kavrisound.debug"
bool isTvPlatform();        // "ro.vendor.platform.has.tvuimode"
bool isSoundbarPlatform();  // "ro.vendor.platform.support.soundbar"
// The INI switch "ini_key_qv_audio_common_driver_base_project" of section
// "QV_AUDIO_COMMON", read once per process: such a project stores nothing.
bool isDriverBaseProject();
bool isSupportMs12();  // the HAL answers "dolby_ms12_enable=1"

// All ports of the audio server, from two queries of one generation (up to
// six attempts; -110 when the list never holds still). Empty on failure.
android::status_t listAudioPorts(std::vector<audio_port_v7>& ports);
android::status_t setDeviceConnectionState(const audio_port_v7& port, audio_policy_dev_state_t state,
                                           bool isInput);
