// The Virtual:X commands of the tuning tool (effect index 4): a parameter
// named by option or id with a value, sent to the Virtual:X effect; the test
// command "4 98 m:<module> t:<case>", which hands the module's INI number
// to the audio HAL through a system property before the effect is created,
// checks that the effect loaded it (parameter 99) and applies the module's
// test file; and interactive input, where id 97 applies a test file.
#pragma once

#include <media/AudioEffect.h>
#include <utils/StrongPointer.h>

#include <functional>

namespace sonquaverk {

// The property the audio HAL's Virtual:X library reads its test INI number
// from, and the parameter it answers it with.
inline constexpr const char* kVxIniProperty = "vendor.media.audiohal.vxini";
inline constexpr int32_t kVxIniTypeParam = 99;
inline constexpr int32_t kVxTestCommandParam = 98;
inline constexpr int32_t kVxLoadIniParam = 97;

// set_param_from_scanf's answer when the Virtual:X effect could not be
// created: the tool takes its failure exit.
inline constexpr int kVxFailureExit = -2;

// The held Virtual:X effect, created (and held) first when there is none;
// null when it cannot be created (after the tool's message).
using VxEffectHolder = std::function<android::sp<android::AudioEffect>()>;

// Before the effect exists: for the test command, checks it and sets the
// property. 0, or -1 for a refused command.
int init_virtualx_test_env(int argc, char** argv);
// The parameter id to send for a command line, or -1 when nothing is to be
// sent (a refused command, or a test run that was done here).
int set_param_from_cmd_line(const android::sp<android::AudioEffect>& effect, int argc, char** argv);
// Reads the rest of an interactive Virtual:X command: the id to send, -1,
// or kVxFailureExit. The effect index is not used.
int set_param_from_scanf(const VxEffectHolder& effect, int effectIndex);
// Sends the current record and reports it: 0, or -1 without a current row
// or effect.
int Virtualx_effect_func(const android::sp<android::AudioEffect>& effect, int paramIndex);

// Parts of the above, for the tests.
int set_virtualx_lib_ini_prop(int module);
int check_virtualx_ini_type(const android::sp<android::AudioEffect>& effect, int module);
// The test file of a module (0..6), or null after the message.
const char* module_id_to_ini(int module);
// Applies `file` under /vendor/etc/audio_config for `testCase`; a negative
// case is asked for on standard input. 0, or -1 (no file, no case).
int load_ini_session(const android::sp<android::AudioEffect>& effect, const char* file, int testCase);
int set_param_for_file_cmd_line(const android::sp<android::AudioEffect>& effect, const char* line);

}  // namespace sonquaverk
