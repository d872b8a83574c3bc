// Values of the TV server round trip, made from a method's code, and the
// record of what the recording server saw. The calls themselves are written
// by make_harness.py from the method table kept as test data.
#pragma once

#include <aidl/vendor/torvane/hardware/tvserver/BnTvServer.h>
#include <aidl/vendor/torvane/hardware/tvserver/ITvServerCallback.h>

#include <array>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace tvharness {

using namespace aidl::vendor::torvane::hardware::tvserver;

// What the server recorded and what the client expected, in call order.
struct Calls {
  // Guards both lists; Record and Expect take it, so they may run on different threads.
  std::mutex mu;
  std::vector<std::string> recorded, expected;
};
// One instance for the whole process, even when several source files include this header, built on
// first use.
inline Calls& TheCalls() {
  static Calls calls;
  return calls;
}
inline void Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(TheCalls().mu);
  TheCalls().recorded.push_back(call);
}
inline void Expect(const std::string& call, std::vector<std::string>*) {
  std::lock_guard<std::mutex> lock(TheCalls().mu);
  TheCalls().expected.push_back(call);
}

// A callback given to the server is called back at once.
inline void CallBack(const std::shared_ptr<ITvServerCallback>& cb) {
  // A null callback is accepted and gets no call.
  if (!cb) return;
  TvHidlParcel p;
  p.msgType = 7;
  p.stringValues = {"rappel"};
  cb->notifyCallback(p);
}

inline std::string Describe(int32_t v) { return std::to_string(v); }
// The quotes keep an empty string visible, as ''.
inline std::string Describe(const std::string& v) { return "'" + v + "'"; }
inline std::string Describe(ConnectType v) { return "type " + std::to_string(static_cast<int32_t>(v)); }
// Only presence is written, because a pointer value would not match between client and server.
inline std::string Describe(const std::shared_ptr<ITvServerCallback>& v) { return v ? "callback" : "null"; }
// Stands for a whole array in one short text: {69, 80, 91} gives "[3: 69..91 sum 240]". The sum is
// 64-bit so large elements cannot overflow it. N must be at least 1 for front and back.
template <size_t N>
std::string Describe(const std::array<int32_t, N>& v) {
  return "[" + std::to_string(N) + ": " + std::to_string(v.front()) + ".." + std::to_string(v.back()) +
         " sum " + std::to_string(std::accumulate(v.begin(), v.end(), int64_t{0})) + "]";
}
inline std::string Call(const std::string& name) { return name + "()"; }
// Takes arguments already turned into text, so that both sides build the same line: "f", "1" and
// "'x'" give "f(1, 'x')". The overload above covers calls without arguments.
template <typename... A>
std::string Call(const std::string& name, const std::string& first, const A&... rest) {
  std::string s = name + "(" + first;
  ((s += ", " + rest), ...);
  return s + ")";
}

// Arguments: distinct per method and position.
inline void MakeArg(int code, int i, int32_t* v) { *v = code * 100 + i; }
// The non-ASCII letter makes the text longer in bytes than in characters, so a wrong length or
// encoding on the way would show.
inline void MakeArg(int code, int i, std::string* v) {
  *v = "ä" + std::to_string(code) + "_" + std::to_string(i);
}
// The cast does not check that the value is a named enumerator.
inline void MakeArg(int code, int i, ConnectType* v) { *v = static_cast<ConnectType>(code + i); }
inline void MakeArg(int, int, std::shared_ptr<ITvServerCallback>* v) { v->reset(); }  // null travels as null
// Elements differ as well as arrays: code 3 at position 1 gives 3010, 3011, 3012, so swapped or
// shifted elements show.
template <size_t N>
void MakeArg(int code, int i, std::array<int32_t, N>* v) {
  for (size_t k = 0; k < N; ++k) (*v)[k] = code * 1000 + i * 10 + static_cast<int32_t>(k);
}

// Results: distinct per method, never the defaults.
inline void MakeResult(int code, int32_t* v) { *v = code * 7 + 3; }
inline void MakeResult(int code, std::string* v) { *v = "résultat " + std::to_string(code); }
// Odd codes give true; even ones give true only above 50, so 44 gives false and 52 true.
inline void MakeResult(int code, bool* v) { *v = code % 2 == 1 ? true : code > 50; }
// Steps of 11 from the code: code 69 gives 69, 80, 91 and so on.
template <size_t N>
void MakeResult(int code, std::array<int32_t, N>* v) {
  for (size_t k = 0; k < N; ++k) (*v)[k] = code + static_cast<int32_t>(k) * 11;
}
// Numbers the fields in list order: code 12 gives 121, 122, 123. Callers must list them in
// declaration order for value1 to end in 1. P appears in no parameter and cannot be deduced, hence
// Fill<int>.
template <typename P>
void Fill(int code, std::initializer_list<int32_t*> fields) {
  int32_t k = 1;
  for (int32_t* f : fields) *f = code * 10 + k++;
}
inline void MakeResult(int code, ATVMinMaxFreqParcel* v) { Fill<int>(code, {&v->value1, &v->value2}); }
inline void MakeResult(int code, BasicVdecState* v) {
  Fill<int>(code, {&v->value1, &v->value2, &v->value3, &v->value4, &v->value5, &v->value6, &v->value7,
                   &v->value8, &v->value9});
}
inline void MakeResult(int code, FormatInfo* v) {
  Fill<int>(code, {&v->value1, &v->value2, &v->value3, &v->value4});
}
inline void MakeResult(int code, SignalInfo* v) {
  Fill<int>(code, {&v->value1, &v->value2, &v->value3, &v->value4});
}
// Mixes an empty string, non-ASCII text and a negative number in one parcel, cases that plain
// counting values would not reach.
inline void MakeResult(int code, RRTSearchInfo* v) {
  v->text1 = "ü" + std::to_string(code);
  v->text2 = "";
  v->text3 = "三";
  v->value = -code;
}
// Two entries that differ in every field: code 20 gives 201 to 203 with "fréq 0", then 211 to 213
// with "fréq 1". The clear keeps earlier contents of the vector out of the result.
inline void MakeResult(int code, std::vector<FreqList>* v) {
  v->clear();
  for (int32_t k = 0; k < 2; ++k) {
    FreqList f;
    Fill<int>(code + k, {&f.value1, &f.value2, &f.value3});
    f.text = "fréq " + std::to_string(k);
    v->push_back(f);
  }
}

std::shared_ptr<BnTvServer> NewRecordingServer();
void CallEveryMethod(ITvServer* server, std::vector<std::string>* problems);

}  // namespace tvharness
