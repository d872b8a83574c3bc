/*
 * Translates option names and numeric parameter ids into table rows, and a row's id with a value
 * text into the record an effect takes. A lookup by name or by id first picks one group, through
 * kPrefixes or kRanges, and then scans that group alone, so a row is found only when the first
 * step leads to its group. The pointer returned leads into constant tables and stays valid for the
 * whole run. Its id then goes to init_effect_param_data, which picks the value's encoding from the
 * id alone.
 */
#include "vx_cmd.h"

#include <cstdio>
#include <cstring>

#include "console.h"

namespace sonquaverk {
namespace {

// The rows in the order they are searched.
constexpr VXCmd kGroup0[] = {
    {204, 0, "--frame-size"},
    {205, 1, "--input-pcm-stride"},
    {206, 2, "--output-pcm-stride"},
};
// The last two names begin with none of the texts in kPrefixes, so 217 and 218 are reached by id
// only: looking up "--multirate-enable" as a name ends in type 12.
constexpr VXCmd kGroup1[] = {
    {209, 0, "--virtualx-en"},
    {210, 1, "--virtualx-in-mode"},
    {211, 2, "--virtualx-out-mode"},
    {212, 3, "--virtualx-headroom-gain"},
    {213, 4, "--virtualx-processing-output-gain"},
    {214, 5, "--virtualx-reference-level"},
    {215, 6, "--virtualx-discard"},
    {216, 7, "--virtualx-multirate-processing-type"},
    {217, 8, "--multirate-enable"},
    {218, 9, "--multirate-filter-mode"},
};
// Ids 237 and 238 lie inside this group's range 221 to 242 but have no row, so a lookup of either
// picks the group, scans it and returns null.
constexpr VXCmd kGroup2[] = {
    {221, 0, "--virtualx-tsx-en"},
    {222, 1, "--virtualx-tsx-pssv-mtrx-en"},
    {223, 2, "--virtualx-tsx-horiznt-effect-ctrl"},
    {224, 3, "--virtualx-tsx-phantom-ctrgain"},
    {225, 4, "--virtualx-tsx-ctrgain"},
    {226, 5, "--virtualx-tsx-heightmix-coeff"},
    {227, 6, "--virtualx-tsx-height-out-gain"},
    {228, 7, "--virtualx-tsx-precond-front"},
    {229, 8, "--virtualx-tsx-precond-surnd"},
    {230, 9, "--virtualx-tsx-vxtopspk-loc"},
    {231, 10, "--virtualx-tsx-frnt-wide-en"},
    {232, 11, "--virtualx-tsx-hght-virtualizer-en"},
    {233, 12, "--virtualx-tsx-frnt-srnd-en"},
    {234, 13, "--virtualx-tsx-hght-upmix-en"},
    {235, 14, "--virtualx-tsx-lrmix-ratio2ctr"},
    {236, 15, "--virtualx-tsx-lfe-gain"},
    {239, 16, "--virtualx-tsx-height-discard"},
    {240, 17, "--virtualx-tsx-app-lstnr-dist"},
    {241, 18, "--virtualx-tsx-app-bttmspktoctr-dist"},
    {242, 19, "--virtualx-tsx-app-topspktoctr-dist"},
};
// The prefixes that lead here cover the dialogclarity and definition names. "--virtualx-cs2to3-en"
// begins with plain "--virtualx", so by name it is looked for in group 1, and only id 249 finds
// this row.
constexpr VXCmd kGroup3[] = {
    {245, 0, "--virtualx-dialogclarity-en"}, {246, 1, "--virtualx-dialogclarity-level"},
    {247, 2, "--virtualx-definition-en"},    {248, 3, "--virtualx-definition-lvl"},
    {249, 4, "--virtualx-cs2to3-en"},
};
// Rows keep search order, not id order. Ids 252 and 255 are claimed by group 11 in kRanges, so
// those two rows are found by name only.
constexpr VXCmd kGroup4[] = {
    {252, 0, "--loudness-control-en"},
    {255, 1, "--loudness-control-io-mode"},
    {253, 2, "--loudness-control-target-loudness"},
    {254, 3, "--loudness-control-preset"},
    {256, 4, "--loudness-control-latency-mode"},
    {257, 5, "--loudness-control-discard"},
};
// Ids 184 to 199 lie outside kRanges, so the "-app-" rows are found by name only. Id 163 is inside
// the range 142 to 182 but has no row.
constexpr VXCmd kGroup5[] = {
    {142, 0, "--tbhdx-front-en"},
    {143, 1, "--tbhdx-front-proc-mode"},
    {144, 2, "--tbhdx-front-spksize"},
    {145, 3, "--tbhdx-front-dynms"},
    {146, 4, "--tbhdx-front-hp-en"},
    {147, 5, "--tbhdx-front-hp-order"},
    {148, 6, "--tbhdx-front-bass-lvl"},
    {149, 7, "--tbhdx-front-extbass"},
    {150, 8, "--tbhdx-front-input-gain"},
    {151, 9, "--tbhdx-front-bypass-gain"},
    {152, 10, "--tbhdx-rear-en"},
    {153, 11, "--tbhdx-rear-proc-mode"},
    {154, 12, "--tbhdx-rear-spksize"},
    {155, 13, "--tbhdx-rear-dynms"},
    {156, 14, "--tbhdx-rear-hp-en"},
    {157, 15, "--tbhdx-rear-hp-order"},
    {158, 16, "--tbhdx-rear-bass-lvl"},
    {159, 17, "--tbhdx-rear-extbass"},
    {160, 18, "--tbhdx-rear-input-gain"},
    {161, 19, "--tbhdx-rear-bypass-gain"},
    {162, 20, "--tbhdx-center-en"},
    {164, 21, "--tbhdx-center-dynms"},
    {165, 22, "--tbhdx-center-hp-en"},
    {166, 23, "--tbhdx-center-hp-order"},
    {167, 24, "--tbhdx-center-bass-lvl"},
    {168, 25, "--tbhdx-center-extbass"},
    {169, 26, "--tbhdx-center-input-gain"},
    {170, 27, "--tbhdx-center-bypass-gain"},
    {171, 28, "--tbhdx-surround-en"},
    {172, 29, "--tbhdx-surround-proc-mode"},
    {173, 30, "--tbhdx-surround-spksize"},
    {174, 31, "--tbhdx-surround-dynms"},
    {175, 32, "--tbhdx-surround-hp-en"},
    {176, 33, "--tbhdx-surround-hp-order"},
    {177, 34, "--tbhdx-surround-bass-lvl"},
    {178, 35, "--tbhdx-surround-extbass"},
    {179, 36, "--tbhdx-surround-input-gain"},
    {180, 37, "--tbhdx-surround-bypass-gain"},
    {181, 38, "--tbhdx-delay-matching-gain"},
    {182, 39, "--tbhdx-discard"},
    {184, 40, "--tbhdx-front-app-spksize"},
    {185, 41, "--tbhdx-front-app-tgain"},
    {186, 42, "--tbhdx-front-app-hpr"},
    {187, 43, "--tbhdx-front-app-extbass"},
    {188, 44, "--tbhdx-center-app-spksize"},
    {189, 45, "--tbhdx-center-app-tgain"},
    {190, 46, "--tbhdx-center-app-hpr"},
    {191, 47, "--tbhdx-center-app-extbass"},
    {192, 48, "--tbhdx-surround-app-spksize"},
    {193, 49, "--tbhdx-surround-app-tgain"},
    {194, 50, "--tbhdx-surround-app-hpr"},
    {195, 51, "--tbhdx-surround-app-extbass"},
    {196, 52, "--tbhdx-rear-app-spksize"},
    {197, 53, "--tbhdx-rear-app-tgain"},
    {198, 54, "--tbhdx-rear-app-hpr"},
    {199, 55, "--tbhdx-rear-app-extbass"},
};
// Order matters because a row matches when its text begins the name: "--mbhl-volume-step" stops at
// "--mbhl-volume" and gives id 103, and "--mbhl-envelope-frequency" stops at "--mbhl-en" and gives
// 100. Their own rows are reached by ids 104 and 136.
constexpr VXCmd kGroup6[] = {
    {100, 0, "--mbhl-en"},
    {112, 1, "--mbhl-discard"},
    {101, 2, "--mbhl-bypass-gain"},
    {102, 3, "--mbhl-reference-level"},
    {103, 4, "--mbhl-volume"},
    {104, 5, "--mbhl-volume-step"},
    {105, 6, "--mbhl-balance-step"},
    {106, 7, "--mbhl-output-gain"},
    {107, 8, "--mbhl-cp-en"},
    {108, 9, "--mbhl-cp-level"},
    {109, 10, "--mbhl-ac-en"},
    {110, 11, "--mbhl-ac-level"},
    {128, 12, "--mbhl-boost"},
    {129, 13, "--mbhl-threshold"},
    {130, 14, "--mbhl-slow-offset"},
    {131, 15, "--mbhl-fast-attack"},
    {132, 16, "--mbhl-fast-release"},
    {133, 17, "--mbhl-slow-attack"},
    {134, 18, "--mbhl-slow-release"},
    {135, 19, "--mbhl-delay"},
    {136, 20, "--mbhl-envelope-frequency"},
    {111, 21, "--mbhl-mode"},
    {113, 22, "--mbhl-cross-low"},
    {114, 23, "--mbhl-cross-mid"},
    {115, 24, "--mbhl-comp-attacks"},
    {116, 25, "--mbhl-comp-low-release"},
    {117, 26, "--mbhl-comp-low-ratio"},
    {118, 27, "--mbhl-comp-low-thresh"},
    {119, 28, "--mbhl-comp-low-makeup"},
    {120, 29, "--mbhl-comp-mid-release"},
    {121, 30, "--mbhl-comp-mid-ratio"},
    {122, 31, "--mbhl-comp-mid-thresh"},
    {123, 32, "--mbhl-comp-mid-makeup"},
    {124, 33, "--mbhl-comp-high-release"},
    {125, 34, "--mbhl-comp-high-ratio"},
    {126, 35, "--mbhl-comp-high-thresh"},
    {127, 36, "--mbhl-comp-high-makeup"},
    {139, 37, "--mbhl-app-lowcross"},
    {140, 38, "--mbhl-app-midcross"},
};
// Id 260 is claimed by group 11 before this group's range is tested, so the first row here is
// found by name only.
constexpr VXCmd kGroup7[] = {
    {260, 0, "--aeq-enable"},         {262, 1, "--aeq-app-ch-link-mask"}, {261, 2, "--aeq-ch-ctrl-mask"},
    {263, 3, "--aeq-input-gain"},     {264, 4, "--aeq-output-gain"},      {265, 5, "--aeq-bypass-gain"},
    {266, 6, "--aeq-discard"},        {268, 7, "--aeq-app-band-num"},     {267, 8, "--aeq-app-band-en"},
    {269, 9, "--aeq-app-band-freq"},  {270, 10, "--aeq-app-band-gain"},   {271, 11, "--aeq-app-band-q"},
    {272, 12, "--aeq-app-band-type"},
};
constexpr VXCmd kGroup8[] = {
    {275, 0, "--geq-enable"},      {276, 1, "--geq-ch-ctrl-mask"}, {277, 2, "--geq-input-gain"},
    {278, 3, "--geq-band0-gain"},  {279, 4, "--geq-band1-gain"},   {280, 5, "--geq-band2-gain"},
    {281, 6, "--geq-band3-gain"},  {282, 7, "--geq-band4-gain"},   {283, 8, "--geq-band5-gain"},
    {284, 9, "--geq-band6-gain"},  {285, 10, "--geq-band7-gain"},  {286, 11, "--geq-band8-gain"},
    {287, 12, "--geq-band9-gain"}, {288, 13, "--geq-discard"},
};
constexpr VXCmd kGroup9[] = {
    {291, 0, "--ildetect-upmix-en"},
    {292, 1, "--ildetect-upmix-low-level-threshold"},
    {293, 2, "--ildetect-upmix-peak-hold-count"},
    {294, 3, "--ildetect-upmix-orig-lr-mix"},
    {295, 4, "--ildetect-upmix-srrnd-gain"},
    {296, 5, "--ildetect-upmix-srrnd-delay-en"},
    {297, 6, "--ildetect-upmix-discard"},
};
constexpr VXCmd kGroup10[] = {
    {92, 0, "--show-config"},
};
// Two rows share one option text. By name the scan stops at the first, id 84; the row for 83 is
// found by id. Ids 252, 255 and 260 repeat ids of groups 4 and 7 under other names.
constexpr VXCmd kGroup11[] = {
    {82, 0, "--qv-ui-vx-en"},
    {299, 1, "--qv-ui-vx-in-ch"},
    {300, 2, "--qv-ui-vx-out-ch"},
    {84, 3, "--qv-ui-vx-surd-mode"},
    {83, 4, "--qv-ui-vx-surd-mode"},
    {91, 5, "--qv-ui-vx-tru-vol"},
    {252, 6, "--qv-ui-vx-loudness-ctrl"},
    {255, 7, "--qv-ui-vx-loudness-io-mode"},
    {260, 8, "--qv-ui-vx-aeq-en"},
    {93, 9, "--qv-ui-vx-effect-en"},
    {96, 10, "--qv-ui-vx-mode"},
};

// Deduces N from the array, so a group's size follows its rows. The result points at the array
// itself, which must therefore outlive it, as the namespace-scope tables do.
template <size_t N>
constexpr VXCmdGroup G(const VXCmd (&rows)[N]) {
  return {rows, N};
}

// Indexed by parameter type: the position of a group here must agree with the paramType numbers in
// kPrefixes and kRanges.
constexpr VXCmdGroup kGroups[kVxParamTypeCount] = {G(kGroup0), G(kGroup1), G(kGroup2),  G(kGroup3),
                                                   G(kGroup4), G(kGroup5), G(kGroup6),  G(kGroup7),
                                                   G(kGroup8), G(kGroup9), G(kGroup10), G(kGroup11)};

// A second, hand-kept count, so that a row added or dropped unnoticed fails the build. Adding a
// row means changing this list and the total in RowsNumbered.
constexpr size_t kGroupSizes[kVxParamTypeCount] = {3, 10, 20, 5, 6, 56, 39, 13, 14, 7, 1, 11};

constexpr bool RowsNumbered() {
  size_t total = 0;
  for (int g = 0; g < kVxParamTypeCount; ++g) {
    if (kGroups[g].size != kGroupSizes[g]) return false;
    for (size_t r = 0; r < kGroups[g].size; ++r) {
      // The stored row must equal the array index, so inserting in the middle means renumbering
      // the rows after it.
      if (kGroups[g].rows[r].row != static_cast<int32_t>(r)) return false;
    }
    total += kGroups[g].size;
  }
  return total == 185;
}
static_assert(RowsNumbered(),
              "group sizes 3, 10, 20, 5, 6, 56, 39, 13, 14, 7, 1, 11; rows numbered in order");

// Name prefixes, tested in this order; the first that begins the name
// gives the group.
struct Prefix {
  const char* text;
  int paramType;
};
// A longer prefix must stand before a shorter one that begins it: "--virtualx-tsx-en" also begins
// with "--virtualx" and would land in group 1 if that entry came first.
constexpr Prefix kPrefixes[] = {
    {"--virtualx-tsx", 2},
    {"--virtualx-dialogclarity", 3},
    {"--virtualx-definition", 3},
    {"--virtualx", 1},
    {"--tbhdx", 5},
    {"--loudness", 4},
    {"--mbhl", 6},
    {"--aeq", 7},
    {"--geq", 8},
    {"--ildetect", 9},
    {"--frame-size", 0},
    {"--input-pcm-stride", 0},
    {"--output-pcm-stride", 0},
    {"--show", 10},
    {"--qv", 11},
};

bool BeginsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Id ranges, tested in this order (252, 255 and 260 belong to group 11
// before their own groups' ranges are tested).
struct Range {
  int32_t first, last;
  int paramType;
};
// Overlaps are settled by order: 260 meets {260, 260, 11} before {260, 272, 7}, while 261 falls
// through to group 7. A range may hold ids without a row, such as 301, and then the row scan
// decides.
constexpr Range kRanges[] = {
    {82, 84, 11},   {91, 91, 11},   {93, 93, 11},   {96, 96, 11},   {92, 92, 10},
    {252, 252, 11}, {255, 255, 11}, {260, 260, 11}, {299, 301, 11}, {100, 140, 6},
    {142, 182, 5},  {204, 206, 0},  {209, 218, 1},  {221, 242, 2},  {245, 249, 3},
    {252, 257, 4},  {260, 272, 7},  {275, 288, 8},  {291, 297, 9},
};

}  // namespace

VXCmdGroup VxCmdGroup(int paramType) {
  // Type 12, the value for none, is refused here too, since it is one past the last group.
  if (paramType < 0 || paramType >= kVxParamTypeCount) return {nullptr, 0};
  return kGroups[paramType];
}

int param_name_to_param_type(const char* name) {
  if (name == nullptr) return kVxParamTypeNone;
  for (const Prefix& p : kPrefixes) {
    if (BeginsWith(name, p.text)) return p.paramType;
  }
  return kVxParamTypeNone;
}

int param_index_to_param_type(int32_t paramIndex) {
  for (const Range& r : kRanges) {
    if (paramIndex >= r.first && paramIndex <= r.last) return r.paramType;
  }
  Text("%s() Error, Unsupport paramIndex:%d\n", "param_index_to_param_type", paramIndex);
  return kVxParamTypeNone;
}

const VXCmd* get_VXCmd_from_param_name(const char* name) {
  if (name == nullptr) {
    Text("%s() param name = NULL!\n", "get_VXCmd_from_param_name");
    return nullptr;
  }
  int type = param_name_to_param_type(name);
  if (type == kVxParamTypeNone) {
    Text("%s() can not get param_type from paramName:%s\n", "get_VXCmd_from_param_name", name);
    return nullptr;
  }
  // The none value equals the number of groups, so indexing before the test above would read past
  // the table.
  const VXCmdGroup group = kGroups[type];
  for (size_t r = 0; r < group.size; ++r) {
    if (BeginsWith(name, group.rows[r].paramName)) return &group.rows[r];
  }
  return nullptr;
}

const VXCmd* get_VXCmd_from_param_index(int32_t paramIndex) {
  int type = param_index_to_param_type(paramIndex);
  if (type == kVxParamTypeNone) {
    // No line break here: the next message continues on the same output line, and the tool's tests
    // compare that joined text.
    Text("%s() Invalid paramType:%d", "get_vx_cmd_table_from_paramType", type);
    Text("%s() Can't find VX_Cmd_Param table!\n", "get_VXCmd_from_param_index");
    return nullptr;
  }
  const VXCmdGroup group = kGroups[type];
  for (size_t r = 0; r < group.size; ++r) {
    if (group.rows[r].paramIndex == paramIndex) return &group.rows[r];
  }
  return nullptr;
}

bool IsVxIntParam(int32_t paramIndex) {
  // The value encoding hangs on this list alone: an id in it goes out as a 4-byte integer, another
  // as 16 bytes of text. 99 and 301 are listed although no row carries them.
  switch (paramIndex) {
    case 82:
    case 83:
    case 84:
    case 91:
    case 93:
    case 96:
    case 99:
    case 252:
    case 255:
    case 260:
    case 299:
    case 300:
    case 301:
      return true;
    default:
      return false;
  }
}

void init_effect_param_data(Virtualx_param_s* param, int32_t paramIndex, const char* value) {
  if (param == nullptr || paramIndex < 0 || value == nullptr) return;
  param->cmd = paramIndex;
  param->psize = 4;
  if (IsVxIntParam(paramIndex)) {
    param->vsize = kVxIntValueSize;
    int v = 0;
    // The copy happens only when a number was read. A caller that cleared the record first
    // therefore sends 0 for a text such as "x".
    if (std::sscanf(value, "%d", &v) == 1) std::memcpy(param->data, &v, sizeof(v));
  } else {
    param->vsize = kVxTextValueSize;
    // strncpy fills the rest of the 16 bytes with zeros for a shorter text; bytes of data beyond
    // them keep what they held.
    std::strncpy(reinterpret_cast<char*>(param->data), value, kVxTextValueSize);
  }
}

int32_t VxIntValue(const Virtualx_param_s& param) {
  int32_t v;
  std::memcpy(&v, param.data, sizeof(v));
  return v;
}

}  // namespace sonquaverk
