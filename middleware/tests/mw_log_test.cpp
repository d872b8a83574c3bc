/*
 * Checks how MwLog turns a print call into an Android log line: the level filter, the function and
 * line prefix, the colour codes for info to fatal, the length limit and the accepted level range.
 * Each test calls MwLog and reads what arrived through the fixture's capture. The print level is
 * set through static calls and outlasts a test, so the fixture resets it before and after each
 * one.
 */
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>

#include "MwLog.h"
#include "torvane/testing/log_capture.h"

namespace {

const std::string kEsc = "\033";

class MwLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // liblog filters by a minimum priority of its own. Unless that is lowered too, it could drop
    // verbose or debug lines that MwLog had let through.
    __android_log_set_minimum_priority(ANDROID_LOG_UNKNOWN);
    MwLog::SetPrintLevel(MW_LOG_UNKNOWN);
  }
  void TearDown() override { MwLog::SetPrintLevel(MW_LOG_UNKNOWN); }
  torvane::testing::LogCapture capture_;
};

struct LineCase {
  int prio;
  int level;  // print level in force
  int expectedResult;
  int expectedPriority;  // -1: nothing written
  std::string expectedText;
};

TEST_F(MwLogTest, PrioritiesColoursAndLevels) {
  const LineCase cases[] = {
      {MW_LOG_UNKNOWN, 0, 0, 0, "[fn:12] hello 7"},
      {MW_LOG_DEFAULT, 0, 0, 1, "[fn:12] hello 7"},
      {MW_LOG_VERBOSE, 0, 0, 2, "[fn:12] hello 7"},
      {MW_LOG_DEBUG, 0, 0, 3, "[fn:12] hello 7"},
      {MW_LOG_INFO, 0, 0, 4, kEsc + "[36m[fn:12] hello 7" + kEsc + "[0m"},
      {MW_LOG_WARN, 0, 0, 5, kEsc + "[35m[fn:12] hello 7" + kEsc + "[0m"},
      {MW_LOG_ERROR, 0, 0, 6, kEsc + "[31m[fn:12] hello 7" + kEsc + "[0m"},
      {MW_LOG_FATAL, 0, 0, 7, kEsc + "[31m[fn:12] hello 7" + kEsc + "[0m"},
      {9, 0, 0, 0, "[fn:12] hello 7"},
      {-3, 0, -1, -1, ""},  // below level 0 (signed comparison)
      {MW_LOG_DEBUG, 4, -1, -1, ""},
      {MW_LOG_INFO, 4, 0, 4, kEsc + "[36m[fn:12] hello 7" + kEsc + "[0m"},
      {MW_LOG_WARN, 7, -1, -1, ""},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "prio " << c.prio << " level " << c.level);
    capture_.Clear();
    // Each row sets its own level, so no row depends on the one before. At level 4 info still
    // passes, while debug gives -1 and writes nothing.
    ASSERT_EQ(MwLog::SetPrintLevel(static_cast<LOG_PRIO>(c.level)), 0);
    EXPECT_EQ(MwLog::PrintLog(static_cast<LOG_PRIO>(c.prio), "MwTag", "fn", 12, "hello %d", 7),
              c.expectedResult);
    auto lines = capture_.Lines();
    if (c.expectedPriority < 0) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    // liblog itself maps some priorities (0 and 1) on the way to its
    // logger: compare with a direct write at the expected one.
    __android_log_write(c.expectedPriority, "ref", "ref");
    // The capture keeps lines until Clear, so the case's line is still at index 0 and the
    // reference is at index 1.
    auto ref = capture_.Lines();
    ASSERT_EQ(ref.size(), 2u);
    EXPECT_EQ(lines[0].priority, ref[1].priority);
    EXPECT_EQ(lines[0].tag, "MwTag");
    EXPECT_EQ(lines[0].message, c.expectedText);
  }
}

TEST_F(MwLogTest, NullTagPrintsNothingAtAnyPriority) {
  for (int prio = 0; prio <= 7; ++prio) {
    EXPECT_EQ(MwLog::PrintLog(static_cast<LOG_PRIO>(prio), nullptr, "fn", 1, "x"), -1);
  }
  EXPECT_TRUE(capture_.Lines().empty());
}

TEST_F(MwLogTest, LongMessagesAreCutAt1023Characters) {
  std::string text(2000, 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(MwLog::PrintLog(MW_LOG_DEBUG, "MwTag", "fn", 3, "%s", text.c_str()), 0);
  auto lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The limit counts the formatted text without the 7-character prefix, so the whole line is 1030
  // characters long.
  EXPECT_EQ(lines[0].message, "[fn:3] " + text.substr(0, 1023));
}

TEST_F(MwLogTest, PrintLevelRangeIsZeroToSeven) {
  const struct {
    int level;
    int result;
    // Rows build on each other: 4 is the last accepted level, so the refused 8, -1 and 1000 must
    // leave 4 in force.
    int after;
  } cases[] = {{0, 0, 0}, {7, 0, 7}, {4, 0, 4}, {8, -1, 4}, {-1, -1, 4}, {1000, -1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(MwLog::SetPrintLevel(static_cast<LOG_PRIO>(c.level)), c.result);
    LOG_PRIO now = MW_LOG_FATAL;
    EXPECT_EQ(MwLog::GetPrintLevel(now), 0);
    EXPECT_EQ(now, c.after);
  }
}

}  // namespace
