// Every IKavriSound method called through the proxy from an application's
// domain, one row a case: the answer, and everything the call leaves behind
// (HAL texts, audio system calls, sysfs writes, patches, effects made or
// released, effect records, the settings rows that changed). The second
// method table (oracle/kavrisound_methods.txt) names the method of each code
// that travels and the type of its answer; the rows run in one servant, in
// order, so that each starts from what the rows before it left.
#include <android/binder_parcel.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>

#include "HelvatrixClient.h"
#include "effect_test_env.h"
#include "service_test_env.h"

namespace {

using namespace effecttest;
using namespace servicetest;
using AidlDrcInfo = aidl::vendor::torvane::hardware::kavrisound::TvnAudioDrcInfo;
using AidlPeqInfo = aidl::vendor::torvane::hardware::kavrisound::TvnAudioPeqInfo;
using Bytes = std::vector<int8_t>;

// ---- Answers as text ----------------------------------------------------------------

std::string Text(int32_t v) { return std::to_string(v); }
// Needs its own overload: a bool would otherwise promote to int32_t and print as 1 or 0, which
// AnswerHasType refuses for the "boolean" type.
std::string Text(bool v) { return v ? "true" : "false"; }
// The quotes are what AnswerHasType looks for in a "String" answer, and they keep a string made of
// digits apart from an int.
std::string Text(const std::string& v) { return "\"" + v + "\""; }
// The comma goes in front of each element but the first, so {1, 2} prints as "[1,2]" and an empty
// vector as "[]".
std::string Text(const std::vector<int32_t>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out + "]";
}
// The cast to uint8_t comes before the promotion to int; without it a byte of -1 would be
// formatted as ffffffff and cut off by the four-character buffer, instead of giving " ff". A value
// of 30 in four little-endian bytes reads "bytes 1e 00 00 00".
std::string Text(const Bytes& v) {
  std::string out = "bytes";
  char b[4];
  for (int8_t x : v) {
    snprintf(b, sizeof b, " %02x", static_cast<uint8_t>(x));
    out += b;
  }
  return out;
}
// %g prints six significant digits and drops trailing zeros, so the float 0.707f compares as
// "0.707" and 3.5f as "3.5" without rounding noise. A default-made struct prints "peq 0 0 0 0 0",
// which is what a row expects for a band without data.
std::string Text(const AidlPeqInfo& p) {
  char b[96];
  snprintf(b, sizeof b, "peq %d %d %d %g %g", p.band, p.type, p.freq, p.gain, p.qValue);
  return b;
}
std::string Text(const AidlDrcInfo& d) {
  char b[64];
  snprintf(b, sizeof b, "drc %g %d %d", d.threshold, d.attackTime, d.decayRate);
  return b;
}

// The answer's form that the second table's result type gives.
bool AnswerHasType(const std::string& answer, const std::string& type) {
  // The type names come from the second method table. The check looks at the form of the answer
  // and not its value, so a row whose expected text was typed in the wrong form fails even when
  // the answer equals it.
  if (type == "boolean") return answer == "true" || answer == "false";
  // The blank after "int" keeps "int[]" out of this branch. The answer must be non-empty and made
  // of digits and minus signs, as "-1" and "260" are.
  if (type.rfind("int ", 0) == 0)
    return !answer.empty() && answer.find_first_not_of("-0123456789") == std::string::npos;
  if (type == "int[]") return answer.rfind("[", 0) == 0;
  if (type == "byte[]") return answer.rfind("bytes", 0) == 0;
  if (type == "String") return answer.rfind("\"", 0) == 0;
  if (type == "TvnAudioPeqInfo") return answer.rfind("peq ", 0) == 0;
  if (type == "TvnAudioDrcInfo") return answer.rfind("drc ", 0) == 0;
  // A type name not handled above fails the row, so a new result type in the table has to be added
  // here, with a Text overload to match, before its method can pass.
  return false;
}

using Call = std::function<std::string(IKavriSound&)>;

// A call of `method` with `args`; its out-parameter, as text, is the answer.
template <typename... P, typename... A>
Call Invoke(ndk::ScopedAStatus (IKavriSound::*method)(P...), A... args) {
  // Captures by copy: the rows are built first and called much later, when the argument
  // expressions in the table are long gone. The last parameter of the method is its out-pointer;
  // stripping the pointer gives the type to declare, and that type then picks the Text overload. A
  // method whose answer type has no overload does not compile.
  return [=](IKavriSound& s) {
    using OutPtr = std::tuple_element_t<sizeof...(P) - 1, std::tuple<P...>>;
    // Value-initialised, so a call that leaves its out-parameter alone yields a defined text (0,
    // false or empty) and not whatever was on the stack.
    std::remove_pointer_t<OutPtr> out{};
    ndk::ScopedAStatus status = (s.*method)(args..., &out);
    // EXPECT and not ASSERT, because this lambda returns a string and gtest's ASSERT macros need a
    // void function. The row then goes on to compare the value-initialised or partly filled
    // answer.
    EXPECT_TRUE(status.isOk()) << status.getDescription();
    return Text(out);
  };
}

// ---- What a call leaves -------------------------------------------------------------
//
// One line a thing, by kind, in this order:
//   "hal TEXT"                   a text the HAL received (writes; reads are not listed)
//   "sys CALL"                   an audio system call the model records
//   "sysfs NODE VALUE"           a system-control sysfs write
//   "patch create|release STATUS"
//   "effect made|released NAME"  an effect of slot NAME in the audio server
//   "fx NAME param=.. value=.."  a record to a simple effect (HPEQ, balance, ...)
//   "fx dap|dpe|vx ..."          a record to DAP, DPE or Virtual:X, as
//                                oracle/effect_meaning.py reads it
//   "db M.KEY=V" / "db E.KEY=V"  a row of the manager / effect settings that
//                                changed (V: int, or double for 8 bytes)
// After the call a row may also check "prop NAME=VALUE" and "env NAME=VALUE"
// (a property, a boot-environment variable).
constexpr const char* kKinds[] = {"hal ", "sys ", "sysfs ", "patch ", "effect ", "fx ", "db "};

// Compares prefixes with their trailing blank, so "sysfs /sys/... 1" does not match "sys "
// although both begin with the same letters. The position in kKinds is the kind's number, which
// RunRows uses to walk both lists side by side.
size_t KindOf(const std::string& line) {
  for (size_t k = 0; k < std::size(kKinds); ++k)
    if (line.rfind(kKinds[k], 0) == 0) return k;
  // A mistyped prefix in a row would otherwise fall out of the comparison unnoticed: the number
  // returned below is one past the last kind, and the loop in RunRows does not reach it.
  ADD_FAILURE() << "no kind: " << line;
  return std::size(kKinds);
}

// Keeps the order inside the kind. As RunRows compares kind by kind, the order between, say, a HAL
// text and a system call is not checked, while two HAL texts in the wrong order fail the row.
std::vector<std::string> ByKind(const std::vector<std::string>& lines, size_t kind) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (KindOf(l) == kind) out.push_back(l);
  return out;
}

// One greedy pass is enough, since taking the earliest match leaves the longest rest to search.
// Wanting {a, c} in {a, b, c} moves `at` to 2 and succeeds; wanting {c, a} there stops at 1 and
// fails. An empty want succeeds, so a partial row says nothing about kinds it does not list.
bool IsSubsequence(const std::vector<std::string>& want, const std::vector<std::string>& have) {
  size_t at = 0;
  for (const std::string& h : have)
    if (at < want.size() && h == want[at]) ++at;
  return at == want.size();
}

// Looks for the slot's asked UUID in both fields of an effect, because that UUID is an
// implementation's for the slots that name one and a type's for the others.
std::string SlotNameOf(const effect_uuid_t& type, const effect_uuid_t& impl) {
  for (const SlotId& s : kSlots) {
    // The loop runs over the array by reference, so the address difference is the slot's index,
    // which AskedUuid needs.
    effect_uuid_t u = Set::Uuid(AskedUuid(static_cast<int>(&s - kSlots)));
    if (memcmp(&u, &type, sizeof u) == 0 || memcmp(&u, &impl, sizeof u) == 0) return s.name;
  }
  // DAP has a second type UUID outside the slot table, which Set also allows in the server; an
  // effect of that type counts as the same slot.
  effect_uuid_t dap132 = Set::Uuid(kDap132Type);
  if (memcmp(&dap132, &type, sizeof type) == 0) return "DAP";
  // An effect that fits no slot still shows up, as "effect made ?", and fails a row that does not
  // list it instead of vanishing.
  return "?";
}

// Watches everything a call can leave. The oracles run only when their
// files changed: the effect log's size, the database's change counter.
class Observer {
 public:
  // The leaves of one Take, grouped by source in the order of kKinds; within a source they stand
  // in log order, or sorted by id or key where Take compares two snapshots.
  struct Seen {
    std::vector<std::string> leaves;
    std::vector<transaction_code_t> codes;  // the codes that reached the servant
  };

  // Turns on the transaction log first, so that the codes of later calls are recorded. The Take
  // that follows throws its result away: it moves the cursors past what start-up left and stores
  // the first snapshots of effects and rows, against which the first real Take is compared.
  Observer(const Set& set, AIBinder* servant) : set_(set), servant_(servant) {
    torvane::binder::EnableTransactionLog(servant_);
    Take();
  }

