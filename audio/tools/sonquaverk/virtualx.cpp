#include "virtualx.h"

namespace sonquaverk {

int init_virtualx_test_env(int /*argc*/, char** /*argv*/) { return -1; }

int set_param_from_cmd_line(const android::sp<android::AudioEffect>& /*effect*/, int /*argc*/,
                            char** /*argv*/) {
  return -1;
}

int set_param_from_scanf(const android::sp<android::AudioEffect>& /*effect*/) { return -1; }

int Virtualx_effect_func(const android::sp<android::AudioEffect>& /*effect*/, int /*p*/) { return -1; }

}  // namespace sonquaverk
