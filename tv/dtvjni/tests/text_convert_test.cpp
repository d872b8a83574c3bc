// Server text to Java and Java text to the server: valid text round-trips,
// every malformed sequence becomes U+FFFD.
#include "text_convert.h"

#include <gtest/gtest.h>

namespace torvane::dtvjni {
namespace {

TEST(TextConvert, Utf8ToUtf16ReplacesWhatIsNotUtf8) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"plain", u"plain"},
      {"caf\xc3\xa9", u"caf\u00e9"},
      {"\xe2\x82\xac", u"\u20ac"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xff", u"\ufffd"},
      {"\xc3", u"\ufffd"},              // cut at the end
      {"\xc3(", u"\ufffd("},            // continuation missing
      {"\xc0\xaf", u"\ufffd\ufffd"},    // overlong lead refused outright
      {"\xe0\x80\xaf", u"\ufffd"},      // overlong three bytes
      {"\xed\xa0\x80", u"\ufffd"},      // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\ufffd"},  // beyond U+10FFFF
      {"\x80x", u"\ufffdx"},            // a stray continuation byte
      {"\xf0\x9f\x98", u"\ufffd"},      // four-byte sequence cut short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.in.data(), c.in.size()), c.out) << c.in;
  }
}

TEST(TextConvert, Utf16ToUtf8WritesStandardUtf8) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"caf\u00e9", "caf\xc3\xa9"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a pair, not two three-byte halves
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {std::u16string(1, u'\xd83d'), "\xef\xbf\xbd"},  // a lone high surrogate
      {std::u16string(1, u'\xde00') + u"x", "\xef\xbf\xbdx"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16ToUtf8(c.in.data(), c.in.size()), c.out);
}

}  // namespace
}  // namespace torvane::dtvjni