  // What was left since the last Take.
  Seen Take() {
    Seen seen;
    std::vector<std::string>& out = seen.leaves;
    // The log is fetched whole and `hal_` counts its entries, reads included. Counting just the
    // writes would shift the index as soon as the service read a parameter.
    std::vector<hal::Entry> halLog = hal::log();
    for (size_t i = hal_; i < halLog.size(); ++i)
      if (!halLog[i].get) out.push_back("hal " + halLog[i].text);
    hal_ = halLog.size();
    std::vector<server::SystemCall> sys = server::systemCalls();
    for (size_t i = sys_; i < sys.size(); ++i) out.push_back("sys " + sys[i].text);
    sys_ = sys.size();
    // This source is drained and not tracked by a cursor, so the clear below must stay next to the
    // loop; without it the same writes would be reported again for the next row.
    for (const auto& w : helvatrix::sysfsWrites()) out.push_back("sysfs " + w.path + " " + w.value);
    helvatrix::clearSysfsWrites();
    std::vector<server::PatchCall> patches = server::patchCalls();
    // Failed calls are listed with their status too, which lets a row expect a creation that the
    // server refused.
    for (size_t i = patch_; i < patches.size(); ++i)
      out.push_back(std::string("patch ") +
                    (patches[i].what == server::PatchCall::kCreate ? "create " : "release ") +
                    std::to_string(patches[i].status));
    patch_ = patches.size();
    // Effects are found by comparing two snapshots of the living ones by id. Made effects come
    // before released ones, whatever the real order was, and an effect both made and released
    // between two Takes leaves no line.
    std::map<int32_t, std::string> alive = AliveEffects();
    for (const auto& [id, name] : alive)
      if (!alive_.count(id)) out.push_back("effect made " + name);
    for (const auto& [id, name] : alive_)
      if (!alive.count(id)) out.push_back("effect released " + name);
    // Becomes the base of the next comparison; kept from an older call, it would report the same
    // change again.
    alive_ = alive;
    std::string effectLog = set_.root().Map(server::kEffectLogPath);
    // file_size throws for a missing file; Set writes the log empty in its constructor, so it
    // exists before an Observer is made.
    uintmax_t effectLogSize = std::filesystem::file_size(effectLog);
    // A changed size stands for new records, which spares two runs of the Python scripts for a row
    // that sends nothing to an effect.
    if (effectLogSize != effectLogSize_) {
      effectLogSize_ = effectLogSize;
      std::vector<std::string> records = set_.records();
      // `records_` and `meanings_` index the lists that Set returns, and those begin at Set's own
      // mark. Calling clearRecords while an Observer lives would shorten the lists and make these
      // cursors skip new records.
      for (size_t i = records_; i < records.size(); ++i) {
        const std::string& line = records[i];
        // HPEQ, balance, treble and bass, virtual surround and the PEQ slot are printed as raw
        // parameter and value. Slots 4, 6 and 7 (DPE, DAP and Virtual:X) are left out because
        // their records arrive decoded through meanings() below; listing them here as well would
        // report them twice.
        for (int slot : {0, 1, 2, 3, 5})
          if (line.rfind(std::string(AskedUuid(slot)) + " ", 0) == 0)
            out.push_back(std::string("fx ") + kSlots[slot].name + " " + line.substr(line.find("param=")));
      }
      records_ = records.size();
      std::vector<std::string> meanings = set_.meanings();
      // Appended after the simple effects' records, so a row that touches both kinds lists the
      // HPEQ lines first and then the dap, dpe or vx ones, even if the service sent them
      // interleaved. The sound mode rows show this order.
      for (size_t i = meanings_; i < meanings.size(); ++i) out.push_back("fx " + meanings[i]);
      meanings_ = meanings.size();
    }
    // Reading a few header bytes is cheap compared with starting the sqlite3 tool, so the rows are
    // dumped again after a commit and not for each call.
    uint32_t counter = ChangeCounter();
    if (counter != counter_) {
      counter_ = counter;
      std::map<std::string, std::string> rows = Rows();
      // The map is sorted, so changed rows come out by key: a row must list spk_drc_decay_rate
      // before spk_drc_threshold before spk_drc_time, and "E." keys before "M." ones, however the
      // service stored them.
      for (const auto& [key, value] : rows) {
        auto was = db_.find(key);
        // A key stored again with the value it had leaves no line. That is why applying the delays
        // to all sources shows a single row, the one where 300 became 260.
        if (was == db_.end() || was->second != value) out.push_back("db " + key + "=" + value);
      }
      // A deleted row gets a line of its own; without this loop a removal would pass unseen, as
      // the loop above visits just the keys that still exist.
      for (const auto& [key, value] : db_)
        if (!rows.count(key)) out.push_back("db " + key + " gone");
      db_ = rows;
    }
    // The codes are collected apart from the leaves, because RunRows compares them with the method
    // table and not with the row's list.
    auto log = torvane::binder::TransactionLog(servant_);
    for (size_t i = tx_; i < log.size(); ++i) seen.codes.push_back(log[i].code);
    tx_ = log.size();
    return seen;
  }

 private:
  // The server model keeps released effects in its list with `alive` off, so they are filtered
  // here; otherwise Take could not tell a release.
  static std::map<int32_t, std::string> AliveEffects() {
    std::map<int32_t, std::string> out;
    for (const auto& e : server::effects())
      if (e.alive) out[e.id] = SlotNameOf(e.type, e.uuid);
    return out;
  }

  // The database header's file change counter: every commit moves it on.
  uint32_t ChangeCounter() const {
    // Reads the first 28 bytes of the SQLite header; the counter is the big-endian number at
    // offset 24. Bytes 00 00 01 02 there give 258.
    std::ifstream db(set_.root().Map(KavriSoundDb::kDbPath), std::ios::binary);
    unsigned char b[28] = {};
    db.read(reinterpret_cast<char*>(b), sizeof b);
    // Fails if the file is missing or shorter than 28 bytes, in which case the zeroed buffer makes
    // the counter 0.
    EXPECT_TRUE(db.good());
    // The top byte is cast before its shift, since an int could not hold 0x80 << 24; the lower
    // three fit after promotion.
    return static_cast<uint32_t>(b[24]) << 24 | b[25] << 16 | b[26] << 8 | b[27];
  }

  // Both modules' rows, "M.key" / "E.key" without the common key prefix.
  std::map<std::string, std::string> Rows() const {
    // Asks both tables in one run of the tool, with a letter to tell them apart, because both
    // modules' keys end up in one map. hex() turns the stored blobs into text that survives the
    // pipe, whatever bytes they hold.
    auto [code, out] = torvane::testing::RunHostTool(
        SQLITE3, {set_.root().Map(KavriSoundDb::kDbPath),
                  "select 'M', db_key, hex(db_value) from QV_AUDIO_MANAGER union all "
                  "select 'E', db_key, hex(db_value) from QV_AUDIO_EFFECT;"});
    EXPECT_EQ(code, 0) << out;
    std::map<std::string, std::string> rows;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      // A line reads "M|db_key_qv_audio_config_output_device|08000000". Cutting at the first and
      // the last bar gives table, key and value; a line without two bars is no row and is skipped.
      size_t a = line.find('|'), b = line.rfind('|');
      if (a == std::string::npos || a == b) continue;
      std::string key = line.substr(a + 1, b - a - 1);
      // The line above ends up under "M.output_device". A key with neither prefix keeps its full
      // name.
      for (const char* prefix : {"db_key_qv_audio_config_", "db_key_qv_audio_effect_"})
        if (key.rfind(prefix, 0) == 0) key = key.substr(strlen(prefix));
      rows[line.substr(0, a) + "." + key] = Value(line.substr(b + 1));
    }
    return rows;
  }

  // A stored value: 4 bytes an int, 8 bytes a double (native order).
  static std::string Value(const std::string& hex) {
    // Two hex digits a byte: "1E000000" becomes 1e 00 00 00, which the 4-byte branch reads as 30
    // on a little-endian machine.
    std::vector<uint8_t> raw;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      raw.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    // The size alone decides the type, since the table stores none. memcpy reads the bytes without
    // asking for the alignment of an int.
    if (raw.size() == 4) {
      int32_t v;
      memcpy(&v, raw.data(), 4);
      return std::to_string(v);
    }
    if (raw.size() == 8) {
      double d;
      memcpy(&d, raw.data(), 8);
      char b[32];
      // Same %g form as in the answers, so a gain stored as a double shows as "3.5" in a row and
      // not with a tail of digits.
      snprintf(b, sizeof b, "%g", d);
      return b;
    }
    // Other sizes are shown raw behind an "x", so that such a row still takes part in the
    // comparison and is easy to spot in a failure.
    return "x" + hex;
  }

  // Held by reference, as the servant below is held by a plain pointer; both must outlive the
  // Observer. In RunRows they do, since the caller owns them.
  const Set& set_;
  AIBinder* servant_;
  // How many entries of each log earlier Takes have dealt with. They must be advanced even where
  // an entry gave no line, as with HAL reads.
  size_t hal_ = 0, sys_ = 0, patch_ = 0, records_ = 0, meanings_ = 0, tx_ = 0;
  uintmax_t effectLogSize_ = 0;
  // Last counter seen. While it equals the file's, the snapshot in `db_` is taken as current.
  uint32_t counter_ = 0;
  // Living effects at the last Take, by id, with the slot's name kept so that a release can still
  // be named.
  std::map<int32_t, std::string> alive_;
  // Rows at the last dump, by "M." or "E." key, already in printed form, so a change that prints
  // alike is not reported.
  std::map<std::string, std::string> db_;
};

// Filled by position in the tables below: the first four fields are given in each row, and the two
// with defaults are added where needed. A row that sets `partial` therefore has to write an empty
// `after` if it has no checks.
struct Row {
  const char* method;  // the second table's name of the code that must travel
  Call call;
  // Compared as the text that Text makes. The patch row uses "new handle" in place of a number it
  // cannot know beforehand.
  std::string answer;
  std::vector<std::string> leaves;  // everything the call leaves (see above), or with `partial` a part of it
  std::vector<std::string> after = {};  // "prop NAME=VALUE", "env NAME=VALUE"
  bool partial = false;                 // the leaves listed appear, in their order within each kind
};

// "sys setVolumeCurvePoint 3 I MB" for I = first, first + 1, ... and the given attenuations.
std::vector<std::string> CurvePoints(int first, const std::vector<int>& mb) {
  // CurvePoints(41, {-4142, -4684}) gives "sys setVolumeCurvePoint 3 41 -4142" and then the same
  // for point 42 with -4684.
  std::vector<std::string> out;
  for (size_t i = 0; i < mb.size(); ++i)
    out.push_back("sys setVolumeCurvePoint 3 " + std::to_string(first + static_cast<int>(i)) + " " +
                  std::to_string(mb[i]));
  return out;
}

