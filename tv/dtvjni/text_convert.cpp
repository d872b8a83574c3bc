/*
 * Converts in both directions by way of single code points: each loop decodes one from its input,
 * puts U+FFFD in place of what it cannot decode, and has PutUtf16 or PutUtf8 encode the result.
 * The encoders check nothing, so the loops must hand them only valid code points. Lengths are
 * explicit and no terminator is looked for, so embedded NULs pass through.
 */
#include "text_convert.h"

#include <cstdint>

namespace torvane::dtvjni {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give 0xD83D and its lower ten 0x200 give
// 0xDE00.
void PutUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

void PutUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(const char* text, size_t length) {
  std::u16string out;
  // Enough for the whole result, since no UTF-8 sequence yields more UTF-16 units than it has
  // bytes.
  out.reserve(length);
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < length) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    // Lead byte: the sequence length and the smallest code point it may
    // encode (shorter forms are overlong and refused).
    size_t n;
    char32_t c, min;
    // 0xC0 and 0xC1 could only start overlong forms and leads above 0xF4 only values past
    // U+10FFFF, so they fall to the last branch with the stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4, c = b & 0x07, min = 0x10000;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    // Stops at the first byte that is not a continuation or at the end of the input, leaving k as
    // the number of bytes that belonged together.
    for (; k < n && i + k < length && (s[i + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (s[i + k] & 0x3F);
    // E0 80 AF has all its bytes but decodes to 0x2F, below min 0x800, so it is refused.
    if (k < n || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // One replacement for the lead byte and the continuation bytes it had.
      out.push_back(kReplacement);
      // k is at least 1, so the loop advances. In C3 28 it is 1, and the "(" is then decoded on
      // its own.
      i += k;
      continue;
    }
    PutUtf16(c, &out);
    i += n;
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  // A starting size only: one unit can take three bytes, and the string grows as needed.
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    // The bound is tested before text[i + 1] is read, so a high surrogate at the very end counts
    // as lone.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    PutUtf8(c, &out);
  }
  return out;
}

}  // namespace torvane::dtvjni
