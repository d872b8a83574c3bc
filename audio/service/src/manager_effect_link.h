// What the manager settings ask of the effect settings.
#pragma once

namespace kavrisound::manager {

// An effect function configuration of the effect settings (17: the OTT
// MS12 path when 1); creates the effect settings if needed.
int effectFunctionConfig(int id);
// Re-applies the sound mode stored for the current TV source.
void updateSoundModeOfSource();

}  // namespace kavrisound::manager
