// The scripted double of the per-standard chip layers (see standard_double.h).
#include "standard_double.h"

#include <mutex>

namespace dravoline_test {

namespace {
// Replaces the chip functions with recorders, so the code above them can be tested without real
// demodulation. Each C function goes through Call, Out or ModeSet: Call logs the name with any
// arguments and returns the scripted status, Out adds a scripted output value, and ModeSet adds a
// marker write to the chip. All of them share the one StandardDouble that Double returns, which a
// test fills beforehand and inspects afterwards. The blind-scan functions also keep two globals
// that show whether a scan is open.
std::mutex g_mu;  // the glue calls in under the device mutex; tests read from other threads
}

// Built on first use and shared by the whole program, so calls and scripts pile up until a test
// clears them.
StandardDouble& Double() {
  static StandardDouble d;
  return d;
}

// Takes the next scripted value but leaves the last one in place, so it repeats: {0, 0, 1} yields
// 0, 0, 1, 1 and so on. A missing or empty script yields neutral. It takes no lock, because Out
// already holds g_mu and a std::mutex cannot be locked twice by one thread.
int64_t StandardDouble::Next(const std::string& name, int64_t neutral) {
  auto it = outputs.find(name);
  if (it == outputs.end() || it->second.empty()) return neutral;
  int64_t v = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  return v;
}

int StandardDouble::Count(const std::string& name) const {
  int n = 0;
  // An entry counts if it is the bare name or the name followed by "(". The bracket matters:
  // without it ATBM78xSetDvbSxMode would also count calls of ATBM78xSetDvbSxModeOnly.
  for (const auto& c : calls) n += c == name || c.rfind(name + "(", 0) == 0;
  return n;
}

namespace {

// The log entry carries the argument, but the status is looked up by the bare name, so one
// scripted status covers every argument. With no script the result is 0, success.
ATBM78x_STATUS Call(const char* name, const std::string& arg = "") {
  std::lock_guard<std::mutex> lock(g_mu);
  Double().calls.push_back(arg.empty() ? name : std::string(name) + "(" + arg + ")");
  auto it = Double().status.find(name);
  return it == Double().status.end() ? 0 : it->second;
}

template <typename T>
ATBM78x_STATUS Out(const char* name, T* out, int64_t neutral) {
  // Call must return, and so release g_mu, before the lock is taken again below. The output is
  // written whatever the status, so a scripted failure still delivers a value.
  ATBM78x_STATUS st = Call(name);
  std::lock_guard<std::mutex> lock(g_mu);
  *out = static_cast<T>(Double().Next(name, neutral));
  return st;
}

// A mode set: recorded, the marker written to the selected chip, unless refused.
ATBM78x_STATUS ModeSet(const char* name, const std::string& arg, uint8_t marker) {
  // Only a status of exactly ATBM78x_BAD_PARAMETER suppresses the marker. Any other failure still
  // writes it, and the write's own status is ORed into the result. g_mu is free again by the time
  // the chip is written.
  ATBM78x_STATUS st = Call(name, arg);
  if (st != ATBM78x_BAD_PARAMETER) st |= ATBM78xWrite(kMarkerBase, marker, 1);
  return st;
}

}  // namespace
}  // namespace dravoline_test

using dravoline_test::Call;
using dravoline_test::Double;
using dravoline_test::ModeSet;
using dravoline_test::Out;

