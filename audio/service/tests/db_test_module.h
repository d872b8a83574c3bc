// A small settings module for the database tests: keys with "_d_" in their
// name are doubles, the others ints; defaults from the module's INI section.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "KavriSoundDb.h"

inline const std::vector<const char*> kModuleAKeys = {"ka_i_one", "ka_i_two", "ka_d_three", "ka_d_four",
                                                      "ka_i_absent"};
inline const std::vector<const char*> kModuleBKeys = {"kb_i_one", "kb_d_two"};

class TestModule : public KavriSoundDbDescriptor {
 public:
  TestModule(const std::string& id, const std::vector<const char*>& keys)
      : KavriSoundDbDescriptor(id, keys) {}

  std::vector<uint8_t> getDefaultValue(const char* key) override {
    if (strstr(key, "_d_")) {
      double d = getDoubleFromIni(key);
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&d);
      return {p, p + sizeof(d)};
    }
    int v = getIntFromIni(key);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
    return {p, p + sizeof(v)};
  }
};
