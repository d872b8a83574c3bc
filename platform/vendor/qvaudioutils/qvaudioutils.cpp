/*
 * Passes C callers' parameter texts to the audio HAL model and copies its answer into malloc'ed
 * memory, since a C caller cannot take over a std::string.
 */
#include <qvaudioutils.h>
#include <torvane/audio/hal_model.h>

#include <cstdlib>
#include <cstring>

extern "C" int setVendorParameters(const char* kvpairs) {
  if (kvpairs == nullptr) return -1;
  torvane::audio::hal::setParameters(0, kvpairs);
  return 0;
}

extern "C" char* getVendorParameters(const char* kvpairs) {
  if (kvpairs == nullptr) return nullptr;
  std::string reply = torvane::audio::hal::getParameters(0, kvpairs);
  char* out = static_cast<char*>(std::malloc(reply.size() + 1));
  if (out != nullptr) std::memcpy(out, reply.c_str(), reply.size() + 1);
  return out;
}
