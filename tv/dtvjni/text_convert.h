// Text between the DTV server (UTF-8, not always valid) and Java (UTF-16).
// Bad sequences become U+FFFD, so Java always receives a valid string.
#pragma once

#include <cstddef>
#include <string>

namespace torvane::dtvjni {

std::u16string Utf8ToUtf16(const char* text, size_t length);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text, size_t length);

}  // namespace torvane::dtvjni
