// The Virtual:X commands of the tuning tool, reached through these four
// functions only. Until they are built each refuses with -1 and reads
// nothing.
#pragma once

#include <media/AudioEffect.h>
#include <utils/StrongPointer.h>

namespace sonquaverk {

// Prepares the Virtual:X test files named on the command line.
int init_virtualx_test_env(int argc, char** argv);
// The parameter index of a Virtual:X command line (after it was sent to
// effect), or negative.
int set_param_from_cmd_line(const android::sp<android::AudioEffect>& effect, int argc, char** argv);
// Reads the rest of an interactive Virtual:X command: its parameter index,
// or negative (the prompt repeats). effect may be empty.
int set_param_from_scanf(const android::sp<android::AudioEffect>& effect);
// Runs parameter index p on effect: 0, or negative on failure.
int Virtualx_effect_func(const android::sp<android::AudioEffect>& effect, int p);

}  // namespace sonquaverk