// Lets the volume curve row mix single lines with generated runs. The parts keep their order,
// which matters because lines of one kind are compared in sequence.
std::vector<std::string> Join(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The lowest byte goes first, so Le(4) is 04 00 00 00. The value is made unsigned before shifting,
// so that a negative one gives its two's complement bytes.
std::vector<uint8_t> Le(int v) {
  uint32_t u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

// The INI defaults of the rows' set: DAP 2.4, Virtual:X 4, and values that a
// row changes away from.
std::map<std::string, int> RowDefaults() {
  const std::string e = "db_key_qv_audio_effect_";
  // UsableDefaults lays these over its own values, so a key named here wins. The bass enhancer's
  // cut-off is kept in two keys: 1 and 50 stand for 1 x 100 + 50 = 150, and when a row sets the
  // hundreds to 2 the record must carry 2 x 100 + 50 = 250. The boost of 300 and width of 4 let
  // that row prove that untouched fields are sent along.
  return UsableDefaults({
      {"ini_key_qv_audio_effect_dap_version", 1},
      {"ini_key_qv_audio_effect_virtualx_version", 4},
      {e + "dpe_enabled", 1},
      {e + "dpe_post_eq_band0", 1},
      {e + "dpe_post_eq_band0_gain", -3},
      {e + "dap_2_4_bass_enhancer_enable", 1},
      {e + "dap_2_4_bass_enhancer_boost", 300},
      {e + "dap_2_4_bass_enhancer_cutoffX100", 1},
      {e + "dap_2_4_bass_enhancer_cutoffX1", 50},
      {e + "dap_2_4_bass_enhancer_width", 4},
      {e + "virtualx_mode", 1},
      {e + "virtualx_truvolume_hd_enabled", 0},
      {e + "virtualx_dialog_clarity_mode", 1},
      {e + "virtualx_virtual_surround", 0},
  });
}

// Runs the rows in order, each called from `app`; answers the codes that travelled.
std::set<int> RunRows(const Set& set, const Running& svc, const Domain& app, IKavriSound& service,
                      const std::vector<Row>& rows) {
  // Rows name their method, and this index turns the name into the code and result type to check.
  // The size check below also catches a name listed twice, since the second entry would replace
  // the first and leave fewer than 121.
  std::map<std::string, MethodRow> byName;
  for (const MethodRow& m : Methods()) byName[m.name] = m;
  EXPECT_EQ(byName.size(), 121u);
  // Collects the codes of the rows that found their method, so the caller can ask whether a method
  // has been left without a row.
  std::set<int> covered;
  HelvatrixClient* system = HelvatrixClient::getInstance();
  // Made before the first row runs, so the traces of starting and connecting fall into its
  // baseline and are charged to no row.
  Observer observer(set, svc.servant->asBinder().get());
  ScopedDomain in(app);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // Many rows call the same method, so the index is part of the trace; it counts from 0 in the
    // table.
    SCOPED_TRACE(testing::Message() << "row " << i << " " << row.method);
    auto m = byName.find(row.method);
    if (m == byName.end()) {
      ADD_FAILURE() << "not in the second table";
      // Skips the call itself, so later rows that build on this one's state may fail as well; look
      // at the first failure.
      continue;
    }
    // What the server's callback thread still had to do belongs to no row.
    EXPECT_TRUE(server::waitCallbacksIdle(torvane::testing::Scaled(10s)));
    // The result is dropped on purpose: it marks the start of this row. It has to come after the
    // wait, or late work of the callback thread would appear among the row's leaves.
    observer.Take();
    // The call has returned before the second Take looks, so what it did by then is found; an
    // unexpected trace fails the row just as a missing one does, unless the row is partial.
    std::string answer = row.call(service);
    EXPECT_EQ(answer, row.answer);
    // The patch row's lambda answers with a fixed text and has checked the handle itself, so the
    // form check makes an exception for it.
    EXPECT_TRUE(row.answer == "new handle" || AnswerHasType(answer, m->second.result)) << m->second.result;
    Observer::Seen seen = observer.Take();
    // Exactly one transaction, with the second table's code of the method.
    EXPECT_EQ(seen.codes, std::vector<transaction_code_t>{static_cast<transaction_code_t>(m->second.code)});
    // Taken from the table and not from the log; the comparison just above ties the two together.
    covered.insert(m->second.code);
    const std::vector<std::string>& leaves = seen.leaves;
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      // ByKind also runs KindOf over both lists for each kind, so an unknown prefix on either side
      // is reported at this point.
      std::vector<std::string> want = ByKind(row.leaves, k), have = ByKind(leaves, k);
      if (row.partial)
        EXPECT_TRUE(IsSubsequence(want, have)) << testing::PrintToString(have);
      else
        EXPECT_EQ(have, want);
    }
    for (const std::string& check : row.after) {
      // The first '=' ends the name, so a value may contain more of them. In "env
      // ubootenv.var.ffv_wake=on" the blank is at 3 and the '=' at 25, so the name is the 21
      // characters from position 4 and the value is "on".
      size_t eq = check.find('=');
      std::string name = check.substr(check.find(' ') + 1, eq - check.find(' ') - 1);
      // "env " asks the boot environment and any other prefix the properties; an unset name gives
      // the empty default and so fails a check that expects a value.
      std::string value = check.rfind("env ", 0) == 0 ? system->getBootEnv(name.c_str(), "")
                                                      : system->getPropertyString(name.c_str(), "");
      EXPECT_EQ(value, check.substr(eq + 1)) << check;
    }
  }
  return covered;
}

// The HPEQ effect's default bands (6 modes x 5 bands): mode m band b = 10 m + b + 1.
void ScriptHpeqDefaults() {
  // Laid out mode after mode, five bytes each, 30 in total. Mode 1 is 11 to 15, seen in the rows
  // as 0b0c0d0e0f, and mode 4 is 41 to 45, seen as 292a2b2c2d; the records are nine bytes long,
  // hence the four zero bytes behind them. As no two bands share a value, a record built from the
  // wrong mode or band shows at once.
  std::vector<uint8_t> bands;
  for (int m = 0; m < 6; ++m)
    for (int b = 0; b < 5; ++b) bands.push_back(static_cast<uint8_t>(10 * m + b + 1));
  // Scripts the effect's reply to parameter 4. Both cases do this after making Set, whose
  // constructor resets the server model, and before the service starts.
  server::scriptParameter(Set::Uuid(kSlots[0].type), Le(4), bands);
}

// Set writes this ahead of the effect section of the same INI, so it brings its own header.
// Several values are chosen to be changed by a row: the delay of 300 lies above the limit of 260
// and is rewritten by the apply-to-all row, the microphone gain of 5 becomes 0, and the enabled
// speaker is switched off and comes back with the final reset.
constexpr const char* kManagerIni =
    "[QV_AUDIO_MANAGER]\n"
    "ini_key_qv_audio_manager_coexist_spdif_other=0\n"
    "db_key_qv_audio_config_sound_speaker_output_enable=1\n"
    "db_key_qv_audio_config_dolby_audio_drc_level=100\n"
    "db_key_qv_audio_config_audio_output_spdif_delay_atv=300\n"
    "db_key_qv_audio_config_usb_mic_gain=5\n";

}  // namespace

