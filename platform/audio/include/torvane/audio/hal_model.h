// The audio HAL model: the receiving end of every key=value text sent to the
// audio HAL. It records each text in order with its I/O handle (0 for
// global), mirrors the record to a file under the path root (so a test can
// read what another process sent), keeps what vendor effect texts carry and
// answers reads. One model per process (a shared library).
//
// Vendor texts: "key=<base64 record>" keeps the record, last one per key and
// parameter id (decoded with OpenSSL); "key_setup=on|off" keeps the switch;
// a read "key=<base64 request>" is answered with the base64 of the record
// kept for that key and id, or "" when none, unless a reply was scripted.
// The Virtual:X library's test INI: on "effect_virtualx_setup=on" the model
// reads the property "vendor.media.audiohal.vxini" (a decimal number) and
// from then on answers a read of parameter 99 of "effect_virtualx" with a
// record of that number (int32).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torvane::audio::hal {

// The mirror file, a path on the device (mapped under the path root).
inline constexpr const char* kMirrorPath = "/data/vendor/audiohal/parameters.log";

struct Entry {
  int io;            // I/O handle, 0 for global
  bool get;          // a read (getParameters) rather than a write
  std::string text;  // as received
};

// What the HAL received and answers.
void setParameters(int io, const std::string& text);
std::string getParameters(int io, const std::string& text);

// Test hooks.
void reset();  // forgets everything and empties the mirror file
std::vector<Entry> log();
// The next read of `key` ("" for any) answers `reply`, once.
void scriptNextReply(const std::string& key, const std::string& reply);
// Every read of `key` answers `reply`: on I/O handle `io` only, or on any
// (-1). A reply scripted for the handle wins over one for any; a next reply
// wins over both.
void scriptReply(const std::string& key, const std::string& reply, int io = -1);
// The last record kept for a vendor key and parameter id.
std::optional<std::vector<uint8_t>> record(const std::string& key, int32_t paramId);
// "on", "off", or "" when the key was never switched.
std::string setup(const std::string& key);

}  // namespace torvane::audio::hal