extern "C" {

// Satellite.
ATBM78x_STATUS ATBM78xSetContinuousTone(BOOL on) { return Call("ATBM78xSetContinuousTone", std::to_string(on)); }
ATBM78x_STATUS ATBM78xSendToneBurst(BOOL b) { return Call("ATBM78xSendToneBurst", std::to_string(b)); }
// Only the length is kept: a five-byte message is logged as ATBM78xSendDiseqc(5), and its bytes
// are not recorded.
ATBM78x_STATUS ATBM78xSendDiseqc(const u8*, u8 n) { return Call("ATBM78xSendDiseqc", std::to_string(n)); }
ATBM78x_STATUS ATBM78xSendDiseqcForUnicable(const u8*, u8 n) {
  return Call("ATBM78xSendDiseqcForUnicable", std::to_string(n));
}
// The reply buffer and its length are left untouched, so the caller sees whatever it had put
// there.
ATBM78x_STATUS ATBM78xSendDiseqcWithReply(const u8*, u8 n, u8*, u8*) {
  return Call("ATBM78xSendDiseqcWithReply", std::to_string(n));
}
ATBM78x_STATUS ATBM78xSendDiseqcForUnicableBiDir(const u8*, u8 n, u8*, u8*) {
  return Call("ATBM78xSendDiseqcForUnicableBiDir", std::to_string(n));
}
// Shares its marker with ATBM78xSetDvbSxMode, so the call log, not the chip, tells the two apart.
ATBM78x_STATUS ATBM78xSetDvbSxModeOnly(void) {
  return ModeSet("ATBM78xSetDvbSxModeOnly", "", dravoline_test::kMarkerSatellite);
}
ATBM78x_STATUS ATBM78xSetDvbSxMode(u32 symbol_rate_hz) {
  return ModeSet("ATBM78xSetDvbSxMode", std::to_string(symbol_rate_hz), dravoline_test::kMarkerSatellite);
}
// As with the other lock checks, the neutral answer is 0, so nothing locks until a test scripts
// it.
ATBM78x_STATUS ATBM78xDVBSxChannelLockCheck(u8* lock) { return Out("ATBM78xDVBSxChannelLockCheck", lock, 0); }
ATBM78x_STATUS ATBM78xDVBSxGetLockingStatus(stATBM78x_LOCKING_STATUS* status) {
  *status = {};
  // Only the TS lock flag is scripted; the other fields stay zero from the reset above.
  return Out("ATBM78xDVBSxGetLockingStatus", &status->u8TSLockFlag, 0);
}
// Without a script the detected mode is 255 rather than 0, here and in the terrestrial
// counterpart.
ATBM78x_STATUS ATBM78xDVBSxModeDetected(u8* mode) { return Out("ATBM78xDVBSxModeDetected", mode, 255); }
ATBM78x_STATUS ATBM78xGetDVBSxSignalParams(ATBM78x_DVBSx_SIGNAL_PARAMS* params) {
  // The parameters come from one stored struct instead of a queue, so each call returns the same
  // copy until the test changes it, even when the status is a failure.
  ATBM78x_STATUS st = Call("ATBM78xGetDVBSxSignalParams");
  *params = Double().sat_params;
  return st;
}
ATBM78x_STATUS ATBM78xGetDVBSxLockedCFO(s32* cfo) { return Out("ATBM78xGetDVBSxLockedCFO", cfo, 0); }
ATBM78x_STATUS ATBM78xGetDVBSxSNR(s32* snr) { return Out("ATBM78xGetDVBSxSNR", snr, 0); }
ATBM78x_STATUS ATBM78xGetDVBSxBER(u32* ber) { return Out("ATBM78xGetDVBSxBER", ber, 0); }
ATBM78x_STATUS ATBM78xGetDVBSxPER(u32* per) { return Out("ATBM78xGetDVBSxPER", per, 0); }
ATBM78x_STATUS ATBM78xGetDVBSxSignalQuality(u8* sqi) { return Out("ATBM78xGetDVBSxSignalQuality", sqi, 0); }

// Terrestrial.
ATBM78x_STATUS ATBM78xSetDVBTxMode(u32 bandwidth_khz) {
  return ModeSet("ATBM78xSetDVBTxMode", std::to_string(bandwidth_khz), dravoline_test::kMarkerTerrestrial);
}
ATBM78x_STATUS ATBM78xSetAutoPLPT2(void) { return Call("ATBM78xSetAutoPLPT2"); }
ATBM78x_STATUS ATBM78xSetDVBT2DisablePLPDecode(void) { return Call("ATBM78xSetDVBT2DisablePLPDecode"); }
ATBM78x_STATUS ATBM78xSetDVBT2EnablePLPDecode(void) { return Call("ATBM78xSetDVBT2EnablePLPDecode"); }
ATBM78x_STATUS ATBM78xSetPLPForMultiPLPDVBT2(u8 plp_id) {
  return Call("ATBM78xSetPLPForMultiPLPDVBT2", std::to_string(plp_id));
}
ATBM78x_STATUS ATBM78xDVBTxSignalParamsLockCheck(u8* lock) {
  return Out("ATBM78xDVBTxSignalParamsLockCheck", lock, 0);
}
ATBM78x_STATUS ATBM78xDVBTxModeDetected(u8* mode) { return Out("ATBM78xDVBTxModeDetected", mode, 255); }
ATBM78x_STATUS ATBM78xDVBTxChannelLockCheck(u8* lock) { return Out("ATBM78xDVBTxChannelLockCheck", lock, 0); }
ATBM78x_STATUS ATBM78xGetSignalParamsT(ATBM78x_DVBT_PARAMS* params) {
  ATBM78x_STATUS st = Call("ATBM78xGetSignalParamsT");
  *params = Double().t_params;
  return st;
}
ATBM78x_STATUS ATBM78xGetSignalParamsT2(ATBM78x_DVBT2_PARAMS* params) {
  ATBM78x_STATUS st = Call("ATBM78xGetSignalParamsT2");
  *params = Double().t2_params;
  return st;
}
ATBM78x_STATUS ATBM78xGetDVBTCFO(s32* cfo) { return Out("ATBM78xGetDVBTCFO", cfo, 0); }
ATBM78x_STATUS ATBM78xGetDVBT2CFO(s32* cfo) { return Out("ATBM78xGetDVBT2CFO", cfo, 0); }
ATBM78x_STATUS ATBM78xGetDVBTxSNR(u32* snr) { return Out("ATBM78xGetDVBTxSNR", snr, 0); }
ATBM78x_STATUS ATBM78xGetDVBTxBER(u32* ber) { return Out("ATBM78xGetDVBTxBER", ber, 0); }
ATBM78x_STATUS ATBM78xGetDVBTxPER(u32* per) { return Out("ATBM78xGetDVBTxPER", per, 0); }
ATBM78x_STATUS ATBM78xGetDVBTxPENum(u32* errors) { return Out("ATBM78xGetDVBTxPENum", errors, 0); }
ATBM78x_STATUS ATBM78xDVBTxSignalQuality(u8* sqi) { return Out("ATBM78xDVBTxSignalQuality", sqi, 0); }
ATBM78x_STATUS ATBM78xGetDVBTxSignalStrength(u8* ssi, s8 rssi_dbm) {
  // Logs the signal level under the plain name and drops that status. The value and the returned
  // status are scripted under the name ending in .ssi, which Count does not add to the plain name
  // because no bracket follows it.
  Call("ATBM78xGetDVBTxSignalStrength", std::to_string(rssi_dbm));
  return Out("ATBM78xGetDVBTxSignalStrength.ssi", ssi, 0);
}

// Cable.
ATBM78x_STATUS ATBM78xSetDVBCMode(ATBM78x_DVBC_MODE_TYPE mode) {
  return ModeSet("ATBM78xSetDVBCMode", std::to_string(mode), dravoline_test::kMarkerCable);
}
ATBM78x_STATUS ATBM78xDVBCChannelLockCheck(u8* lock) { return Out("ATBM78xDVBCChannelLockCheck", lock, 0); }
ATBM78x_STATUS ATBM78xGetDVBCCarrierOffset(s32* cfo) { return Out("ATBM78xGetDVBCCarrierOffset", cfo, 0); }
// Unscripted, the constellation reads as unknown instead of 0.
ATBM78x_STATUS ATBM78xGetDVBCQAM(u8* qam) { return Out("ATBM78xGetDVBCQAM", qam, ATBM78x_DVBC_UNKNOWN); }
ATBM78x_STATUS ATBM78xGetDVBCSymbolRate(u32* kbd) { return Out("ATBM78xGetDVBCSymbolRate", kbd, 0); }
ATBM78x_STATUS ATBM78xGetDVBCSNR(s32* snr) { return Out("ATBM78xGetDVBCSNR", snr, 0); }
ATBM78x_STATUS ATBM78xGetDVBCSignalQuality(u8* sqi) { return Out("ATBM78xGetDVBCSignalQuality", sqi, 0); }
ATBM78x_STATUS ATBM78xGetDVBCBER(u32* ber) { return Out("ATBM78xGetDVBCBER", ber, 0); }
ATBM78x_STATUS ATBM78xGetDVBCPER(u32* per) { return Out("ATBM78xGetDVBCPER", per, 0); }
ATBM78x_STATUS ATBM78xGetDVBCPENum(u32* errors) { return Out("ATBM78xGetDVBCPENum", errors, 0); }
ATBM78x_STATUS ATBM78xDVBCPerOptProcess(void) { return Call("ATBM78xDVBCPerOptProcess"); }

// FEC lock.
ATBM78x_STATUS ATBM78xFECLockFlag(u8* lock) { return Out("ATBM78xFECLockFlag", lock, 0); }
ATBM78x_STATUS ATBM78xSwapIQ(u8 swap) { return Call("ATBM78xSwapIQ", std::to_string(swap)); }

// Satellite blind scan: the calls are recorded; a pass ends at once.
ATBM78xDvbSxChannelScanParams gATBM78xDvbSxScanParams;
volatile u8 ATBM78xDvbSxBlindScanState;
ATBM78x_STATUS ATBM78xDvbSxBlindScanInit(struct atbm78x_demod* data) {
  // Both globals are set before the call is logged and regardless of the scripted status, so the
  // state becomes 1 even when a test makes this call fail. WRITE_ONCE makes each a single store
  // for readers on other threads.
  WRITE_ONCE(gATBM78xDvbSxScanParams.data, data);
  WRITE_ONCE(ATBM78xDvbSxBlindScanState, 1);
  return Call("ATBM78xDvbSxBlindScanInit");
}
ATBM78x_STATUS ATBM78xSetDvbSxBlindScanParams(u32 start, u32 stop) {
  // Both limits go into one entry, parted by a comma without a space, so a test must look for the
  // form (start,stop).
  return Call("ATBM78xSetDvbSxBlindScanParams", std::to_string(start) + "," + std::to_string(stop));
}
ATBM78x_STATUS ATBM78xSetDvbSxBlindScanParamsSymbolRange(u32 min_hz, u32 max_hz) {
  return Call("ATBM78xSetDvbSxBlindScanParamsSymbolRange", std::to_string(min_hz) + "," + std::to_string(max_hz));
}
ATBM78x_STATUS ATBM78xSetDvbSxBlindScanParamsBlindScanStep(u32 step) {
  return Call("ATBM78xSetDvbSxBlindScanParamsBlindScanStep", std::to_string(step));
}
ATBM78x_STATUS ATBM78xDvbSxUnicableFlagEnable(const ATBM78x_UNICABLE_PARAMS*) {
  // The parameters are ignored and the bare name is logged.
  return Call("ATBM78xDvbSxUnicableFlagEnable");
}
ATBM78x_STATUS ATBM78xDvbSxUnicableFlagDisable(void) { return Call("ATBM78xDvbSxUnicableFlagDisable"); }
ATBM78x_STATUS ATBM78xDvbSxUnicableSetCount(u8 pass) {
  return Call("ATBM78xDvbSxUnicableSetCount", std::to_string(pass));
}
// Returns at once and leaves the state alone: it stays 1 until ATBM78xDvbSxBlindScanStop clears
// it.
ATBM78x_STATUS ATBM78xDvbSxBlindScanStart(void) { return Call("ATBM78xDvbSxBlindScanStart"); }
ATBM78x_STATUS ATBM78xDvbSxBlindScanStop(void) {
  // Cleared before logging, so once the stop shows in the log the state is already 0. The data
  // pointer set by the init keeps its value.
  WRITE_ONCE(ATBM78xDvbSxBlindScanState, 0);
  return Call("ATBM78xDvbSxBlindScanStop");
}

}  // extern "C"