// Walks through the interface in one long sequence with a single service. A row's expectation
// depends on the rows before it: the wired headphone rows rely on the speaker's DRC values stored
// earlier, and the DAP rows at the end need the sound bar switched off just before. Insert or move
// a row only after following the state it reads and leaves.
SERVICE_TEST(KavriSoundMethodRows, EveryMethodThroughTheProxy) {
  // Some HAL replies differ from what the rows store, to show which side wins. For EQ band 3 the
  // HAL says type 2, 900 Hz, gain 1 and Q 0.5, while the row expects the stored 1, 1000, 3.5 and
  // 0.707. The DTS:X DRC reply is 0, yet the getter must answer true from the stored value. The
  // reply "a=b" makes sure that just the first '=' separates key from value.
  Set set(RowDefaults(),
          FullConfig({{"dts_x_enable", "1"},
                      {"dtsx_spk_drc", "0"},
                      {"aq_tuning_soc_drc_value", "-20.5,30,40"},
                      {"aq_tuning_peq_3", "3,2,900,1,0.5"},
                      {"tvn_probe", "abc"},
                      {"tvn_pair", "a=b"}}),
          kManagerIni);
  // Gives the HPEQ bands known values, on which the byte strings in the sound mode rows rest.
  ScriptHpeqDefaults();
  // A source and a sink with the address that patch creation looks for.
  std::vector<audio_port_v7> ports = server::ports();
  // setPorts takes the complete list, so the two ports are added to a copy of the present one.
  // Both carry the address "119", and their device types are the ones the patch rows ask for.
  ports.push_back(server::devicePort(90, AUDIO_DEVICE_IN_HDMI, "hdmi-119", "119"));
  ports.push_back(server::devicePort(91, AUDIO_DEVICE_OUT_SPEAKER, "speaker-119", "119"));
  server::setPorts(ports);

  // Declared after the set, so it is destroyed before it: the service is gone by the time the
  // temporary root with its database disappears.
  Running svc;
  Domain app("app", 10057, 4242);
  std::shared_ptr<IKavriSound> service = Connect(app);
  // ASSERT, since the rows receive a reference made from this pointer.
  ASSERT_NE(service, nullptr);
  // Held by the test for its whole length, so the registered callback object stays alive through
  // the rows; the first row captures it by reference.
  std::shared_ptr<Client> client = MakeClient(app);
  // Carries the handle from the row that creates a patch to the one that releases it. Both lambdas
  // capture it by reference, so it has to be declared ahead of the table, and the -1 would reach
  // the release call if the creation row were taken out.
  int32_t patchHandle = -1;

  // clang-format off
  const std::vector<Row> rows = {
      // 1: registration; the client map is the client table's.
      {"registerClient", [&](IKavriSound& s) { int32_t r = -7; EXPECT_TRUE(s.registerClient(client, &r).isOk()); return Text(r); },
       "0", {}},
      {"registerClient", Invoke(&IKavriSound::registerClient, std::shared_ptr<servicetest::Client>()), "0", {}},
      {"AudioManager_AudioMenuReset", Invoke(&IKavriSound::AudioManager_AudioMenuReset), "0", {}},
      // 4: decoder commands, the demux id folded into the values above bit 25.
      {"AudioManager_setAudioCmdParam", Invoke(&IKavriSound::AudioManager_setAudioCmdParam, 1, 3, 257, -1), "0",
       {"hal hal_param_dtv_audio_fmt=3", "hal hal_param_dtv_audio_id=257", "hal hal_param_dtv_patch_cmd=1"}},
      {"AudioManager_setAudioCmdParam", Invoke(&IKavriSound::AudioManager_setAudioCmdParam, 1, 3, 257, 2), "0",
       {"hal hal_param_dtv_audio_fmt=67108867", "hal hal_param_dtv_audio_id=67109121",
        "hal hal_param_dtv_patch_cmd=67108865"}},
      {"AudioManager_setAudioCmdParam", Invoke(&IKavriSound::AudioManager_setAudioCmdParam, 31, 1, 0, -1), "0",
       {"hal picture_mode=PQ_MODE_GAME"}},
      {"AudioManager_setAudioCmdParam", Invoke(&IKavriSound::AudioManager_setAudioCmdParam, 11, 1, 0, -1), "0", {}},
      // 5, 6: the output selection.
      {"AudioManager_setOutputDevices", Invoke(&IKavriSound::AudioManager_setOutputDevices, std::vector<int32_t>{3}), "-1", {}},
      {"AudioManager_setOutputDevices", Invoke(&IKavriSound::AudioManager_setOutputDevices, std::vector<int32_t>{}), "-1", {}},
      {"AudioManager_setOutputDevices", Invoke(&IKavriSound::AudioManager_setOutputDevices, std::vector<int32_t>{1, 2}), "-1", {}},
      {"AudioManager_setOutputDevices", Invoke(&IKavriSound::AudioManager_setOutputDevices, std::vector<int32_t>{8}), "0",
       {"sys setForceUse 1 8", "db M.output_device=8"}, {"prop persist.vendor.media.audio.forceuse=8"}},
      // 75, 76 before 6: the speaker's SoC DRC values, which 6 re-applies.
      {"AudioManager_setSocDrcInfo", Invoke(&IKavriSound::AudioManager_setSocDrcInfo, 0.5f, 10, 10), "-1", {}},
      {"AudioManager_setSocDrcInfo", Invoke(&IKavriSound::AudioManager_setSocDrcInfo, -20.0f, 251, 10), "-1", {}},
      {"AudioManager_setSocDrcInfo", Invoke(&IKavriSound::AudioManager_setSocDrcInfo, -20.0f, 10, 251), "-1", {}},
      {"AudioManager_setSocDrcInfo", Invoke(&IKavriSound::AudioManager_setSocDrcInfo, -20.5f, 30, 40), "0",
       {"hal aq_tuning=soc_drc -t -20.5 -a 30 -d 40", "db M.spk_drc_decay_rate=40", "db M.spk_drc_threshold=-20.5",
        "db M.spk_drc_time=30"}},
      {"AudioManager_getSocDrcInfo", Invoke(&IKavriSound::AudioManager_getSocDrcInfo), "drc -20.5 30 40", {}},
      {"AudioManager_getOutputDevices", Invoke(&IKavriSound::AudioManager_getOutputDevices), "[1]",
       {"hal aq_tuning=soc_drc -t -20.5 -a 30 -d 40", "hal aq_tuning=soc_drc -enable 0"}},
      // Music routed to a wired headphone: its SoC DRC keys ("hp") are applied and written from then on.
      {"AudioManager_getOutputDevices",
       [](IKavriSound& s) {
         // The routing changes inside the row, between the two Takes, so what the service does
         // about it counts as this row's. The headphone has no DRC values stored yet, hence the
         // zeros in the expected text.
         server::setRouting(AUDIO_USAGE_MEDIA, {android::AudioDeviceTypeAddr(AUDIO_DEVICE_OUT_WIRED_HEADPHONE, "")});
         return Invoke(&IKavriSound::AudioManager_getOutputDevices)(s);
       },
       "[2]", {"hal aq_tuning=soc_drc -t 0 -a 0 -d 0", "hal aq_tuning=soc_drc -enable 0"}},
      {"AudioManager_setSocDrcInfo", Invoke(&IKavriSound::AudioManager_setSocDrcInfo, -10.0f, 5, 6), "0",
       {"hal aq_tuning=soc_drc -t -10 -a 5 -d 6", "db M.hp_drc_decay_rate=6", "db M.hp_drc_threshold=-10",
        "db M.hp_drc_time=5"}},
      {"AudioManager_getSocDrcInfo", Invoke(&IKavriSound::AudioManager_getSocDrcInfo), "drc -10 5 6", {}},
      {"AudioManager_getOutputDevices",
       [](IKavriSound& s) {
         // Back on the speaker, the call must apply -20.5, 30 and 40 again, which shows that the
         // values set for the headphone in between went to keys of their own.
         server::setRouting(AUDIO_USAGE_MEDIA, {android::AudioDeviceTypeAddr(AUDIO_DEVICE_OUT_SPEAKER, "")});
         return Invoke(&IKavriSound::AudioManager_getOutputDevices)(s);
       },
       "[1]", {"hal aq_tuning=soc_drc -t -20.5 -a 30 -d 40", "hal aq_tuning=soc_drc -enable 0"}},
      {"AudioManager_isDrcEnabled", Invoke(&IKavriSound::AudioManager_isDrcEnabled), "false", {}},
      {"AudioManager_setDrcEnable", Invoke(&IKavriSound::AudioManager_setDrcEnable, true), "0",
       {"hal aq_tuning=soc_drc -enable 1", "db M.spk_drc_enable=1"}},
      {"AudioManager_isDrcEnabled", Invoke(&IKavriSound::AudioManager_isDrcEnabled), "true", {}},
      // 7, 8: SPDIF with another output; SPDIF selected (8, above) moves to automatic routing.
      {"AudioManager_setCoexistSpdifOtherEnabled", Invoke(&IKavriSound::AudioManager_setCoexistSpdifOtherEnabled, true), "0",
       {"hal hal_param_spdif_coexist_other=1", "sys setDeviceConnectionState 0 524288 ", "sys setForceUse 1 0",
        "db M.output_device=0"},
       {"prop persist.vendor.media.audio.spdif.coexist=1", "prop persist.vendor.media.audio.forceuse=0"}},
      {"AudioManager_isCoexistSpdifOtherEnabled", Invoke(&IKavriSound::AudioManager_isCoexistSpdifOtherEnabled), "true", {}},
      // 9, 10: the sound bar, muted for its second; the DAP slot is there already (0 | 0).
      {"AudioManager_setSoundBarModeEnabled", Invoke(&IKavriSound::AudioManager_setSoundBarModeEnabled, true), "0",
       {"hal hal_param_soundbar_mode=1", "sys setMasterMute 1", "sys setMasterMute 0",
        "sysfs /sys/class/qvhdmitx/qvhdmitx0/soundbar_en 1", "db M.audio_soundbar_mode_enable=1"},
       {"prop persist.vendor.media.audio.soundbar.mode=1"}},
      {"AudioManager_isSoundBarModeEnabled", Invoke(&IKavriSound::AudioManager_isSoundBarModeEnabled), "true", {}},
      {"AudioManager_setSoundSpdifEnabled", Invoke(&IKavriSound::AudioManager_setSoundSpdifEnabled, true), "0",
       {"hal hal_param_spdif_output_enable=1", "db M.sound_spdif_output_enable=1"}},
      {"AudioManager_isSoundSpdifEnabled", Invoke(&IKavriSound::AudioManager_isSoundSpdifEnabled), "true", {}},
      {"AudioManager_setSpeakerEnabled", Invoke(&IKavriSound::AudioManager_setSpeakerEnabled, false), "0",
       {"hal cmd_aed_lr_ch_volume_mute=1", "db M.sound_speaker_output_enable=0"}},
      {"AudioManager_isSpeakerEnabled", Invoke(&IKavriSound::AudioManager_isSpeakerEnabled), "false", {}},
      // 15..21: delays, clamped into 0..260; only the current source's (4, media) reach the HAL.
      {"AudioManager_setOutputDeviceDelay", Invoke(&IKavriSound::AudioManager_setOutputDeviceDelay, 4, 2, 300), "0",
       {"hal hal_param_out_dev_delay_time_ms=131332", "db M.audio_output_headphone_delay_media=260"}},
      {"AudioManager_setOutputDeviceDelay", Invoke(&IKavriSound::AudioManager_setOutputDeviceDelay, 1, 0, 77), "0",
       {"db M.audio_output_speaker_delay_dtv=77"}},
      {"AudioManager_setOutputDeviceDelay", Invoke(&IKavriSound::AudioManager_setOutputDeviceDelay, 1, 0, -5), "0",
       {"db M.audio_output_speaker_delay_dtv=0"}},
      {"AudioManager_setOutputDeviceDelay", Invoke(&IKavriSound::AudioManager_setOutputDeviceDelay, 5, 0, 10), "-1", {}},
      {"AudioManager_setOutputDeviceDelay", Invoke(&IKavriSound::AudioManager_setOutputDeviceDelay, 0, 3, 10), "-1", {}},
      {"AudioManager_getOutputDeviceDelay", Invoke(&IKavriSound::AudioManager_getOutputDeviceDelay, 4, 2), "260", {}},
      {"AudioManager_getOutputDeviceDelay", Invoke(&IKavriSound::AudioManager_getOutputDeviceDelay, 5, 0), "-1", {}},
      {"AudioManager_setAudioOutputAllDelay", Invoke(&IKavriSound::AudioManager_setAudioOutputAllDelay, 40), "0",
       {"hal hal_param_out_dev_delay_time_ms=196648", "db M.audio_output_all_delay=40"}},
      {"AudioManager_getAudioOutputAllDelay", Invoke(&IKavriSound::AudioManager_getAudioOutputAllDelay), "40", {}},
      {"AudioManager_setAudioOutputAllDelay", Invoke(&IKavriSound::AudioManager_setAudioOutputAllDelay, 300), "0",
       {"hal hal_param_out_dev_delay_time_ms=196868", "db M.audio_output_all_delay=260"}},
      // The INI's 300 ms for SPDIF on ATV is re-stored as 260.
      {"AudioManager_setAudioApplyToAll", Invoke(&IKavriSound::AudioManager_setAudioApplyToAll), "0",
       {"db M.audio_output_spdif_delay_atv=260"}},
      // 65, 66 and 19, 20: the prescale text carries all five sources (atv, dtv, hdmi, av, media).
      {"AudioManager_setAudioPrescale", Invoke(&IKavriSound::AudioManager_setAudioPrescale, 1, -25), "0",
       {"hal SOURCE_GAIN=0.000000 -2.500000 0.000000 0.000000 0.000000", "db M.audio_output_prescale_dtv=-25"}},
      {"AudioManager_setAudioPrescale", Invoke(&IKavriSound::AudioManager_setAudioPrescale, 5, 1), "-1", {}},
      {"AudioManager_getAudioPrescale", Invoke(&IKavriSound::AudioManager_getAudioPrescale, 1), "-25", {}},
      {"AudioManager_getAudioPrescale", Invoke(&IKavriSound::AudioManager_getAudioPrescale, 5), "0", {}},
      // A valid source becomes current, then its delays (speaker, SPDIF, headphone) and prescale are sent.
      {"AudioManager_setTvSourceType", Invoke(&IKavriSound::AudioManager_setTvSourceType, 2), "0",
       {"hal hal_param_out_dev_delay_time_ms=0", "hal hal_param_out_dev_delay_time_ms=65536",
        "hal hal_param_out_dev_delay_time_ms=131072", "hal SOURCE_GAIN=0.000000 -2.500000 0.000000 0.000000 0.000000"}},
      {"AudioManager_getTvSourceType", Invoke(&IKavriSound::AudioManager_getTvSourceType), "2", {}},
      {"AudioManager_setTvSourceType", Invoke(&IKavriSound::AudioManager_setTvSourceType, 4), "0",
       {"hal hal_param_out_dev_delay_time_ms=0", "hal hal_param_out_dev_delay_time_ms=65536",
        "hal hal_param_out_dev_delay_time_ms=131332", "hal SOURCE_GAIN=0.000000 -2.500000 0.000000 0.000000 0.000000"}},
      {"AudioManager_getTvSourceType", Invoke(&IKavriSound::AudioManager_getTvSourceType), "4", {}},
      {"AudioManager_setTvSourceType", Invoke(&IKavriSound::AudioManager_setTvSourceType, 5), "-1", {}},
      {"AudioManager_setDigitalAudioMode", Invoke(&IKavriSound::AudioManager_setDigitalAudioMode, 2, std::string("AC3,EAC3")), "0",
       {"hal hdmi_format=5", "db M.digital_audio_mode=2"}},
      {"AudioManager_setDigitalAudioMode", Invoke(&IKavriSound::AudioManager_setDigitalAudioMode, 3, std::string("")), "0",
       {"hal hdmi_format=6", "db M.digital_audio_mode=3"}},
      {"AudioManager_setDigitalAudioMode", Invoke(&IKavriSound::AudioManager_setDigitalAudioMode, 0, std::string("")), "0",
       {"hal hdmi_format=0", "db M.digital_audio_mode=0"}},
      {"AudioManager_setDigitalAudioMode", Invoke(&IKavriSound::AudioManager_setDigitalAudioMode, 1, std::string("")), "0",
       {"hal hdmi_format=5", "db M.digital_audio_mode=1"}},
      {"AudioManager_setDigitalAudioMode", Invoke(&IKavriSound::AudioManager_setDigitalAudioMode, 4, std::string("")), "-1", {}},
      {"AudioManager_getDigitalAudioMode", Invoke(&IKavriSound::AudioManager_getDigitalAudioMode), "1", {}},
      // 24..42: decoder post-processing.
      {"AudioManager_setForceDDPEnabled", Invoke(&IKavriSound::AudioManager_setForceDDPEnabled, true), "0",
       {"hal hal_param_force_ddp=1", "db M.force_ddp_switch=1"}},
      {"AudioManager_isForceDDPEnabled", Invoke(&IKavriSound::AudioManager_isForceDDPEnabled), "true", {}},
      {"AudioManager_setDolbyDrcMode", Invoke(&IKavriSound::AudioManager_setDolbyDrcMode, 1), "0",
       {"hal hal_param_enable_drc_rf_mode=0", "hal hal_param_drc_boost_value=100", "hal hal_param_drc_cut_value=100",
        "sysfs /sys/class/audiodsp/ac3_drc_control drcmode 2",
        "sysfs /sys/class/audiodsp/ac3_drc_control drchighcutscale 64",
        "sysfs /sys/class/audiodsp/ac3_drc_control drclowboostscale 64", "db M.dolby_audio_drc_mode=1"}},
      {"AudioManager_setDolbyDrcMode", Invoke(&IKavriSound::AudioManager_setDolbyDrcMode, 3), "-1", {}},
      {"AudioManager_setDolbyDrcMode", Invoke(&IKavriSound::AudioManager_setDolbyDrcMode, 2), "0",
       {"hal hal_param_enable_drc_rf_mode=1", "sysfs /sys/class/audiodsp/ac3_drc_control drchighcutscale 0",
        "sysfs /sys/class/audiodsp/ac3_drc_control drclowboostscale 0",
        "sysfs /sys/class/audiodsp/ac3_drc_control drcmode 3", "db M.dolby_audio_drc_mode=2"}},
      {"AudioManager_getDolbyDrcMode", Invoke(&IKavriSound::AudioManager_getDolbyDrcMode), "2", {}},
      {"AudioManager_setDolbyDrcLineLevel", Invoke(&IKavriSound::AudioManager_setDolbyDrcLineLevel, 200), "0",
       {"hal hal_param_drc_boost_value=200", "hal hal_param_drc_cut_value=200",
        "sysfs /sys/class/audiodsp/ac3_drc_control drchighcutscale c8",
        "sysfs /sys/class/audiodsp/ac3_drc_control drclowboostscale c8", "db M.dolby_audio_drc_level=200"}},
      {"AudioManager_getDolbyDrcLineLevel", Invoke(&IKavriSound::AudioManager_getDolbyDrcLineLevel), "200", {}},
      {"AudioManager_isDtsXEnabled", Invoke(&IKavriSound::AudioManager_isDtsXEnabled), "true", {}},
      {"AudioManager_setDtsXDrcEnabled", Invoke(&IKavriSound::AudioManager_setDtsXDrcEnabled, true), "0",
       {"hal dtsx_spk_drc=1", "db M.dts_x_audio_drc_mode=1"}},
      // The HAL answers 0: the stored value decides.
      {"AudioManager_isDtsXDrcEnabled", Invoke(&IKavriSound::AudioManager_isDtsXDrcEnabled), "true", {}},
      // Not the OTT MS12 path (its configuration is -1): only the plain keys.
      {"AudioManager_setDialogEnhancerLevel", Invoke(&IKavriSound::AudioManager_setDialogEnhancerLevel, 2), "0",
       {"hal hal_param_dialogue_enhancement=2", "db M.audio_dialogue_enhancement_switch=2"}},
      {"AudioManager_setDialogEnhancerLevel", Invoke(&IKavriSound::AudioManager_setDialogEnhancerLevel, 4), "-1", {}},
      {"AudioManager_setDialogEnhancerLevel", Invoke(&IKavriSound::AudioManager_setDialogEnhancerLevel, -1), "-1", {}},
      {"AudioManager_getDialogEnhancerLevel", Invoke(&IKavriSound::AudioManager_getDialogEnhancerLevel), "2", {}},
      {"AudioManager_setSoundDmxMode", Invoke(&IKavriSound::AudioManager_setSoundDmxMode, 1), "0",
       {"hal hal_param_dmx_mode=1", "db M.sound_dmx_mode=1"}},
      {"AudioManager_setSoundDmxMode", Invoke(&IKavriSound::AudioManager_setSoundDmxMode, 2), "-1", {}},
      {"AudioManager_getSoundDmxMode", Invoke(&IKavriSound::AudioManager_getSoundDmxMode), "1", {}},
      {"AudioManager_setSoundLevelerMode", Invoke(&IKavriSound::AudioManager_setSoundLevelerMode, 2), "0",
       {"hal hal_param_dap_leveler_setting=2", "db M.sound_leveler_mode=2"}},
      {"AudioManager_setSoundLevelerMode", Invoke(&IKavriSound::AudioManager_setSoundLevelerMode, 3), "-1", {}},
      {"AudioManager_getSoundLevelerMode", Invoke(&IKavriSound::AudioManager_getSoundLevelerMode), "2", {}},
      {"AudioManager_setSoundLevelerAmount", Invoke(&IKavriSound::AudioManager_setSoundLevelerAmount, 100), "0",
       {"hal hal_param_dap_leveler_amount=100", "db M.sound_leveler_amount=100"}},
      {"AudioManager_setSoundLevelerAmount", Invoke(&IKavriSound::AudioManager_setSoundLevelerAmount, 101), "-1", {}},
      {"AudioManager_setSoundLevelerAmount", Invoke(&IKavriSound::AudioManager_setSoundLevelerAmount, -1), "-1", {}},
      {"AudioManager_getSoundLevelerAmount", Invoke(&IKavriSound::AudioManager_getSoundLevelerAmount), "100", {}},
      // Voice wake-up lives in the boot environment and a property only.
      {"AudioManager_setVadEnabled", Invoke(&IKavriSound::AudioManager_setVadEnabled, true), "0", {},
       {"env ubootenv.var.ffv_wake=on", "prop persist.vendor.vadwake=on"}},
      {"AudioManager_isVadEnabled", Invoke(&IKavriSound::AudioManager_isVadEnabled), "true", {}},
      // 43..48: the TV input, configuration, pass-through and patches.
      {"AudioManager_openTvAudio", Invoke(&IKavriSound::AudioManager_openTvAudio, 1), "0", {"hal hal_param_tuner_in=dtv"}},
      {"AudioManager_openTvAudio", Invoke(&IKavriSound::AudioManager_openTvAudio, 5), "0", {}},
      {"AudioManager_getKavriSoundConfig", Invoke(&IKavriSound::AudioManager_getKavriSoundConfig, 0), "0", {}},
      {"AudioManager_getKavriSoundConfig", Invoke(&IKavriSound::AudioManager_getKavriSoundConfig, 1), "1", {}},
      {"AudioManager_getKavriSoundConfig", Invoke(&IKavriSound::AudioManager_getKavriSoundConfig, 7), "0", {}},
      {"AudioManager_setParameters", Invoke(&IKavriSound::AudioManager_setParameters, std::string("tvn_probe_set=7")), "0",
       {"hal tvn_probe_set=7"}},
      {"AudioManager_getParameters", Invoke(&IKavriSound::AudioManager_getParameters, std::string("tvn_probe")), "\"abc\"", {}},
      {"AudioManager_getParameters", Invoke(&IKavriSound::AudioManager_getParameters, std::string("tvn_pair")), "\"a=b\"", {}},
      {"AudioManager_getParameters", Invoke(&IKavriSound::AudioManager_getParameters, std::string("tvn_none")), "\"\"", {}},
      {"AudioManager_createAudioPatch", Invoke(&IKavriSound::AudioManager_createAudioPatch, 0x7777, 2), "-1", {}},
      {"AudioManager_createAudioPatch",
       [&](IKavriSound& s) {
         // Written out by hand because the handle is needed by the next row and its number is not
         // known beforehand.
         EXPECT_TRUE(s.AudioManager_createAudioPatch(AUDIO_DEVICE_IN_HDMI, AUDIO_DEVICE_OUT_SPEAKER, &patchHandle).isOk());
         auto calls = server::patchCalls();
         EXPECT_FALSE(calls.empty());
         // Accepts a handle that is positive and equal to the one in the server's last patch call;
         // the emptiness test guards back(). Otherwise the number itself becomes the answer, so
         // the failure shows it.
         return patchHandle > 0 && !calls.empty() && calls.back().handle == patchHandle ? "new handle" : Text(patchHandle);
       },
       "new handle", {"patch create 0"}},
      {"AudioManager_releaseAudioPatch", [&](IKavriSound& s) { int32_t r = 7; EXPECT_TRUE(s.AudioManager_releaseAudioPatch(patchHandle, &r).isOk()); return Text(r); },
       "0", {"patch release 0"}},
      {"AudioManager_createAudioPatch",
       [](IKavriSound& s) {
         // Makes the server refuse the creation; the row expects the same status both as the
         // answer and in the patch line, so the service has to hand the error through.
         server::failCall("createAudioPatch", android::INVALID_OPERATION, 1);
         return Invoke(&IKavriSound::AudioManager_createAudioPatch, AUDIO_DEVICE_IN_HDMI, AUDIO_DEVICE_OUT_SPEAKER)(s);
       },
       std::to_string(android::INVALID_OPERATION), {"patch create " + std::to_string(android::INVALID_OPERATION)}},
      {"AudioManager_releaseAudioPatch", Invoke(&IKavriSound::AudioManager_releaseAudioPatch, 4321),
       std::to_string(android::BAD_VALUE), {"patch release " + std::to_string(android::BAD_VALUE)}},
      // 49..52: AI dialogue enhancement.
      {"AudioManager_setAiDeEnabled", Invoke(&IKavriSound::AudioManager_setAiDeEnabled, true), "0",
       {"hal audio_enhancement_enable=1", "db M.aide_enable=1"}},
      {"AudioManager_isAiDeEnabled", Invoke(&IKavriSound::AudioManager_isAiDeEnabled), "true", {}},
      {"AudioManager_setAiDeGain", Invoke(&IKavriSound::AudioManager_setAiDeGain, -15), "0",
       {"hal audio_enhancement_gain=-15", "db M.aide_gain=-15"}},
      {"AudioManager_setAiDeGain", Invoke(&IKavriSound::AudioManager_setAiDeGain, 16), "-1", {}},
      {"AudioManager_getAiDeGain", Invoke(&IKavriSound::AudioManager_getAiDeGain), "-15", {}},
      // 53..64: microphones; 0 and 1 are the line-in, 2 the USB one.
      {"AudioManager_setGlobalMicEnable", Invoke(&IKavriSound::AudioManager_setGlobalMicEnable, 3, true), "-1", {}},
      {"AudioManager_setGlobalMicEnable", Invoke(&IKavriSound::AudioManager_setGlobalMicEnable, 1, true), "0",
       {"hal hal_param_karaoke_set=linein switch 1", "sys releaseTrack stream 3 started 1 bytes 6144",
        "db M.sound_global_linein_mic_enable=1"}},
      {"AudioManager_getGlobalMicStatus", Invoke(&IKavriSound::AudioManager_getGlobalMicStatus, 0), "true", {}},
      {"AudioManager_getGlobalMicStatus", Invoke(&IKavriSound::AudioManager_getGlobalMicStatus, 2), "false", {}},
      {"AudioManager_setMicSource", Invoke(&IKavriSound::AudioManager_setMicSource, 3), "-1", {}},
      {"AudioManager_setMicSource", Invoke(&IKavriSound::AudioManager_setMicSource, 2), "0", {"db M.sound_mic_source=2"}},
      {"AudioManager_getMicSource", Invoke(&IKavriSound::AudioManager_getMicSource), "2", {}},
      {"AudioManager_setMicMute", Invoke(&IKavriSound::AudioManager_setMicMute, 2, true), "0",
       {"hal hal_param_karaoke_set=usb mic_mute 1", "db M.usb_mic_mute=1"}},
      {"AudioManager_isMicMute", Invoke(&IKavriSound::AudioManager_isMicMute, 2), "true", {}},
      {"AudioManager_isMicMute", Invoke(&IKavriSound::AudioManager_isMicMute, 0), "false", {}},
      {"AudioManager_setMicGain", Invoke(&IKavriSound::AudioManager_setMicGain, 2, 0), "0",
       {"hal hal_param_karaoke_set=usb mic_volume_gain -100", "db M.usb_mic_gain=0"}},
      {"AudioManager_setMicGain", Invoke(&IKavriSound::AudioManager_setMicGain, 0, 15), "0",
       {"hal hal_param_karaoke_set=linein mic_volume_gain 5", "db M.sound_linein_mic_gain=15"}},
      {"AudioManager_getMicGain", Invoke(&IKavriSound::AudioManager_getMicGain, 1), "15", {}},
      {"AudioManager_getMicGain", Invoke(&IKavriSound::AudioManager_getMicGain, -1), "0", {}},
      {"AudioManager_setMicReverb", Invoke(&IKavriSound::AudioManager_setMicReverb, 0, true), "0",
       {"hal hal_param_karaoke_set=linein reverb_enable 1", "db M.sound_linein_mic_reverb=1"}},
      {"AudioManager_isEnableMicReverb", Invoke(&IKavriSound::AudioManager_isEnableMicReverb, 1), "true", {}},
      {"AudioManager_setMicReverbLevel", Invoke(&IKavriSound::AudioManager_setMicReverbLevel, 2, 3), "0",
       {"hal hal_param_karaoke_set=usb reverb_mode 3", "db M.usb_mic_reverb_level=3"}},
      {"AudioManager_setMicReverbLevel", Invoke(&IKavriSound::AudioManager_setMicReverbLevel, 4, 3), "-1", {}},
      {"AudioManager_getMicReverbLevel", Invoke(&IKavriSound::AudioManager_getMicReverbLevel, 2), "3", {}},
      // 67, 68: the volume curve (layout flag 0; the policy's curve was stored at start-up,
      // (index - 100) x 60 mB): point 50 at gain 100, the points between 40 and 60 interpolated.
      {"AudioManager_setAudioVolumeCurve", Invoke(&IKavriSound::AudioManager_setAudioVolumeCurve, 50, 100), "0",
       Join({{"hal aq_tuning=volume_curve -90.230003", "sys setVolumeCurvePoint 3 50 -9023"},
             CurvePoints(41, {-4142, -4684, -5226, -5768, -6310, -6852, -7394, -7936, -8478}),
             CurvePoints(51, {-8361, -7699, -7037, -6375, -5713, -5051, -4389, -3727, -3065}),
             {"db M.audio_volume_curve_point_50=-9023"}})},
      {"AudioManager_setAudioVolumeCurve", Invoke(&IKavriSound::AudioManager_setAudioVolumeCurve, 0, 5), "-1", {}},
      {"AudioManager_setAudioVolumeCurve", Invoke(&IKavriSound::AudioManager_setAudioVolumeCurve, 101, 5), "-1", {}},
      {"AudioManager_getAudioVolumeCurve", Invoke(&IKavriSound::AudioManager_getAudioVolumeCurve, 50), "100", {}},
      {"AudioManager_getAudioVolumeCurve", Invoke(&IKavriSound::AudioManager_getAudioVolumeCurve, 101), "-1", {}},
      // 69..72: the parametric EQ.
      {"AudioManager_isPeqEnabled", Invoke(&IKavriSound::AudioManager_isPeqEnabled), "false", {}},
      {"AudioManager_setPeqEnable", Invoke(&IKavriSound::AudioManager_setPeqEnable, true), "0",
       {"hal aq_tuning=peq -enable 1", "db M.peq_enable=1"}},
      {"AudioManager_isPeqEnabled", Invoke(&IKavriSound::AudioManager_isPeqEnabled), "true", {}},
      {"AudioManager_setPeqData", Invoke(&IKavriSound::AudioManager_setPeqData, 3, 1, 1000, 3.5f, 0.707f), "0",
       {"hal aq_tuning=peq -b 3 -t 1 -f 1000 -G 3.5 -Q 0.707", "db M.peq_band_3_freq=1000", "db M.peq_band_3_gain=3.5",
        "db M.peq_band_3_q_value=0.707", "db M.peq_band_3_type=1"}},
      {"AudioManager_setPeqData", Invoke(&IKavriSound::AudioManager_setPeqData, 20, 1, 1000, 3.5f, 0.7f), "-1", {}},
      {"AudioManager_setPeqData", Invoke(&IKavriSound::AudioManager_setPeqData, 3, 5, 1000, 3.5f, 0.7f), "-1", {}},
      {"AudioManager_setPeqData", Invoke(&IKavriSound::AudioManager_setPeqData, 3, 1, 19, 3.5f, 0.7f), "-1", {}},
      {"AudioManager_setPeqData", Invoke(&IKavriSound::AudioManager_setPeqData, 3, 1, 1000, -12.5f, 0.7f), "-1", {}},
      {"AudioManager_setPeqData", Invoke(&IKavriSound::AudioManager_setPeqData, 3, 1, 1000, 3.5f, 12.1f), "-1", {}},
      // The HAL's band number, the stored values.
      {"AudioManager_getPeqData", Invoke(&IKavriSound::AudioManager_getPeqData, 3), "peq 3 1 1000 3.5 0.707", {}},
      {"AudioManager_getPeqData", Invoke(&IKavriSound::AudioManager_getPeqData, 4), "peq 0 0 0 0 0", {}},
      // 77..86: the effect settings.
      {"AudioEffect_setAudioEffectEnabled", Invoke(&IKavriSound::AudioEffect_setAudioEffectEnabled, 8, true), "-1", {}},
      {"AudioEffect_isAudioEffectEnabled", Invoke(&IKavriSound::AudioEffect_isAudioEffectEnabled, 8), "false", {}},
      {"AudioEffect_setAudioEffectEnabled", Invoke(&IKavriSound::AudioEffect_setAudioEffectEnabled, 3, false), "0",
       {"effect released VirtualSurround"}},
      {"AudioEffect_isAudioEffectEnabled", Invoke(&IKavriSound::AudioEffect_isAudioEffectEnabled, 3), "false", {}},
      {"AudioEffect_setAudioEffectEnabled", Invoke(&IKavriSound::AudioEffect_setAudioEffectEnabled, 3, true), "0",
       {"effect made VirtualSurround", "fx VirtualSurround " + IntRecord(0, 1)}},
      {"AudioEffect_isAudioEffectEnabled", Invoke(&IKavriSound::AudioEffect_isAudioEffectEnabled, 3), "true", {}},
      {"AudioEffect_setParameter", Invoke(&IKavriSound::AudioEffect_setParameter, 1, Bytes{0, 0, 0, 0}, Bytes{30, 0, 0, 0}), "0",
       {"fx Balance " + IntRecord(0, 30)}},
      {"AudioEffect_setParameter", Invoke(&IKavriSound::AudioEffect_setParameter, 1, Bytes{}, Bytes{30, 0, 0, 0}), "-1", {}},
      {"AudioEffect_setParameter", Invoke(&IKavriSound::AudioEffect_setParameter, 8, Bytes{0, 0, 0, 0}, Bytes{30, 0, 0, 0}), "-1", {}},
      {"AudioEffect_getParameter", Invoke(&IKavriSound::AudioEffect_getParameter, 1, Bytes{0, 0, 0, 0}), "bytes 1e 00 00 00", {}},
      {"AudioEffect_setBasicEffectEnabled", Invoke(&IKavriSound::AudioEffect_setBasicEffectEnabled, false), "0",
       {"fx Hpeq " + IntRecord(0, 0), "fx TrebleBass " + IntRecord(2, 0), "db E.basic_effect_mode=0"}},
      {"AudioEffect_isBasicEffectEnabled", Invoke(&IKavriSound::AudioEffect_isBasicEffectEnabled), "false", {}},
      // 83..85: DAP on, Virtual:X off (its first row of "virtualx_enabled").
      {"AudioEffect_setDualEffectMode", Invoke(&IKavriSound::AudioEffect_setDualEffectMode, 4), "-1", {}},
      {"AudioEffect_setDualEffectMode", Invoke(&IKavriSound::AudioEffect_setDualEffectMode, 2), "0",
       {"fx dap 16 1", "fx vx 82 0", "db E.dual_sound_effect_mode=2", "db E.virtualx_enabled=0"}},
      {"AudioEffect_getDualEffectMode", Invoke(&IKavriSound::AudioEffect_getDualEffectMode), "2", {}},
      {"AudioEffect_initDualEffectMode", Invoke(&IKavriSound::AudioEffect_initDualEffectMode), "0", {}},
      {"AudioEffect_getEffectFunctionConfig", Invoke(&IKavriSound::AudioEffect_getEffectFunctionConfig, 0), "5", {}},
      {"AudioEffect_getEffectFunctionConfig", Invoke(&IKavriSound::AudioEffect_getEffectFunctionConfig, 5), "1", {}},
      {"AudioEffect_getEffectFunctionConfig", Invoke(&IKavriSound::AudioEffect_getEffectFunctionConfig, 17), "-1", {}},
      {"AudioEffect_getEffectFunctionConfig", Invoke(&IKavriSound::AudioEffect_getEffectFunctionConfig, 19), "0", {}},
      // 87..92: balance, treble and bass: stored, then sent.
      {"AudioEffect_setBalance", Invoke(&IKavriSound::AudioEffect_setBalance, 101), "-1", {}},
      {"AudioEffect_setBalance", Invoke(&IKavriSound::AudioEffect_setBalance, 30), "0",
       {"fx Balance " + IntRecord(0, 30), "db E.balance=30"}},
      {"AudioEffect_getBalance", Invoke(&IKavriSound::AudioEffect_getBalance), "30", {}},
      {"AudioEffect_setTreble", Invoke(&IKavriSound::AudioEffect_setTreble, 70), "0",
       {"fx TrebleBass " + IntRecord(1, 70), "db E.treblebass_treble=70"}},
      {"AudioEffect_getTreble", Invoke(&IKavriSound::AudioEffect_getTreble), "70", {}},
      {"AudioEffect_setBass", Invoke(&IKavriSound::AudioEffect_setBass, -1), "-1", {}},
      {"AudioEffect_setBass", Invoke(&IKavriSound::AudioEffect_setBass, 20), "0",
       {"fx TrebleBass " + IntRecord(0, 20), "db E.treblebass_bass=20"}},
      {"AudioEffect_getBass", Invoke(&IKavriSound::AudioEffect_getBass), "20", {}},
      // 93, 94: DAP 2.4; the bass enhancer record carries all four fields.
      {"AudioEffect_setDapParam", Invoke(&IKavriSound::AudioEffect_setDapParam, 1000, 3), "0",
       {"fx dap 0 3", "db E.dap_2_4_profile=3"}},
      {"AudioEffect_getDapParam", Invoke(&IKavriSound::AudioEffect_getDapParam, 1000), "3", {}},
      {"AudioEffect_setDapParam", Invoke(&IKavriSound::AudioEffect_setDapParam, 2003, 2), "0",
       {"fx dap 8 enable=1 boost=300 cutoff=250 width=4", "db E.dap_2_4_bass_enhancer_cutoffX100=2"}},
      {"AudioEffect_getDapParam", Invoke(&IKavriSound::AudioEffect_getDapParam, 2003), "200", {}},
      {"AudioEffect_setDapParam", Invoke(&IKavriSound::AudioEffect_setDapParam, 2001, 5), "-1", {}},
      {"AudioEffect_getDapParam", Invoke(&IKavriSound::AudioEffect_getDapParam, 2001), "-1", {}},
      // 95, 96: DPE; a band record is sent with flag 0, then flag 1.
      {"AudioEffect_setDpeParam", Invoke(&IKavriSound::AudioEffect_setDpeParam, 1200, 500), "0",
       {"fx dpe 101 flag=0 band=0 1 500 -3", "fx dpe 101 flag=1 band=0 1 500 -3",
        "db E.dpe_post_eq_band0_cutofffrequency=500"}},
      {"AudioEffect_getDpeParam", Invoke(&IKavriSound::AudioEffect_getDpeParam, 1200), "500", {}},
      {"AudioEffect_setDpeParam", Invoke(&IKavriSound::AudioEffect_setDpeParam, 12000, 500), "-1", {}},
      {"AudioEffect_getDpeParam", Invoke(&IKavriSound::AudioEffect_getDpeParam, 12000), "0", {}},
      // 97, 98: sound mode 2 is HPEQ mode 1 (its bands re-sent), DAP profile 1, Virtual:X 2.
      {"AudioEffect_setSoundMode", Invoke(&IKavriSound::AudioEffect_setSoundMode, 8), "-1", {}},
      {"AudioEffect_setSoundMode", Invoke(&IKavriSound::AudioEffect_setSoundMode, 2), "0",
       {"fx Hpeq " + IntRecord(2, 1), "fx Hpeq " + BytesRecord(3, "0b0c0d0e0f00000000"), "fx dap 0 1", "fx vx 96 2",
        "db E.dap_2_4_profile=1", "db E.sound_mode=2"}},
      {"AudioEffect_getSoundMode", Invoke(&IKavriSound::AudioEffect_getSoundMode), "2", {}},
      // 99..102: HPEQ bands of the current mode (1).
      {"AudioEffect_setUserSoundModeParam", Invoke(&IKavriSound::AudioEffect_setUserSoundModeParam, 3, 4, 7), "0",
       {"fx Hpeq " + BytesRecord(3, "0b0c0d040f00000000"), "db E.hpeq_mode1_band3=4"}},
      {"AudioEffect_setUserSoundModeParam", Invoke(&IKavriSound::AudioEffect_setUserSoundModeParam, 3, 4, 6), "-1", {}},
      {"AudioEffect_setUserSoundModeParam", Invoke(&IKavriSound::AudioEffect_setUserSoundModeParam, 9, 4, 7), "-1", {}},
      {"AudioEffect_getUserSoundModeParam", Invoke(&IKavriSound::AudioEffect_getUserSoundModeParam, 3), "4", {}},
      {"AudioEffect_setHpeqBandNum", Invoke(&IKavriSound::AudioEffect_setHpeqBandNum, 7), "0", {"fx Hpeq " + IntRecord(1, 7)}},
      {"AudioEffect_getHpeqBandNum", Invoke(&IKavriSound::AudioEffect_getHpeqBandNum), "5", {}},
      // 103..117: virtual surround and Virtual:X (version 4).
      {"AudioEffect_setVirtualSurroundEnabled", Invoke(&IKavriSound::AudioEffect_setVirtualSurroundEnabled, false), "0",
       {"fx VirtualSurround " + IntRecord(0, 0), "db E.virtualsurround_enable=0"}},
      {"AudioEffect_isVirtualSurroundEnabled", Invoke(&IKavriSound::AudioEffect_isVirtualSurroundEnabled), "false", {}},
      {"AudioEffect_isDtsVXValidEnabled", Invoke(&IKavriSound::AudioEffect_isDtsVXValidEnabled), "true", {}},
      {"AudioEffect_setDtsVirtualXEnabled", Invoke(&IKavriSound::AudioEffect_setDtsVirtualXEnabled, true), "0",
       {"fx vx 82 1", "db E.virtualx_enabled=1"}},
      {"AudioEffect_isDtsVirtualXEnabled", Invoke(&IKavriSound::AudioEffect_isDtsVirtualXEnabled), "true", {}},
      {"AudioEffect_setDtsVirtualSurroundEnabled", Invoke(&IKavriSound::AudioEffect_setDtsVirtualSurroundEnabled, true), "0",
       {"fx vx 84 1", "db E.virtualx_virtual_surround=1"}},
      {"AudioEffect_isDtsVirtualSurroundEnabled", Invoke(&IKavriSound::AudioEffect_isDtsVirtualSurroundEnabled), "true", {}},
      // Bass enhancement has a switch of its own.
      {"AudioEffect_setDtsBassEnhancementEnabled", Invoke(&IKavriSound::AudioEffect_setDtsBassEnhancementEnabled, true), "0",
       {"fx vx 81 1", "db E.virtualx_bass_enhancement=1"}},
      {"AudioEffect_isDtsBassEnhancementEnabled", Invoke(&IKavriSound::AudioEffect_isDtsBassEnhancementEnabled), "true", {}},
      {"AudioEffect_isDtsVirtualSurroundEnabled", Invoke(&IKavriSound::AudioEffect_isDtsVirtualSurroundEnabled), "true", {}},
      {"AudioEffect_setDtsDialogClarityMode", Invoke(&IKavriSound::AudioEffect_setDtsDialogClarityMode, 4), "-1", {}},
      {"AudioEffect_setDtsDialogClarityMode", Invoke(&IKavriSound::AudioEffect_setDtsDialogClarityMode, 2), "0",
       {"fx vx 83 2", "db E.virtualx_dialog_clarity_mode=2"}},
      {"AudioEffect_getDtsDialogClarityMode", Invoke(&IKavriSound::AudioEffect_getDtsDialogClarityMode), "2", {}},
      {"AudioEffect_setDtsVirtualXMode", Invoke(&IKavriSound::AudioEffect_setDtsVirtualXMode, 5), "0",
       {"fx vx 96 5", "db E.virtualx_mode=5"}},
      {"AudioEffect_getDtsVirtualXMode", Invoke(&IKavriSound::AudioEffect_getDtsVirtualXMode), "5", {}},
      {"AudioEffect_setDtsTruVolumeHdEnabled", Invoke(&IKavriSound::AudioEffect_setDtsTruVolumeHdEnabled, true), "0",
       {"fx vx 67 1", "db E.virtualx_truvolume_hd_enabled=1"}},
      {"AudioEffect_isDtsTruVolumeHdEnabled", Invoke(&IKavriSound::AudioEffect_isDtsTruVolumeHdEnabled), "true", {}},
      // 118, 119: the AI sound mode; on, the stored sound mode goes to 0.
      {"AudioEffect_setAISoundModeEnable", Invoke(&IKavriSound::AudioEffect_setAISoundModeEnable, true), "0",
       {"hal aq_tuning=aiaq -enable 1", "db E.ai_sound_enable=1", "db E.sound_mode=0"}},
      {"AudioEffect_isAISoundModeEnabled", Invoke(&IKavriSound::AudioEffect_isAISoundModeEnabled), "true", {}},
      {"AudioEffect_setAISoundModeEnable", Invoke(&IKavriSound::AudioEffect_setAISoundModeEnable, false), "0",
       {"hal aq_tuning=aiaq -enable 0", "db E.ai_sound_enable=0"}},
      {"AudioEffect_isAISoundModeEnabled", Invoke(&IKavriSound::AudioEffect_isAISoundModeEnabled), "false", {}},
      // 120, 121: the post gains of speaker, SPDIF and headphone, in tenths.
      {"AudioManager_setAudioPostGain", Invoke(&IKavriSound::AudioManager_setAudioPostGain, 2, 15), "0",
       {"hal POST_GAIN=0.0 0.0 1.5", "db M.audio_post_gain_headphone=15"}},
      {"AudioManager_setAudioPostGain", Invoke(&IKavriSound::AudioManager_setAudioPostGain, 0, -35), "0",
       {"hal POST_GAIN=-3.5 0.0 1.5", "db M.audio_post_gain_speaker=-35"}},
      {"AudioManager_setAudioPostGain", Invoke(&IKavriSound::AudioManager_setAudioPostGain, 3, 0), "-1", {}},
      {"AudioManager_getAudioPostGain", Invoke(&IKavriSound::AudioManager_getAudioPostGain, 2), "15", {}},
      {"AudioManager_getAudioPostGain", Invoke(&IKavriSound::AudioManager_getAudioPostGain, 3), "0", {}},
      // The sound bar off takes the DAP slot with it; slot 6 enabled makes it again.
      {"AudioManager_setSoundBarModeEnabled", Invoke(&IKavriSound::AudioManager_setSoundBarModeEnabled, false), "0",
       {"hal hal_param_soundbar_mode=0", "sys setMasterMute 1", "sys setMasterMute 0",
        "sysfs /sys/class/qvhdmitx/qvhdmitx0/soundbar_en 0", "effect released DAP", "db M.audio_soundbar_mode_enable=0"},
       {"prop persist.vendor.media.audio.soundbar.mode=0"}},
      {"AudioEffect_isAudioEffectEnabled", Invoke(&IKavriSound::AudioEffect_isAudioEffectEnabled, 6), "false", {}},
      {"AudioEffect_setDapParam", Invoke(&IKavriSound::AudioEffect_setDapParam, 1000, 3), "-1", {}},
      {"AudioEffect_setAudioEffectEnabled", Invoke(&IKavriSound::AudioEffect_setAudioEffectEnabled, 6, true), "0",
       {"effect made DAP"}, {}, true},
      {"AudioEffect_isAudioEffectEnabled", Invoke(&IKavriSound::AudioEffect_isAudioEffectEnabled, 6), "true", {}},
      // 2 last: every listed key back to its default and applied again (a part of it listed).
      {"AudioManager_reset", Invoke(&IKavriSound::AudioManager_reset), "0",
       {"hal cmd_aed_lr_ch_volume_mute=0", "fx Balance " + IntRecord(0, 50), "db E.balance=50",
        "db M.sound_speaker_output_enable=1"},
       {"prop persist.vendor.media.audio.forceuse=0"}, true},
      {"AudioEffect_getBalance", Invoke(&IKavriSound::AudioEffect_getBalance), "50", {}},
      {"AudioManager_isSpeakerEnabled", Invoke(&IKavriSound::AudioManager_isSpeakerEnabled), "true", {}},
  };
  // clang-format on

  std::set<int> covered = RunRows(set, svc, app, *service, rows);
  // The count and the loop belong together: 121 distinct codes with 1 to 121 all among them leave
  // no room for a stray one, and the loop names the code that has no row.
  EXPECT_EQ(covered.size(), 121u);
  for (int code = 1; code <= 121; ++code) EXPECT_TRUE(covered.count(code)) << "no row for code " << code;
}

