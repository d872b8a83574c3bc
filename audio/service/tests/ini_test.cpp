// The INI reader: grammar edge cases, merges, conversions, a missing file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inicpp.h"
#include "torvane/testing/log_capture.h"
#include "torvane/testing/temp_root.h"

namespace {

using torvane::testing::LogCapture;
using torvane::testing::TempRoot;

// Checks the INI reader by writing small texts under a temporary root and comparing the sections,
// keys, line numbers and conversions that come out. The fixture's helper overwrites the same path
// on each call and returns a reader that has finished parsing, so one test can parse several texts
// in turn. The conversion and merge tests skip the file and fill sections directly. Where a
// message is expected, the log capture is set up before the call that should log it.
class IniTest : public ::testing::Test {
 protected:
  inicpp::IniManager Parse(const std::string& text) {
    root_.WriteFile("/t.ini", text);
    inicpp::IniManager ini(root_.Map("/t.ini"));
    ini.parse();
    return ini;
  }
  TempRoot root_;
};

struct GrammarCase {
  const char* what;
  const char* text;
  const char* section;
  const char* key;
  const char* value;  // nullptr: the key is absent
};

TEST_F(IniTest, Grammar) {
  const GrammarCase cases[] = {
      {"plain key", "[A]\nk=v\n", "A", "k", "v"},
      {"trimmed key and value", "[A]\n \tk \t= \v v w\f \n", "A", "k", "v w"},
      {"value keeps later equals signs", "[A]\nk=a=b\n", "A", "k", "a=b"},
      {"comment with #", "[A]\n#k=v\n", "A", "#k", nullptr},
      {"comment with ;", "[A]\n;k=v\n", "A", ";k", nullptr},
      {"comment sign not in first column is a key", "[A]\n  #word=3\n", "A", "#word", "3"},
      {"header line also holds a key", "[A]x=1\n", "A", "[A]x", "1"},
      {"header name taken untrimmed", "[ A ]\nk=v\n", " A ", "k", "v"},
      {"header without bracket keeps the previous section", "[A]\n[B\nk=v\n", "A", "k", "v"},
      {"header without bracket is not a section", "[A]\n[B\nk=v\n", "B", "k", nullptr},
      {"keys before the first header", "k=v\n[A]\nj=w\n", "", "k", "v"},
      {"repeated key in one section: later wins", "[A]\nk=1\nk=2\n", "A", "k", "2"},
      {"repeated section: earlier wins", "[A]\nk=1\n[B]\n[A]\nk=2\nj=3\n", "A", "k", "1"},
      {"repeated section merges new keys", "[A]\nk=1\n[A]\nj=3\n", "A", "j", "3"},
      {"CR LF line ends", "[A]\r\nk=v\r\n", "A", "k", "v"},
      {"line without equals ignored", "[A]\nnothing here\nk=v\n", "A", "nothing here", nullptr},
      {"empty value", "[A]\nk=\n", "A", "k", ""},
      {"no final newline", "[A]\nk=v", "A", "k", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ini = Parse(c.text);
    const auto& sections = ini.sections();
    auto it = sections.find(c.section);
    // Absence passes whether the section or just the key is missing. In "[A]\n#k=v\n" section A
    // ends the file without keys, so the reader may not list A at all.
    if (!c.value) {
      EXPECT_TRUE(it == sections.end() || !it->second.values.count(c.key));
      continue;
    }
    // ASSERT, because the iterator is dereferenced next; a failure here ends the whole table, not
    // just this row.
    ASSERT_NE(it, sections.end());
    auto kv = it->second.values.find(c.key);
    ASSERT_NE(kv, it->second.values.end());
    EXPECT_EQ(kv->second.value, c.value);
  }
}

TEST_F(IniTest, LineNumbersAndEmptySections) {
  auto ini = Parse("# c\n[A]\n\nk=v\n[E]\n[B]\nj=1\n[Z]\n");
  const auto& s = ini.sections();
  ASSERT_TRUE(s.count("A"));
  EXPECT_EQ(s.at("A").line, 2);
  EXPECT_EQ(s.at("A").values.at("k").line, 4);
  EXPECT_TRUE(s.count("E"));   // a named section is kept when the next header comes
  EXPECT_FALSE(s.count("Z"));  // but not at the end of the file without keys
  EXPECT_EQ(s.at("B").values.at("j").line, 7);
}

TEST_F(IniTest, SectionLookupFallsBackToTheEmptyName) {
  LogCapture logs;
  auto ini = Parse("k=7\n[A]\nk=1\n");
  EXPECT_EQ(ini["A"].toInt("k"), 1);
  // An unknown section answers from the keys before the first header, so k is 7 and not A's 1; the
  // lookup also logs the name it missed.
  EXPECT_EQ(ini["Missing"].toInt("k"), 7);
  EXPECT_TRUE(logs.Contains("[INICPP:getSection:"));
  EXPECT_TRUE(logs.Contains("invalid Section:Missing, not found"));
  // With no key ahead of the first header the fallback has nothing to offer, so the lookup yields
  // a section without values and the conversion gives 0.
  auto bare = Parse("[A]\nk=1\n");
  EXPECT_EQ(bare["Missing"].toInt("k"), 0);
  EXPECT_TRUE(bare["Missing"].values.empty());
}

TEST_F(IniTest, Conversions) {
  struct Case {
    const char* value;
    int asInt;
    double asDouble;
    const char* log;  // a message the conversion to int logs, or ""
  } cases[] = {
      {"42", 42, 42.0, ""},
      {"-7", -7, -7.0, ""},
      {"12abc", 12, 0.0, "key:k only part of the number is converted, residual string:abc"},
      {"+5", 0, 5.0, "value invalid_argument. Key:k value:+5"},
      {"abc", 0, 0.0, "value invalid_argument. Key:k value:abc"},
      {"", 0, 0.0, "value invalid_argument"},
      {"99999999999", 0, 99999999999.0, "value result_out_of_range. Key:k value:99999999999"},
      {"1.5e3", 1, 1500.0, "residual string:.5e3"},
      {"0.25", 0, 0.25, "residual string:.25"},
      {"1.5 x", 1, 0.0, ""},
  };
  // The two conversions differ on purpose in this table: int takes the leading digits and logs the
  // rest, while double needs the whole text. So "12abc" is 12 and 0.0, and "1.5e3" is 1 and 1500.
  // A leading plus is refused by int and accepted by double.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    inicpp::section sec;
    sec.setValue("k", c.value, 1);
    LogCapture logs;
    EXPECT_EQ(sec.toInt("k"), c.asInt);
    if (*c.log) {
      EXPECT_TRUE(logs.Contains(c.log));
    }
    EXPECT_DOUBLE_EQ(sec.toDouble("k"), c.asDouble);
  }
  inicpp::section sec;
  sec.setValue("d", "1.5 x", 1);
  LogCapture logs;
  EXPECT_EQ(sec.toDouble("d"), 0.0);
  EXPECT_TRUE(logs.Contains("value conversion failed. Key:d value:1.5 x"));
  EXPECT_EQ(sec.toInt("none"), 0);
  EXPECT_EQ(sec.toDouble("none"), 0.0);
  EXPECT_TRUE(logs.Contains("invalid Key:none, not found"));
}

TEST_F(IniTest, IsValidDouble) {
  // Trailing blanks make a number invalid ("1.5 "), so text must be trimmed before this check.
  for (const char* good : {"0", "-1.5", "1e-3", "3."})
    EXPECT_TRUE(inicpp::section::isValidDouble(good)) << good;
  for (const char* bad : {"", "x", "1.5 x", "1,5", "1.5 "})
    EXPECT_FALSE(inicpp::section::isValidDouble(bad)) << bad;
}

TEST_F(IniTest, TrimEdges) {
  const std::pair<const char*, const char*> cases[] = {
      {"  a b \t", "a b"}, {"\r\n\v\f", ""}, {"", ""}, {"x", "x"}, {"\tx\r", "x"}};
  for (const auto& [in, out] : cases) {
    std::string s = in;
    inicpp::IniManager::trimEdges(s);
    EXPECT_EQ(s, out);
  }
}

TEST_F(IniTest, MissingFileLeavesTheReaderEmpty) {
  LogCapture logs;
  inicpp::IniManager ini(root_.Map("/nowhere/t.ini"));
  ini.parse();
  EXPECT_TRUE(ini.sections().empty());
  EXPECT_TRUE(logs.Contains("[INICPP:parse:"));
  EXPECT_TRUE(logs.Contains("Failed to open the input INI file:" + root_.Map("/nowhere/t.ini") +
                            " for parsing! err:No such file or directory"));
  EXPECT_EQ(ini["A"].toInt("k"), 0);
}

TEST_F(IniTest, AddSectionMergesEarlierWins) {
  inicpp::ini sections;
  inicpp::section a;
  a.name = "A";
  a.setValue("k", "1", 1);
  sections.addSection(a);
  inicpp::section b;
  b.name = "A";
  b.setValue("k", "2", 5);
  b.setValue("j", "3", 6);
  sections.addSection(b);
  auto got = sections["A"];
  EXPECT_EQ(got.values.at("k").value, "1");
  EXPECT_EQ(got.values.at("k").line, 1);
  EXPECT_EQ(got.values.at("j").value, "3");
}

}  // namespace
