// The Virtual:X option table and its lookups, against the table as the
// tool's documentation gives it (transcribed here row by row, in order), and
// the record a row and a value make.
#include <gtest/gtest.h>
#include <vx_cmd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "captured_console.h"

namespace sonquaverk::testing {
namespace {

// Holds the expected copy of the option table and compares the real one with it by position, by
// name and by id, then checks the records built from an id and a value. A lookup works in two
// steps: the name or id first gives a group number, with 12 standing for no group, and then a row
// is sought inside that group. The group step therefore has a test of its own, and the whole-table
// test lists the rows this scheme cannot reach. Messages printed along the way go to a
// CapturedConsole, which one test compares exactly. The record checks need no table row, only an
// id and its text.
struct Row {
  int group;
  int32_t id;
  const char* name;
};

// Group, id and option text of every row, in the table's order.
const Row kTable[] = {
    {0, 204, "--frame-size"},
    {0, 205, "--input-pcm-stride"},
    {0, 206, "--output-pcm-stride"},
    {1, 209, "--virtualx-en"},
    {1, 210, "--virtualx-in-mode"},
    {1, 211, "--virtualx-out-mode"},
    {1, 212, "--virtualx-headroom-gain"},
    {1, 213, "--virtualx-processing-output-gain"},
    {1, 214, "--virtualx-reference-level"},
    {1, 215, "--virtualx-discard"},
    {1, 216, "--virtualx-multirate-processing-type"},
    {1, 217, "--multirate-enable"},
    {1, 218, "--multirate-filter-mode"},
    {2, 221, "--virtualx-tsx-en"},
    {2, 222, "--virtualx-tsx-pssv-mtrx-en"},
    {2, 223, "--virtualx-tsx-horiznt-effect-ctrl"},
    {2, 224, "--virtualx-tsx-phantom-ctrgain"},
    {2, 225, "--virtualx-tsx-ctrgain"},
    {2, 226, "--virtualx-tsx-heightmix-coeff"},
    {2, 227, "--virtualx-tsx-height-out-gain"},
    {2, 228, "--virtualx-tsx-precond-front"},
    {2, 229, "--virtualx-tsx-precond-surnd"},
    {2, 230, "--virtualx-tsx-vxtopspk-loc"},
    {2, 231, "--virtualx-tsx-frnt-wide-en"},
    {2, 232, "--virtualx-tsx-hght-virtualizer-en"},
    {2, 233, "--virtualx-tsx-frnt-srnd-en"},
    {2, 234, "--virtualx-tsx-hght-upmix-en"},
    {2, 235, "--virtualx-tsx-lrmix-ratio2ctr"},
    {2, 236, "--virtualx-tsx-lfe-gain"},
    {2, 239, "--virtualx-tsx-height-discard"},
    {2, 240, "--virtualx-tsx-app-lstnr-dist"},
    {2, 241, "--virtualx-tsx-app-bttmspktoctr-dist"},
    {2, 242, "--virtualx-tsx-app-topspktoctr-dist"},
    {3, 245, "--virtualx-dialogclarity-en"},
    {3, 246, "--virtualx-dialogclarity-level"},
    {3, 247, "--virtualx-definition-en"},
    {3, 248, "--virtualx-definition-lvl"},
    {3, 249, "--virtualx-cs2to3-en"},
    {4, 252, "--loudness-control-en"},
    {4, 255, "--loudness-control-io-mode"},
    {4, 253, "--loudness-control-target-loudness"},
    {4, 254, "--loudness-control-preset"},
    {4, 256, "--loudness-control-latency-mode"},
    {4, 257, "--loudness-control-discard"},
    {5, 142, "--tbhdx-front-en"},
    {5, 143, "--tbhdx-front-proc-mode"},
    {5, 144, "--tbhdx-front-spksize"},
    {5, 145, "--tbhdx-front-dynms"},
    {5, 146, "--tbhdx-front-hp-en"},
    {5, 147, "--tbhdx-front-hp-order"},
    {5, 148, "--tbhdx-front-bass-lvl"},
    {5, 149, "--tbhdx-front-extbass"},
    {5, 150, "--tbhdx-front-input-gain"},
    {5, 151, "--tbhdx-front-bypass-gain"},
    {5, 152, "--tbhdx-rear-en"},
    {5, 153, "--tbhdx-rear-proc-mode"},
    {5, 154, "--tbhdx-rear-spksize"},
    {5, 155, "--tbhdx-rear-dynms"},
    {5, 156, "--tbhdx-rear-hp-en"},
    {5, 157, "--tbhdx-rear-hp-order"},
    {5, 158, "--tbhdx-rear-bass-lvl"},
    {5, 159, "--tbhdx-rear-extbass"},
    {5, 160, "--tbhdx-rear-input-gain"},
    {5, 161, "--tbhdx-rear-bypass-gain"},
    {5, 162, "--tbhdx-center-en"},
    {5, 164, "--tbhdx-center-dynms"},
    {5, 165, "--tbhdx-center-hp-en"},
    {5, 166, "--tbhdx-center-hp-order"},
    {5, 167, "--tbhdx-center-bass-lvl"},
    {5, 168, "--tbhdx-center-extbass"},
    {5, 169, "--tbhdx-center-input-gain"},
    {5, 170, "--tbhdx-center-bypass-gain"},
    {5, 171, "--tbhdx-surround-en"},
    {5, 172, "--tbhdx-surround-proc-mode"},
    {5, 173, "--tbhdx-surround-spksize"},
    {5, 174, "--tbhdx-surround-dynms"},
    {5, 175, "--tbhdx-surround-hp-en"},
    {5, 176, "--tbhdx-surround-hp-order"},
    {5, 177, "--tbhdx-surround-bass-lvl"},
    {5, 178, "--tbhdx-surround-extbass"},
    {5, 179, "--tbhdx-surround-input-gain"},
    {5, 180, "--tbhdx-surround-bypass-gain"},
    {5, 181, "--tbhdx-delay-matching-gain"},
    {5, 182, "--tbhdx-discard"},
    {5, 184, "--tbhdx-front-app-spksize"},
    {5, 185, "--tbhdx-front-app-tgain"},
    {5, 186, "--tbhdx-front-app-hpr"},
    {5, 187, "--tbhdx-front-app-extbass"},
    {5, 188, "--tbhdx-center-app-spksize"},
    {5, 189, "--tbhdx-center-app-tgain"},
    {5, 190, "--tbhdx-center-app-hpr"},
    {5, 191, "--tbhdx-center-app-extbass"},
    {5, 192, "--tbhdx-surround-app-spksize"},
    {5, 193, "--tbhdx-surround-app-tgain"},
    {5, 194, "--tbhdx-surround-app-hpr"},
    {5, 195, "--tbhdx-surround-app-extbass"},
    {5, 196, "--tbhdx-rear-app-spksize"},
    {5, 197, "--tbhdx-rear-app-tgain"},
    {5, 198, "--tbhdx-rear-app-hpr"},
    {5, 199, "--tbhdx-rear-app-extbass"},
    {6, 100, "--mbhl-en"},
    {6, 112, "--mbhl-discard"},
    {6, 101, "--mbhl-bypass-gain"},
    {6, 102, "--mbhl-reference-level"},
    {6, 103, "--mbhl-volume"},
    {6, 104, "--mbhl-volume-step"},
    {6, 105, "--mbhl-balance-step"},
    {6, 106, "--mbhl-output-gain"},
    {6, 107, "--mbhl-cp-en"},
    {6, 108, "--mbhl-cp-level"},
    {6, 109, "--mbhl-ac-en"},
    {6, 110, "--mbhl-ac-level"},
    {6, 128, "--mbhl-boost"},
    {6, 129, "--mbhl-threshold"},
    {6, 130, "--mbhl-slow-offset"},
    {6, 131, "--mbhl-fast-attack"},
    {6, 132, "--mbhl-fast-release"},
    {6, 133, "--mbhl-slow-attack"},
    {6, 134, "--mbhl-slow-release"},
    {6, 135, "--mbhl-delay"},
    {6, 136, "--mbhl-envelope-frequency"},
    {6, 111, "--mbhl-mode"},
    {6, 113, "--mbhl-cross-low"},
    {6, 114, "--mbhl-cross-mid"},
    {6, 115, "--mbhl-comp-attacks"},
    {6, 116, "--mbhl-comp-low-release"},
    {6, 117, "--mbhl-comp-low-ratio"},
    {6, 118, "--mbhl-comp-low-thresh"},
    {6, 119, "--mbhl-comp-low-makeup"},
    {6, 120, "--mbhl-comp-mid-release"},
    {6, 121, "--mbhl-comp-mid-ratio"},
    {6, 122, "--mbhl-comp-mid-thresh"},
    {6, 123, "--mbhl-comp-mid-makeup"},
    {6, 124, "--mbhl-comp-high-release"},
    {6, 125, "--mbhl-comp-high-ratio"},
    {6, 126, "--mbhl-comp-high-thresh"},
    {6, 127, "--mbhl-comp-high-makeup"},
    {6, 139, "--mbhl-app-lowcross"},
    {6, 140, "--mbhl-app-midcross"},
    {7, 260, "--aeq-enable"},
    {7, 262, "--aeq-app-ch-link-mask"},
    {7, 261, "--aeq-ch-ctrl-mask"},
    {7, 263, "--aeq-input-gain"},
    {7, 264, "--aeq-output-gain"},
    {7, 265, "--aeq-bypass-gain"},
    {7, 266, "--aeq-discard"},
    {7, 268, "--aeq-app-band-num"},
    {7, 267, "--aeq-app-band-en"},
    {7, 269, "--aeq-app-band-freq"},
    {7, 270, "--aeq-app-band-gain"},
    {7, 271, "--aeq-app-band-q"},
    {7, 272, "--aeq-app-band-type"},
    {8, 275, "--geq-enable"},
    {8, 276, "--geq-ch-ctrl-mask"},
    {8, 277, "--geq-input-gain"},
    {8, 278, "--geq-band0-gain"},
    {8, 279, "--geq-band1-gain"},
    {8, 280, "--geq-band2-gain"},
    {8, 281, "--geq-band3-gain"},
    {8, 282, "--geq-band4-gain"},
    {8, 283, "--geq-band5-gain"},
    {8, 284, "--geq-band6-gain"},
    {8, 285, "--geq-band7-gain"},
    {8, 286, "--geq-band8-gain"},
    {8, 287, "--geq-band9-gain"},
    {8, 288, "--geq-discard"},
    {9, 291, "--ildetect-upmix-en"},
    {9, 292, "--ildetect-upmix-low-level-threshold"},
    {9, 293, "--ildetect-upmix-peak-hold-count"},
    {9, 294, "--ildetect-upmix-orig-lr-mix"},
    {9, 295, "--ildetect-upmix-srrnd-gain"},
    {9, 296, "--ildetect-upmix-srrnd-delay-en"},
    {9, 297, "--ildetect-upmix-discard"},
    {10, 92, "--show-config"},
    {11, 82, "--qv-ui-vx-en"},
    {11, 299, "--qv-ui-vx-in-ch"},
    {11, 300, "--qv-ui-vx-out-ch"},
    {11, 84, "--qv-ui-vx-surd-mode"},
    {11, 83, "--qv-ui-vx-surd-mode"},
    {11, 91, "--qv-ui-vx-tru-vol"},
    {11, 252, "--qv-ui-vx-loudness-ctrl"},
    {11, 255, "--qv-ui-vx-loudness-io-mode"},
    {11, 260, "--qv-ui-vx-aeq-en"},
    {11, 93, "--qv-ui-vx-effect-en"},
    {11, 96, "--qv-ui-vx-mode"},
};

// Walks the expected rows with a position that restarts at 0 whenever the group number changes, so
// the rows of one group must stay together in kTable. Each real row must also carry its own
// position within the group in its row field. Inserting a row in the middle of a group therefore
// shifts the expected position of the rows after it.
TEST(VxCmdTable, RowsInOrderWithinTheirGroups) {
  ASSERT_EQ(std::size(kTable), 185u);
  int row = 0, group = -1;
  for (const Row& r : kTable) {
    if (r.group != group) {
      group = r.group;
      row = 0;
    }
    SCOPED_TRACE(r.name);
    VXCmdGroup g = VxCmdGroup(r.group);
    // This has to be an ASSERT: the next lines index g.rows with row, and a group shorter than
    // expected would be read past its end.
    ASSERT_LT(static_cast<size_t>(row), g.size);
    EXPECT_EQ(g.rows[row].paramIndex, r.id);
    EXPECT_EQ(g.rows[row].row, row);
    EXPECT_STREQ(g.rows[row].paramName, r.name);
    ++row;
  }
  // The loop above only proves that the expected rows exist, not that there are no more. Adding up
  // the sizes of the groups catches an extra row at the end of one of them, for example group 0
  // with 4 rows, which would make the total 186.
  size_t total = 0;
  for (int t = 0; t < kVxParamTypeCount; ++t) total += VxCmdGroup(t).size;
  EXPECT_EQ(total, 185u);
  // 12 is the number the group functions give for no match, so it must name an empty group.
  EXPECT_EQ(VxCmdGroup(12).size, 0u);
}

// Every row by name and by id; where the table itself hides a row, the
// row the lookup gives instead.
TEST(VxCmdTable, EveryRowByNameAndById) {
  struct Exception {
    const char* name;
    int32_t byName;  // -1: not found
  };
  // A name is matched by the first row of its group whose text begins it, so a short option hides
  // a longer one further down: "--mbhl-volume" (103) stands before "--mbhl-volume-step" (104), and
  // "--mbhl-en" (100) also begins "--mbhl-envelope-frequency". The three names that are not found
  // fail in the group step: "--multirate-" belongs to no prefix, and "--virtualx-cs2to3-en" is
  // sent to group 1 while its row is in group 3.
  const Exception kByName[] = {
      {"--multirate-enable", -1},  {"--multirate-filter-mode", -1},    {"--virtualx-cs2to3-en", -1},
      {"--mbhl-volume-step", 103}, {"--mbhl-envelope-frequency", 100},
  };
  // Ids whose lookup gives another row: 83 shares 84's text; 252, 255 and
  // 260 land in group 11 first.
  const std::set<std::string> kHiddenById = {"--loudness-control-en", "--loudness-control-io-mode",
                                             "--aeq-enable"};
  // Lookups that find nothing print messages; they are caught here without being compared, as
  // LookupMessages covers their text.
  CapturedConsole quiet;
  for (const Row& r : kTable) {
    SCOPED_TRACE(r.name);
    int32_t expected = r.id;
    for (const Exception& e : kByName) {
      if (std::strcmp(e.name, r.name) == 0) expected = e.byName;
    }
    // Two rows of group 11 carry this text, 84 first and 83 after it, so both passes of the loop
    // must expect 84 by name. By id each of them is still found as itself.
    if (std::strcmp(r.name, "--qv-ui-vx-surd-mode") == 0) expected = 84;
    const VXCmd* byName = get_VXCmd_from_param_name(r.name);
    if (expected < 0) {
      EXPECT_EQ(byName, nullptr);
    } else {
      ASSERT_NE(byName, nullptr);
      EXPECT_EQ(byName->paramIndex, expected);
    }
    const VXCmd* byId = get_VXCmd_from_param_index(r.id);
    // The skip must come before the ASSERT_NE below, since these ids give no row although their
    // names do: "--tbhdx-front-app-spksize" is found by name as 184, while 184 by id gives null.
    if (r.id >= 184 && r.id <= 199) {
      EXPECT_EQ(byId, nullptr);  // the "-app-" rows of group 5 have no id range
      continue;
    }
    ASSERT_NE(byId, nullptr);
    EXPECT_EQ(byId->paramIndex, r.id);
    // The set holds names and not ids because an id such as 252 occurs in two rows. For
    // "--loudness-control-en" the lookup returns the group 11 row with the same id and another
    // text; when the loop later reaches that group 11 row, "--qv-ui-vx-loudness-ctrl", the texts
    // must be equal.
    if (kHiddenById.count(r.name) != 0) {
      EXPECT_EQ(param_index_to_param_type(r.id), 11);
      EXPECT_STRNE(byId->paramName, r.name);
    } else {
      EXPECT_STREQ(byId->paramName, r.name);
    }
  }
}

TEST(VxCmdTable, GroupsByPrefixAndByRange) {
  struct ByName {
    const char* name;
    int group;
  };
  // A name needs only the right beginning, not a row: "--tbhdx-anything" still gives group 5.
  // Where prefixes overlap the longer one must win, so "--virtualx-tsx-en" gives 2 and not the 1
  // of plain "--virtualx". One leading dash or an empty name matches nothing and gives 12.
  const ByName names[] = {
      {"--virtualx-tsx-en", 2},
      {"--virtualx-dialogclarity-level", 3},
      {"--virtualx-definition-x", 3},
      {"--virtualx-cs2to3-en", 1},
      {"--virtualx", 1},
      {"--tbhdx-anything", 5},
      {"--loudness", 4},
      {"--mbhl-en", 6},
      {"--aeq-enable", 7},
      {"--geq-enable", 8},
      {"--ildetect-upmix-en", 9},
      {"--frame-size", 0},
      {"--input-pcm-stride", 0},
      {"--output-pcm-stride", 0},
      {"--show-config", 10},
      {"--qv-ui-vx-en", 11},
      {"--multirate-enable", 12},
      {"-virtualx", 12},
      {"", 12},
  };
  for (const ByName& n : names) EXPECT_EQ(param_name_to_param_type(n.name), n.group) << n.name;
  EXPECT_EQ(param_name_to_param_type(nullptr), 12);
  struct ById {
    int32_t id;
    int group;
  };
  // The pairs sit mostly at the ends of the id ranges, with the single ids that break them. 92
  // gives group 10 between 91 and 93, which both give 11. 252, 255 and 260 give 11 although 253
  // and 257 give 4 and 261 gives 7, so those single ids must win over the ranges around them. 301
  // belongs to group 11 without having a row there.
  const ById ids[] = {{82, 11},  {83, 11},  {84, 11},  {91, 11},  {92, 10}, {93, 11}, {96, 11}, {252, 11},
                      {255, 11}, {260, 11}, {299, 11}, {301, 11}, {100, 6}, {140, 6}, {142, 5}, {182, 5},
                      {204, 0},  {206, 0},  {209, 1},  {218, 1},  {221, 2}, {242, 2}, {245, 3}, {249, 3},
                      {253, 4},  {257, 4},  {261, 7},  {272, 7},  {275, 8}, {288, 8}, {291, 9}, {297, 9}};
  CapturedConsole quiet;
  for (const ById& i : ids) EXPECT_EQ(param_index_to_param_type(i.id), i.group) << i.id;
}

// The messages of the lookups that find nothing.
TEST(VxCmdTable, LookupMessages) {
  struct Case {
    const char* name;  // null: look up `id`
    int32_t id;
    std::string printed;
  };
  const std::string unsupported = "[AudioEffect] param_index_to_param_type() Error, Unsupport paramIndex:";
  // The first of these two messages ends without a line break, so the second follows directly
  // after "12". The comparison is exact, and a space or line break added on either side makes the
  // four cases that use this text fail.
  const std::string noTable =
      "[AudioEffect] get_vx_cmd_table_from_paramType() Invalid paramType:12"
      "[AudioEffect] get_VXCmd_from_param_index() Can't find VX_Cmd_Param table!\n";
  // There are two ways to find nothing. An id outside the groups, such as 97 between 96 and 100,
  // fails in the group step and prints the whole chain of messages. An id or name whose group is
  // known but has no such row, such as 137 or "--mbhl", returns null in silence. In the rows with
  // a name the id is unused.
  const Case cases[] = {
      {nullptr, 184, unsupported + "184\n" + noTable},
      {nullptr, 199, unsupported + "199\n" + noTable},
      {nullptr, 97, unsupported + "97\n" + noTable},
      {nullptr, -1, unsupported + "-1\n" + noTable},
      {nullptr, 137, ""},  // group 6, no row: nothing printed here
      {nullptr, 301, ""},
      {"--bogus", 0,
       "[AudioEffect] get_VXCmd_from_param_name() can not get param_type from paramName:--bogus\n"},
      {"--mbhl", 0, ""},  // group 6, no row begins it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : std::to_string(c.id));
    // The capture is made anew for each case, so the text compared below comes from one lookup
    // only.
    CapturedConsole out;
    const VXCmd* cmd =
        c.name != nullptr ? get_VXCmd_from_param_name(c.name) : get_VXCmd_from_param_index(c.id);
    EXPECT_EQ(cmd, nullptr);
    EXPECT_EQ(out.text(), c.printed);
  }
  // A null name cannot be a row of the cases above, where null means to look up the id instead. It
  // is caught before the group step, so only its own message appears.
  CapturedConsole out;
  EXPECT_EQ(get_VXCmd_from_param_name(nullptr), nullptr);
  EXPECT_EQ(out.text(), "[AudioEffect] get_VXCmd_from_param_name() param name = NULL!\n");
}

TEST(VxCmdTable, ValueKinds) {
  // 99 and 301 count as int ids although no row has them: the kind depends on the id alone, not on
  // the table. The sweep from 0 to 399 also proves that no other id in that span is an int, so a
  // new int option must be added here too.
  const std::set<int32_t> ints = {82, 83, 84, 91, 93, 96, 99, 252, 255, 260, 299, 300, 301};
  for (int32_t id = 0; id < 400; ++id) EXPECT_EQ(IsVxIntParam(id), ints.count(id) != 0) << id;

  struct Case {
    int32_t id;
    const char* value;
    uint32_t vsize;
    std::vector<uint8_t> data;  // the first bytes of the value area; the rest stays zero
  };
  // An int value is stored as four bytes, lowest first: -3 is 0xfffffffd and gives fd ff ff ff. A
  // text value has a vsize of 16 whatever its length, even when empty. The 19-character text is
  // cut after "f", which fills all 16 bytes and leaves no room for a terminating zero, so readers
  // must limit the length themselves.
  const Case cases[] = {
      {96, "2", 4, {2, 0, 0, 0}},
      {96, "-3", 4, {0xfd, 0xff, 0xff, 0xff}},
      {96, "x", 4, {0, 0, 0, 0}},  // no number: left as it was (zero)
      {100, "1", 16, {'1'}},
      {100, "", 16, {}},
      {100,
       "0123456789abcdefXYZ",
       16,
       {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + c.value);
    // Starting from zero matters for the case "x": the value is left untouched there, and the
    // expected zero is the one set here.
    Virtualx_param_s p = {};
    init_effect_param_data(&p, c.id, c.value);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.psize, 4u);
    EXPECT_EQ(p.vsize, c.vsize);
    EXPECT_EQ(p.cmd, c.id);
    // The whole data area is compared, not just vsize bytes, so a write beyond the value would
    // show up as well.
    std::vector<uint8_t> expected(sizeof(p.data), 0);
    std::copy(c.data.begin(), c.data.end(), expected.begin());
    EXPECT_EQ(std::vector<uint8_t>(p.data, p.data + sizeof(p.data)), expected);
  }
  // A negative id or no text leaves the record as it was; an int with no
  // number keeps the value it had.
  Virtualx_param_s p = {};
  init_effect_param_data(&p, 96, "7");
  // The snapshot is taken once the record holds 7, so the two calls that follow must change
  // neither the value nor the header fields. The last call, with "none", is valid but has no
  // number in it, and reading the value back must still give 7.
  Virtualx_param_s before = p;
  init_effect_param_data(&p, -1, "5");
  init_effect_param_data(&p, 96, nullptr);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0);
  init_effect_param_data(&p, 96, "none");
  EXPECT_EQ(VxIntValue(p), 7);
}

}  // namespace
}  // namespace sonquaverk::testing
