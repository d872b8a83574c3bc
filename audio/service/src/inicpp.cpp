#define LOG_TAG "KavriSoundDb"

#include "inicpp.h"

#include <android/log.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>
#include <utility>

#define INI_LOG(prio, fmt, ...) \
  __android_log_print(prio, LOG_TAG, "[INICPP:%s:%d] " fmt, __func__, __LINE__, ##__VA_ARGS__)

namespace inicpp {

namespace {
constexpr const char kBlanks[] = " \t\n\v\f\r";
}  // namespace

void section::setValue(const std::string& key, const std::string& value, int valueLine) {
  // Assignment replaces an earlier entry, so within one section block the last duplicate wins: k=1
  // then k=2 leaves 2. When the same section name comes back later in the file, addSection()
  // decides the other way.
  values[key] = ValueNode{value, valueLine};
}

int section::toInt(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end()) {
    INI_LOG(ANDROID_LOG_ERROR, "invalid Key:%s, not found", key.c_str());
    return 0;
  }
  const std::string& text = it->second.value;
  int result = 0;
  // from_chars takes a leading minus but no blanks and no plus sign, and stops at the first
  // character that is not a digit: 1abc gives 1, with abc reported below.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result, 10);
  if (ec == std::errc::result_out_of_range) {
    INI_LOG(ANDROID_LOG_ERROR, "value result_out_of_range. Key:%s value:%s", key.c_str(), text.c_str());
    return 0;
  }
  if (ec == std::errc::invalid_argument) {
    INI_LOG(ANDROID_LOG_ERROR, "value invalid_argument. Key:%s value:%s", key.c_str(), text.c_str());
    return 0;
  }
  if (ec != std::errc()) {
    INI_LOG(ANDROID_LOG_ERROR, "value conversion failed. Key:%s value:%s", key.c_str(), text.c_str());
    return 0;
  }
  if (end != text.data() + text.size()) {
    INI_LOG(ANDROID_LOG_WARN, "key:%s only part of the number is converted, residual string:%s", key.c_str(),
            end);
  }
  return result;
}

bool section::isValidDouble(const std::string& text) {
  std::istringstream in(text);
  double value = 0.0;
  in >> value;
  return in.eof() && !in.fail() && !in.bad();
}

double section::toDouble(const std::string& key) const {
  auto it = values.find(key);
  if (it == values.end()) {
    INI_LOG(ANDROID_LOG_ERROR, "invalid Key:%s, not found", key.c_str());
    return 0.0;
  }
  const std::string& text = it->second.value;
  if (!isValidDouble(text)) {
    INI_LOG(ANDROID_LOG_ERROR, "value conversion failed. Key:%s value:%s", key.c_str(), text.c_str());
    return 0.0;
  }
  std::istringstream in(text);
  double value = 0.0;
  in >> value;
  return value;
}

void ini::addSection(const section& sec) {
  auto it = mSections.find(sec.name);
  if (it == mSections.end()) {
    mSections.emplace(sec.name, sec);
    return;
  }
  // emplace keeps an existing key: the earlier value wins.
  for (const auto& [key, node] : sec.values) it->second.values.emplace(key, node);
}

section ini::getSection(const std::string& name) const {
  auto it = mSections.find(name);
  if (it != mSections.end()) return it->second;
  INI_LOG(ANDROID_LOG_ERROR, "invalid Section:%s, not found", name.c_str());
  // The reader is only read after parsing (from many threads), so the
  // fall-back is answered without being inserted.
  it = mSections.find("");
  return it != mSections.end() ? it->second : section{};
}

IniManager::IniManager(std::string path) : mPath(std::move(path)) {}

void IniManager::trimEdges(std::string& text) {
  size_t first = text.find_first_not_of(kBlanks);
  // Text made only of blanks has no first character to keep, and substr() from npos would throw.
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  size_t last = text.find_last_not_of(kBlanks);
  text = text.substr(first, last - first + 1);
}

void IniManager::parse() {
  mStream.open(mPath, std::ios::in);
  if (!mStream.is_open()) {
    INI_LOG(ANDROID_LOG_ERROR, "Failed to open the input INI file:%s for parsing! err:%s", mPath.c_str(),
            strerror(errno));
    return;
  }
  mSections.clear();
  mLine = 1;
  section current;
  std::string text;
  // The line number advances in the loop header, so lines skipped with continue still count.
  for (; std::getline(mStream, text); ++mLine) {
    if (text.empty() || text[0] == '#' || text[0] == ';') continue;
    if (text[0] == '[') {
      if (!current.values.empty() || !current.name.empty()) addSection(current);
      size_t close = text.find(']');
      if (close == std::string::npos) continue;
      current = section{};
      current.name = text.substr(1, close - 1);
      current.line = mLine;
    }
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    std::string key = text.substr(0, eq);
    std::string value = text.substr(eq + 1);
    trimEdges(key);
    trimEdges(value);
    current.setValue(key, value, mLine);
  }
  if (!current.values.empty()) addSection(current);
  mStream.close();
}

}  // namespace inicpp
