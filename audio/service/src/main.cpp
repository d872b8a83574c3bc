// vendor.torvane.kavrisound-service: the vendor audio service.
#include <torvane/audio/server_model.h>

#include "KavriSound.h"

int main() {
  // On this machine the audio server is a model living in this process.
  // Starting it reads its script (when its services appear, restarts); it
  // registers nothing and sends no HAL text on its own.
  torvane::audio::server::epoch();
  return kavriSoundServiceMain();
}
