// The maker's audio service client helpers (libkavrisoundclient): the
// 4-byte native form of effect parameter values, and display names of the
// service's numbers for log lines. The names are this library's own; they
// reach only logs. A number without a name gives "UNKNOWN(<n>)".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An int or a float as its 4 bytes in native order.
std::vector<uint8_t> valueToByteArray(int32_t value);
std::vector<uint8_t> valueToByteArray(float value);
// The int of the first 4 bytes in native order; 0 for fewer than 4.
int32_t byteArrayToInt(const std::vector<uint8_t>& bytes);

class KavriSoundEffect {
 public:
  static std::vector<uint8_t> valueToByteArray(int32_t value) { return ::valueToByteArray(value); }
  static std::vector<uint8_t> valueToByteArray(float value) { return ::valueToByteArray(value); }
  static int32_t byteArrayToInt(const std::vector<uint8_t>& bytes) { return ::byteArrayToInt(bytes); }
  // Sound modes 0 to 7.
  static std::string soundMode2Str(int32_t mode);
  // Dual effect modes 0 to 3.
  static std::string dualEffectMode2Str(int32_t mode);
};

class KavriSoundManager {
 public:
  // TV decoder commands 1 to 33.
  static std::string audioCmd2Str(int32_t cmd);
  // TV sources 0 to 4.
  static std::string tvSource2Str(int32_t source);
  // Output delay devices 0 to 2.
  static std::string audioDelayDev2Str(int32_t device);
  // Digital audio output modes 0 to 3.
  static std::string audioDigitalMode2Str(int32_t mode);
};
