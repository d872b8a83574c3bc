// The Virtual:X option table of the tuning tool: 185 named options in 12
// groups, each bound to one Virtual:X parameter id; the lookups by option
// name and by id; the parameter record built from a row and a value text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonquaverk {

// One row: the parameter id, the row's position within its group, the
// option text.
struct VXCmd {
  int32_t paramIndex;
  int32_t row;
  const char* paramName;
};

// Groups (parameter types) 0-11; 12 means none.
inline constexpr int kVxParamTypeCount = 12;
inline constexpr int kVxParamTypeNone = 12;

// The rows of one group, in search order (the order is behaviour).
struct VXCmdGroup {
  const VXCmd* rows;
  size_t size;
};
VXCmdGroup VxCmdGroup(int paramType);  // empty for a type outside 0-11

// By the name's prefix ("--virtualx-tsx", ..., "--qv"); 12 when none matches.
int param_name_to_param_type(const char* name);
// By the id's range; 12 (after the Unsupport line) for an unknown id.
int param_index_to_param_type(int32_t paramIndex);
// The first row of the name's group whose option text begins the name, or
// null (with its message).
const VXCmd* get_VXCmd_from_param_name(const char* name);
// The first row of the id's group with that id, or null (with its message).
const VXCmd* get_VXCmd_from_param_index(int32_t paramIndex);

// The record sent to the effect, laid out as a legacy parameter record with
// a 4-byte parameter: status, psize (4), vsize (4 or 16), the parameter id,
// then a 512-byte value area.
struct Virtualx_param_s {
  int32_t status;
  uint32_t psize;
  uint32_t vsize;
  int32_t cmd;
  uint8_t data[512];
};
static_assert(sizeof(Virtualx_param_s) == 528);

inline constexpr uint32_t kVxIntValueSize = 4;
inline constexpr uint32_t kVxTextValueSize = 16;

// Ids 82, 83, 84, 91, 93, 96, 99, 252, 255, 260, 299, 300, 301 carry an
// int32; every other id a 16-byte text.
bool IsVxIntParam(int32_t paramIndex);

// Fills `param` for `paramIndex` from `value`: an int32 read with "%d"
// (left as it was without a number), or the first 16 bytes of the text
// (zero-padded, no terminator for 16 characters or more). A negative id or
// no text leaves the record unchanged.
void init_effect_param_data(Virtualx_param_s* param, int32_t paramIndex, const char* value);

// The int32 value of a record.
int32_t VxIntValue(const Virtualx_param_s& param);

}  // namespace sonquaverk
