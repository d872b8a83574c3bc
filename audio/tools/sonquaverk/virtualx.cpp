#include "virtualx.h"

#include <cutils/properties.h>
#include <system/audio_effect.h>
#include <torvane/paths.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console.h"
#include "vx_cmd.h"
#include "vx_ini.h"

namespace sonquaverk {
namespace {

using android::AudioEffect;
using android::sp;

// Room of the parameter token (command line and interactive) and of the
// interactive value.
constexpr size_t kTokenRoom = 127;
constexpr size_t kValueRoom = 15;
constexpr size_t kPathRoom = 127;
constexpr unsigned kMaxModule = 6;
constexpr unsigned kMaxTestCase = 200;

// The last Virtual:X input: its record and row, cleared at every input.
Virtualx_param_s gVxParam;
const VXCmd* gVxCmd = nullptr;

void ClearCurrent() {
  gVxParam = {};
  gVxCmd = nullptr;
}

// setParameter / getParameter of a record through an aligned copy. Only a
// get brings the record back (a set's status stays out of the record, so
// sending it again sends the same bytes).
int Send(const sp<AudioEffect>& effect, Virtualx_param_s& param, bool get) {
  alignas(effect_param_t) uint8_t bytes[sizeof(Virtualx_param_s)];
  std::memcpy(bytes, &param, sizeof(param));
  auto* record = reinterpret_cast<effect_param_t*>(bytes);
  if (!get) return effect->setParameter(record);
  android::status_t st = effect->getParameter(record);
  std::memcpy(&param, bytes, sizeof(param));
  return st;
}

// "%d" of a text; false when it holds no number.
bool ReadInt(const char* text, int* out) { return text != nullptr && std::sscanf(text, "%d", out) == 1; }

// The number after `tag` ("m:" or "t:") in text; -1 if none is read.
int Tagged(const char* text, const char* tag) {
  const char* at = std::strstr(text, tag);
  int v = -1;
  if (at == nullptr || std::sscanf(at + std::strlen(tag), "%d", &v) != 1) return -1;
  return v;
}

// Report numbers of one check of the test command (init_virtualx_test_env
// and set_param_from_cmd_line check it alike, each with its own numbers).
struct TestCommandReports {
  int badIndex, invalid, badModule, badCase;
};
struct TestCommand {
  int module = -1;
  int testCase = -1;
};

// "4 98 m:<module> t:<case>": false after the report line.
bool ParseTestCommand(char** argv, const TestCommandReports& reports, TestCommand* out) {
  std::string token(argv[2], strnlen(argv[2], kTokenRoom));
  int index = 0;
  if (!ReadInt(token.c_str(), &index)) {
    Text("[Error:%d] <ParamIndex> Failed!\n", reports.badIndex);
    return false;
  }
  if (index != kVxTestCommandParam || std::strstr(argv[3], "m:") == nullptr ||
      std::strstr(argv[4], "t:") == nullptr) {
    Text("[Error:%d] Invalid commnd, pls use below command:\n", reports.invalid);
    Line("sonquaverk 4 98 m:x t:y");
    return false;
  }
  out->module = Tagged(argv[3], "m:");
  out->testCase = Tagged(argv[4], "t:");
  if (static_cast<unsigned>(out->module) > kMaxModule) {
    Text("[Error:%d] Un-support module:%d\n", reports.badModule, out->module);
    return false;
  }
  if (static_cast<unsigned>(out->testCase) > kMaxTestCase) {
    Text("[Error:%d] Un-support module:%d\n", reports.badCase, out->module);  // the module, as reported
    return false;
  }
  return true;
}

// The current row and record for a found row.
int Choose(const VXCmd* cmd, int32_t paramIndex, const char* value) {
  gVxCmd = cmd;
  init_effect_param_data(&gVxParam, paramIndex, value);
  return paramIndex;
}

VxParamSender FileLineSender(const sp<AudioEffect>& effect) {
  return [effect](Virtualx_param_s& param) {
    int status = effect != nullptr ? Send(effect, param, false) : android::NO_INIT;
    usleep(5 * 1000);  // the effect takes each line in turn
    return status;
  };
}

}  // namespace

int init_virtualx_test_env(int argc, char** argv) {
  if (argc != 5) return 0;
  TestCommand command;
  if (!ParseTestCommand(argv, {1128, 1133, 1142, 1146}, &command)) return -1;
  set_virtualx_lib_ini_prop(command.module);
  return 0;
}

int set_virtualx_lib_ini_prop(int module) {
  const std::string value = std::to_string(module);
  int result = property_set(kVxIniProperty, value.c_str());
  Text("++[%s] property_set() test INI:%d\n", result >= 0 ? "OK" : "NG", module);
  return result;
}

int check_virtualx_ini_type(const sp<AudioEffect>& effect, int module) {
  gVxParam = {};
  gVxParam.psize = 4;
  gVxParam.vsize = kVxIntValueSize;
  gVxParam.cmd = kVxIniTypeParam;
  int answer = -1;
  if (effect != nullptr && Send(effect, gVxParam, true) >= 0) answer = VxIntValue(gVxParam);
  if (answer == module) return 0;
  // The effect's answer under "Virtual load INI", the module under "Test Module INI".
  Text("Error:%d Virtual load INI:%d != Test Module INI:%d\n", 1180, answer, module);
  return -1;
}

const char* module_id_to_ini(int module) {
  static const char* const kFiles[] = {"t-virtualx.ini", "t-mbhl.ini", "t-loudness.ini", "t-geq.ini",
                                       "t-aeq.ini",      "t-ild.ini",  "t-eil.ini"};
  if (static_cast<unsigned>(module) > kMaxModule) {
    Text("Error, Not support module: %d\n", module);
    return nullptr;
  }
  return kFiles[module];
}

int load_ini_session(const sp<AudioEffect>& effect, const char* file, int testCase) {
  char path[kPathRoom + 1];
  std::snprintf(path, sizeof(path), "%s/%s", kVxIniDir, file != nullptr ? file : "");
  std::FILE* in = file != nullptr ? std::fopen(torvane::MapPath(path).c_str(), "r") : nullptr;
  if (in == nullptr) {
    Text("[Failed] fopen() %s\n", path);
    return -1;
  }
  if (testCase < 0) {
    Text("Please enter Test case Num: ");
    int32_t typed = 0;
    Read r = ReadNumber(&typed);
    if (r != Read::kNumber) {
      if (r == Read::kEnded) Line("Erorr input! Pls Retry!");
      Line("[Failed] Invalid case Num, Exit!");
      std::fclose(in);
      return -1;
    }
    testCase = typed;
  }
  Text("[Test case %d] Start ...\n", testCase);
  int applied = WalkVxIniFile(in, testCase, FileLineSender(effect));
  Text("[Test case %d] Done! Apply params:%d\n", testCase, applied);
  std::fclose(in);
  return 0;
}

int set_param_for_file_cmd_line(const sp<AudioEffect>& effect, const char* line) {
  return SetParamForFileLine(FileLineSender(effect), line);
}

int set_param_from_cmd_line(const sp<AudioEffect>& effect, int argc, char** argv) {
  ClearCurrent();
  if (argc < 4) return -1;
  std::string token(argv[2], strnlen(argv[2], kTokenRoom));
  if (token.find("--") != std::string::npos) {
    const VXCmd* cmd = get_VXCmd_from_param_name(token.c_str());
    if (cmd == nullptr) {
      Text(">>main() parse <ParamIndex> Failed! paramIndexBuf:%s\n", token.c_str());
      return -1;
    }
    return Choose(cmd, cmd->paramIndex, argv[3]);
  }
  if (argc == 5) {
    TestCommand command;
    if (!ParseTestCommand(argv, {1225, 1230, 1239, 1243}, &command)) return -1;
    const char* file = module_id_to_ini(command.module);
    if (file == nullptr) {
      Text("[Error:%d] module_ini = NULL, module:%d\n", 1249, command.module);
      return -1;
    }
    if (check_virtualx_ini_type(effect, command.module) < 0) {
      Text("[Error:%d] VirtualX Lib load INI Fail!\n", 1255);
      return -1;
    }
    // The OK line only for a file that was applied (a missing file has
    // been reported).
    if (load_ini_session(effect, file, command.testCase) == 0)
      Text("[OK] Module: %s  TestCase: %d Done!\n", file, command.testCase);
    return -1;  // nothing further to send
  }
  int index = 0;
  if (!ReadInt(token.c_str(), &index)) {
    Text(">>main() [%d] <ParamIndex> Failed!\n", 1268);
    return -1;
  }
  const VXCmd* cmd = get_VXCmd_from_param_index(index);
  if (cmd == nullptr) {
    Text(">>main() [%d] Not find VXCmd for ParamIndex:%d\n", 1274, index);
    return -1;
  }
  return Choose(cmd, index, argv[3]);
}

int set_param_from_scanf(const VxEffectHolder& effect, int /*effectIndex*/) {
  ClearCurrent();
  std::string token, value;
  Read r = ReadWord(&token, kTokenRoom);
  Read v = r == Read::kEnded ? Read::kEnded : ReadWord(&value, kValueRoom);
  if (r != Read::kNumber || v != Read::kNumber) {
    // A word longer than its room was read whole; at the end of input the
    // word to skip is not there either.
    if (r == Read::kEnded || v == Read::kEnded) Line("Erorr input! Pls Retry!");
    Text(">>scanf() [%d] <ParamIndex> Failed!\n", 1026);
    return -1;
  }
  if (token.find("--") != std::string::npos) {
    const VXCmd* cmd = get_VXCmd_from_param_name(token.c_str());
    if (cmd == nullptr) {
      Text(">>scanf() [%d] Can't find <ParamIndex> for ParamName:%s\n", 1034, token.c_str());
      return -1;
    }
    return Choose(cmd, cmd->paramIndex, value.c_str());
  }
  int index = 0;
  if (!ReadInt(token.c_str(), &index)) {
    Text(">>scanf() [%d] <ParamIndex> Failed!\n", 1047);
    return -1;
  }
  if (index == kVxLoadIniParam) {
    sp<AudioEffect> held = effect();  // created first, as for any Virtual:X command
    if (held == nullptr) return kVxFailureExit;
    load_ini_session(held, value.c_str(), -1);
    return -1;
  }
  const VXCmd* cmd = get_VXCmd_from_param_index(index);
  if (cmd == nullptr) {
    Text(">>scanf() [%d] Not find VXCmd for ParamIndex:%d\n", 1057, index);
    return -1;
  }
  return Choose(cmd, index, value.c_str());
}

int Virtualx_effect_func(const sp<AudioEffect>& effect, int /*paramIndex*/) {
  if (gVxCmd == nullptr) {
    Line("Warning, VxCmd is NULL!");
    return -1;
  }
  if (effect == nullptr) {
    Line("Invalid gAudioEffect = NULL");
    return -1;
  }
  const char* result = Send(effect, gVxParam, false) == 0 ? "OK" : "NG";
  if (IsVxIntParam(gVxParam.cmd)) {
    Text("->[%s] ParamIndex:%d ParamValType:Int %s = %d\n", result, gVxParam.cmd, gVxCmd->paramName,
         VxIntValue(gVxParam));
  } else {
    Text("->[%s] ParamIndex:%d ParamValType:CStr %s = %.*s\n", result, gVxParam.cmd, gVxCmd->paramName,
         static_cast<int>(kVxTextValueSize), reinterpret_cast<const char*>(gVxParam.data));
  }
  return 0;
}

}  // namespace sonquaverk