// The same methods on another set: the OTT MS12 path (so no DAP slot),
// Virtual:X version 1, and sound modes kept per TV source.
SERVICE_TEST(KavriSoundMethodRows, OttPathVirtualXOneAndModesBySource) {
  // Starts from the same defaults as the other case, so that differences in the rows come from the
  // few settings changed here.
  std::map<std::string, int> defaults = RowDefaults();
  // With version 1 the mode is sent as three separate parameters (0, 35 and 46) where version 4
  // sends parameter 96, and mode 3 is refused although the other case accepts 5.
  defaults["ini_key_qv_audio_effect_virtualx_version"] = 1;
  // Overrides just the OTT reply of FullConfig; the other MS12 replies stay, so the missing DAP
  // slot is due to this one value.
  Set set(defaults, FullConfig({{"OTT_Dolby_MS12_Audio_Config", "X"}}), kManagerIni);
  // Set before the service starts. With it the sound mode goes to a key that ends in the source's
  // number: sound_mode4 for media, sound_mode1 for DTV.
  set.seedProperty("ro.VXO_EN_SAVE_SMODE_BY_SOURCE", "true");
  // The records expected after a change of source are built from these bands: mode 4 for media,
  // then mode 0 for DTV, then mode 4 again.
  ScriptHpeqDefaults();
  // Comes after the property, the bands and the configuration, so the service finds them in place
  // from its start.
  Running svc;
  Domain app("app", 10058, 4243);
  std::shared_ptr<IKavriSound> service = Connect(app);
  ASSERT_NE(service, nullptr);
  // No row here sets a prescale, so all five gains stay zero. Both switches of source send this
  // text after the three delays and before the effect records.
  const std::string sourceGain = "hal SOURCE_GAIN=0.000000 0.000000 0.000000 0.000000 0.000000";

  // clang-format off
  const std::vector<Row> rows = {
      {"AudioEffect_getEffectFunctionConfig", Invoke(&IKavriSound::AudioEffect_getEffectFunctionConfig, 17), "1", {}},
      {"AudioEffect_isAudioEffectEnabled", Invoke(&IKavriSound::AudioEffect_isAudioEffectEnabled, 6), "false", {}},
      // On the OTT path the DAP texts go first.
      {"AudioManager_setDialogEnhancerLevel", Invoke(&IKavriSound::AudioManager_setDialogEnhancerLevel, 2), "0",
       {"hal hal_param_dap_dialogue_enhancement=2", "hal hal_param_dialogue_enhancement=2",
        "db M.audio_dialogue_enhancement_switch=2"}},
      {"AudioManager_setSoundDmxMode", Invoke(&IKavriSound::AudioManager_setSoundDmxMode, 1), "0",
       {"hal hal_param_dap_volume_leveler=1", "db M.sound_dmx_mode=1"}},
      // Version 1: the mode is three flags.
      {"AudioEffect_setDtsVirtualXMode", Invoke(&IKavriSound::AudioEffect_setDtsVirtualXMode, 2), "0",
       {"fx vx 0 1", "fx vx 35 1", "fx vx 46 1", "db E.virtualx_mode=2"}},
      {"AudioEffect_setDtsVirtualXMode", Invoke(&IKavriSound::AudioEffect_setDtsVirtualXMode, 3), "-1", {}},
      {"AudioEffect_getDtsVirtualXMode", Invoke(&IKavriSound::AudioEffect_getDtsVirtualXMode), "2", {}},
      {"AudioEffect_setDtsTruVolumeHdEnabled", Invoke(&IKavriSound::AudioEffect_setDtsTruVolumeHdEnabled, true), "0",
       {"fx vx 67 1", "db E.virtualx_truvolume_hd_enabled=1"}},
      // Sound mode 5 for media (4): HPEQ mode 4, Virtual:X 5, no DAP; stored for that source.
      {"AudioEffect_setSoundMode", Invoke(&IKavriSound::AudioEffect_setSoundMode, 5), "0",
       {"fx Hpeq " + IntRecord(2, 4), "fx Hpeq " + BytesRecord(3, "292a2b2c2d00000000"), "fx vx 96 5",
        "db E.sound_mode4=5"}},
      {"AudioEffect_getSoundMode", Invoke(&IKavriSound::AudioEffect_getSoundMode), "5", {}},
      // DTV has no mode stored yet (0: HPEQ mode 0), then back to media's 5.
      {"AudioManager_setTvSourceType", Invoke(&IKavriSound::AudioManager_setTvSourceType, 1), "0",
       {"hal hal_param_out_dev_delay_time_ms=0", "hal hal_param_out_dev_delay_time_ms=65536",
        "hal hal_param_out_dev_delay_time_ms=131072", sourceGain, "fx Hpeq " + IntRecord(2, 0),
        "fx Hpeq " + BytesRecord(3, "010203040500000000"), "fx vx 96 0", "db E.sound_mode1=0"}},
      {"AudioEffect_getSoundMode", Invoke(&IKavriSound::AudioEffect_getSoundMode), "0", {}},
      {"AudioManager_getTvSourceType", Invoke(&IKavriSound::AudioManager_getTvSourceType), "1", {}},
      {"AudioManager_setTvSourceType", Invoke(&IKavriSound::AudioManager_setTvSourceType, 4), "0",
       {"hal hal_param_out_dev_delay_time_ms=0", "hal hal_param_out_dev_delay_time_ms=65536",
        "hal hal_param_out_dev_delay_time_ms=131072", sourceGain, "fx Hpeq " + IntRecord(2, 4),
        "fx Hpeq " + BytesRecord(3, "292a2b2c2d00000000"), "fx vx 96 5"}},
      {"AudioEffect_getSoundMode", Invoke(&IKavriSound::AudioEffect_getSoundMode), "5", {}},
      // The DAP slot cannot be made on this path: 0 | -1.
      {"AudioManager_setSoundBarModeEnabled", Invoke(&IKavriSound::AudioManager_setSoundBarModeEnabled, true), "-1",
       {"hal hal_param_soundbar_mode=1", "sys setMasterMute 1", "sys setMasterMute 0",
        "sysfs /sys/class/qvhdmitx/qvhdmitx0/soundbar_en 1", "db M.audio_soundbar_mode_enable=1"},
       {"prop persist.vendor.media.audio.soundbar.mode=1"}},
      {"AudioEffect_setDapParam", Invoke(&IKavriSound::AudioEffect_setDapParam, 1000, 3), "-1", {}},
  };
  // clang-format on
  RunRows(set, svc, app, *service, rows);
}
