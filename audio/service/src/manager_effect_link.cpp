// The effect settings are not part of this library yet: no effect function
// is configured (so no OTT MS12 path) and there is no stored sound mode to
// re-apply. These two become calls into the effect settings when they come.
#include "manager_effect_link.h"

namespace kavrisound::manager {

int effectFunctionConfig(int /*id*/) { return 0; }
void updateSoundModeOfSource() {}

}  // namespace kavrisound::manager
