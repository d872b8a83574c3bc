// Models the key=value parameter channel of an audio HAL. Sets and gets are first appended to a
// log and mirrored to a file; setParameters then keeps the value as a setup string or as a binary
// effect record, and getParameters answers from scripted replies before it looks at those records.
// The state sits in one Model behind one mutex, which the public functions hold for their whole
// run, while the helpers in the unnamed namespace leave it to them.
#define LOG_TAG "AudioHalModel"

#include <log/log.h>
#include <openssl/evp.h>
#include <torvane/audio/hal_model.h>
#include <torvane/make_dirs.h>
#include <torvane/paths.h>
#include <torvane/property_store.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

namespace torvane::audio::hal {

namespace {

struct Model {
  std::mutex mu;
  std::vector<Entry> entries;
  // Keyed by the text key and the parameter id inside the record, so a later set of the same id
  // replaces the earlier record.
  std::map<std::pair<std::string, int32_t>, std::vector<uint8_t>> records;
  // Keyed without the "_setup" suffix.
  std::map<std::string, std::string> setups;
  // Replies used up by one get; the empty key matches a get of any key.
  std::map<std::string, std::string> nextReplies;
  std::map<std::pair<int, std::string>, std::string> replies;  // (io or -1, key)
  std::optional<int32_t> vxIni;  // the Virtual:X test INI loaded, answered as parameter 99
};

// The Virtual:X library's test INI: when switched on it loads the INI the
// property names and from then on answers parameter 99 with its number.
constexpr char kVirtualxKey[] = "effect_virtualx";
constexpr char kVxIniProperty[] = "vendor.media.audiohal.vxini";
constexpr int32_t kVxIniParam = 99;

std::optional<int32_t> ReadVxIni() {
  std::optional<std::string> value = torvane::ReadProperty(kVxIniProperty);
  if (!value) return std::nullopt;
  char* end = nullptr;
  long n = std::strtol(value->c_str(), &end, 10);
  // The whole text must be one decimal number: "12" gives 12, while "" and "12x" give nullopt. The
  // range test matters where long is wider than 32 bits.
  if (end == value->c_str() || *end != '\0' || n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(n);
}

std::vector<uint8_t> IntRecord(int32_t id, int32_t value) {
  const int32_t words[5] = {0, 4, 4, id, value};  // status, psize, vsize, parameter, value
  std::vector<uint8_t> out(sizeof(words));
  std::memcpy(out.data(), words, sizeof(words));
  return out;
}

Model& TheModel() {
  static Model* model = new Model;  // outlives every caller, also at exit
  return *model;
}

// Opens and closes the file on each call, so the line is written out when the call returns. If the
// file cannot be opened, the entry is still in the in-memory log.
void Mirror(const Entry& e) {
  std::string path = torvane::MapPath(kMirrorPath);
  std::string dir = path.substr(0, path.rfind('/'));
  std::ofstream out(path, std::ios::app);
  if (!out && torvane::MakeDirs(dir)) out.open(path, std::ios::app);  // the folder may not exist yet
  if (out) out << e.io << '\t' << (e.get ? "get" : "set") << '\t' << e.text << '\n';
}

// Standard base64 through OpenSSL; nullopt for text that is not.
std::optional<std::vector<uint8_t>> Decode(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as data, three bytes for each four characters. "AQ==" gives
  // n = 3 and pad = 2, which leaves the one real byte.
  size_t pad = (text.back() == '=') + (text.size() > 1 && text[text.size() - 2] == '=');
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string Encode(const std::vector<uint8_t>& bytes) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // appends: 20 bytes need 7 * 4 + 1 = 29. The resize below drops the NUL again.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The parameter id of a record: its first parameter word (psize >= 4).
std::optional<int32_t> ParamId(const std::vector<uint8_t>& record) {
  // 12 header bytes and one 4-byte parameter word are the least a usable record has. psize is at
  // offset 4 and the parameter starts at offset 12.
  if (record.size() < 16) return std::nullopt;
  uint32_t psize;
  std::memcpy(&psize, record.data() + 4, 4);
  if (psize < 4) return std::nullopt;
  int32_t id;
  std::memcpy(&id, record.data() + 12, 4);
  return id;
}

bool IsVendorKey(const std::string& key) { return key.rfind("effect_", 0) == 0; }

}  // namespace

void setParameters(int io, const std::string& text) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mu);
  m.entries.push_back({io, false, text});
  Mirror(m.entries.back());
  // The first '=' splits, so base64 padding at the end stays part of the value. Text without '='
  // has been logged by now and has no further effect.
  size_t eq = text.find('=');
  if (eq == std::string::npos) return;
  std::string key = text.substr(0, eq), value = text.substr(eq + 1);
  static const std::string kSetup = "_setup";
  // "effect_virtualx_setup=on" is stored as setup "effect_virtualx" with the value "on", and it
  // also loads the INI number. If the property holds no number, an earlier one stays.
  if (key.size() > kSetup.size() && key.compare(key.size() - kSetup.size(), kSetup.size(), kSetup) == 0) {
    m.setups[key.substr(0, key.size() - kSetup.size())] = value;
    if (key.compare(0, key.size() - kSetup.size(), kVirtualxKey) == 0 && value == "on") {
      if (std::optional<int32_t> ini = ReadVxIni()) m.vxIni = ini;
    }
    // Setup keys may start with "effect_" too; without this return their value would be decoded as
    // a record.
    return;
  }
  if (!IsVendorKey(key)) return;
  std::optional<std::vector<uint8_t>> record = Decode(value);
  std::optional<int32_t> id = record ? ParamId(*record) : std::nullopt;
  if (!id) {
    ALOGW("%s: not a parameter record", key.c_str());
    return;
  }
  m.records[{key, *id}] = std::move(*record);
}

std::string getParameters(int io, const std::string& text) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mu);
  m.entries.push_back({io, true, text});
  Mirror(m.entries.back());
  size_t eq = text.find('=');
  // Without '=' eq is npos, and substr then takes the whole text as the key.
  std::string key = text.substr(0, eq);
  // A one-shot reply for this key goes before one for any key.
  for (const std::string& k : {key, std::string()}) {
    auto it = m.nextReplies.find(k);
    if (it != m.nextReplies.end()) {
      std::string reply = std::move(it->second);
      m.nextReplies.erase(it);
      return reply;
    }
  }
  // A reply scripted for this very handle goes before the one for all handles (-1).
  for (int handle : {io, -1}) {
    auto it = m.replies.find({handle, key});
    if (it != m.replies.end()) return it->second;
  }
  if (eq == std::string::npos || !IsVendorKey(key)) return "";
  std::optional<std::vector<uint8_t>> request = Decode(text.substr(eq + 1));
  std::optional<int32_t> id = request ? ParamId(*request) : std::nullopt;
  if (!id) return "";
  // Checked before the stored records, so once the INI is loaded a set of parameter 99 does not
  // change what a get answers.
  if (key == kVirtualxKey && *id == kVxIniParam && m.vxIni) return Encode(IntRecord(kVxIniParam, *m.vxIni));
  auto it = m.records.find({key, *id});
  return it == m.records.end() ? "" : Encode(it->second);
}

void reset() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mu);
  m.entries.clear();
  m.records.clear();
  m.setups.clear();
  m.nextReplies.clear();
  m.replies.clear();
  m.vxIni.reset();
  // Opening with trunc empties the mirror file, so it starts over together with the log.
  std::ofstream(torvane::MapPath(kMirrorPath), std::ios::trunc);
}

std::vector<Entry> log() {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mu);
  return m.entries;
}

void scriptNextReply(const std::string& key, const std::string& reply) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mu);
  m.nextReplies[key] = reply;
}

void scriptReply(const std::string& key, const std::string& reply, int io) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mu);
  m.replies[{io, key}] = reply;
}

std::optional<std::vector<uint8_t>> record(const std::string& key, int32_t paramId) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.records.find({key, paramId});
  if (it == m.records.end()) return std::nullopt;
  return it->second;
}

std::string setup(const std::string& key) {
  Model& m = TheModel();
  std::lock_guard<std::mutex> lock(m.mu);
  auto it = m.setups.find(key);
  return it == m.setups.end() ? "" : it->second;
}

}  // namespace torvane::audio::hal
