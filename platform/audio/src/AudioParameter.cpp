/*
 * Converts between text of the form key=value;key=value and a map of keys to values. The
 * constructor splits the text, the other calls edit or query the map, and toStringImpl() joins the
 * entries in map order, so text that is parsed and printed again may come back reordered.
 */
#include <media/AudioParameter.h>

#include <cstdlib>

namespace android {

AudioParameter::AudioParameter(const String8& keyValuePairs) {
  std::string text = keyValuePairs.c_str();
  size_t start = 0;
  // Runs once more when start equals the size, then stops because start moves past it. "a=1;;b;=5"
  // gives a with "1" and b with an empty value: empty pairs and pairs without a key are dropped.
  // The split is at the first '=', so "k=x=y" stores "x=y", and a repeated key keeps its first
  // value.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        mParameters.emplace(pair, "");
      } else if (eq > 0) {
        mParameters.emplace(pair.substr(0, eq), pair.substr(eq + 1));
      }
    }
    start = end + 1;
  }
}

// An existing key keeps its old value, since emplace() does not overwrite; remove it first to
// change it.
status_t AudioParameter::add(const String8& key, const String8& value) {
  return mParameters.emplace(key.c_str(), value.c_str()).second ? NO_ERROR : ALREADY_EXISTS;
}

status_t AudioParameter::addInt(const String8& key, int value) {
  return add(key, String8(std::to_string(value).c_str()));
}

status_t AudioParameter::addKey(const String8& key) { return add(key, String8()); }

status_t AudioParameter::remove(const String8& key) {
  return mParameters.erase(key.c_str()) == 1 ? NO_ERROR : BAD_VALUE;
}

status_t AudioParameter::get(const String8& key, String8& value) const {
  auto it = mParameters.find(key.c_str());
  if (it == mParameters.end()) return BAD_VALUE;
  value = String8(it->second.c_str());
  return NO_ERROR;
}

status_t AudioParameter::getInt(const String8& key, int& value) const {
  String8 text;
  if (status_t st = get(key, text); st != NO_ERROR) return st;
  char* end = nullptr;
  // Base 0 takes the number's base from its prefix: "0x10" gives 16 and "010" gives 8. Text
  // without digits, or with a tail as in "12ms", returns INVALID_OPERATION and leaves value
  // unchanged; a missing key has already returned BAD_VALUE.
  long v = std::strtol(text.c_str(), &end, 0);
  if (end == text.c_str() || *end != '\0') return INVALID_OPERATION;
  value = static_cast<int>(v);
  return NO_ERROR;
}

String8 AudioParameter::toStringImpl(bool useValues) const {
  std::string out;
  for (const auto& [key, value] : mParameters) {
    if (!out.empty()) out += ';';
    out += key;
    if (useValues) out += '=' + value;
  }
  return String8(out.c_str());
}

}  // namespace android
