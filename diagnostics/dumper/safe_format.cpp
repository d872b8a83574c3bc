// The bounded formatter: no locks, no allocation, safe in a signal handler.
//
// Supported: flags '0' '-' '#', a width (digits or '*'), lengths hh h l ll z t,
// conversions % c d i o u x X p s. A sign flag (' ' or '+'), a precision or an
// unknown conversion letter ends the formatting there; a '%' at the very end
// of the format is copied.

#include <stddef.h>
#include <stdint.h>

#include "dumper.h"

namespace {

struct Out {
  char* buffer;
  size_t size;
  size_t length;  // of the whole text, stored or not

  void Put(char c) {
    if (size != 0 && length < size - 1) buffer[length] = c;
    ++length;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  void Text(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
};

size_t Length(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

// Digits of value in base, most significant first; returns their count.
int Digits(uint64_t value, unsigned base, bool upper, char* out) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[24];
  int n = 0;
  do {
    reversed[n++] = digits[value % base];
    value /= base;
  } while (value != 0);
  for (int i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

enum class Size { kChar, kShort, kInt, kLong, kLongLong, kSize, kPtrdiff };

int64_t SignedArg(va_list& args, Size size) {
  switch (size) {
    case Size::kChar:
      return static_cast<signed char>(va_arg(args, int));
    case Size::kShort:
      return static_cast<short>(va_arg(args, int));
    case Size::kInt:
      return va_arg(args, int);
    case Size::kLong:
      return va_arg(args, long);
    case Size::kLongLong:
      return va_arg(args, long long);
    case Size::kSize:
      return static_cast<int64_t>(static_cast<ptrdiff_t>(va_arg(args, size_t)));
    case Size::kPtrdiff:
      return va_arg(args, ptrdiff_t);
  }
  return 0;
}

uint64_t UnsignedArg(va_list& args, Size size) {
  switch (size) {
    case Size::kChar:
      return static_cast<unsigned char>(va_arg(args, unsigned));
    case Size::kShort:
      return static_cast<unsigned short>(va_arg(args, unsigned));
    case Size::kInt:
      return va_arg(args, unsigned);
    case Size::kLong:
      return va_arg(args, unsigned long);
    case Size::kLongLong:
      return va_arg(args, unsigned long long);
    case Size::kSize:
      return va_arg(args, size_t);
    case Size::kPtrdiff:
      return static_cast<uint64_t>(static_cast<uintptr_t>(va_arg(args, ptrdiff_t)));
  }
  return 0;
}

// Writes prefix (sign or "0x"), zeros and body padded to width.
void Padded(Out& out, const char* prefix, size_t prefix_len, const char* body, size_t body_len, int width,
            bool left, bool zero) {
  int fill = width - static_cast<int>(prefix_len + body_len);
  if (fill < 0) fill = 0;
  if (!left && !zero) out.Repeat(' ', fill);
  out.Text(prefix, prefix_len);
  if (!left && zero) out.Repeat('0', fill);
  out.Text(body, body_len);
  if (left) out.Repeat(' ', fill);
}

}  // namespace

int safe_vsnprintf(char* buffer, size_t size, const char* format, va_list va) {
  Out out{buffer, size, 0};
  va_list args;
  va_copy(args, va);
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    if (p[1] == '\0') {  // a '%' at the very end stands for itself
      out.Put('%');
      break;
    }
    const char* q = p + 1;
    bool left = false, zero = false, alternate = false, stop = false;
    for (;; ++q) {
      if (*q == '-') {
        left = true;
      } else if (*q == '0') {
        zero = true;
      } else if (*q == '#') {
        alternate = true;
      } else if (*q == ' ' || *q == '+') {
        stop = true;
        break;
      } else {
        break;
      }
    }
    if (stop) break;
    int width = 0;
    if (*q == '*') {
      width = va_arg(args, int);
      if (width < 0) {  // as in C: a negative width aligns left
        left = true;
        width = width == INT32_MIN ? INT32_MAX : -width;
      }
      ++q;
    } else {
      while (*q >= '0' && *q <= '9') {
        if (width < 100000) width = width * 10 + (*q - '0');
        ++q;
      }
    }
    if (*q == '.') break;  // precision: not supported, formatting ends here
    if (left) zero = false;
    Size length = Size::kInt;
    if (q[0] == 'h' && q[1] == 'h') {
      length = Size::kChar;
      q += 2;
    } else if (q[0] == 'h') {
      length = Size::kShort;
      ++q;
    } else if (q[0] == 'l' && q[1] == 'l') {
      length = Size::kLongLong;
      q += 2;
    } else if (q[0] == 'l') {
      length = Size::kLong;
      ++q;
    } else if (q[0] == 'z') {
      length = Size::kSize;
      ++q;
    } else if (q[0] == 't') {
      length = Size::kPtrdiff;
      ++q;
    }
    char digits[24];
    switch (*q) {
      case '%':
        out.Put('%');
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        Padded(out, "", 0, &c, 1, width, left, zero);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == nullptr) s = "(null)";
        Padded(out, "", 0, s, Length(s), width, left, zero);
        break;
      }
      case 'd':
      case 'i': {
        int64_t v = SignedArg(args, length);
        uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        int n = Digits(magnitude, 10, false, digits);
        Padded(out, "-", v < 0 ? 1 : 0, digits, static_cast<size_t>(n), width, left, zero);
        break;
      }
      case 'o':
      case 'u':
      case 'x':
      case 'X': {
        uint64_t v = UnsignedArg(args, length);
        unsigned base = *q == 'o' ? 8 : *q == 'u' ? 10 : 16;
        int n = Digits(v, base, *q == 'X', digits);
        // '#': "0x"/"0X" before a non-zero hex value, a leading 0 for octal.
        const char* prefix = "";
        size_t prefix_len = 0;
        if (alternate && v != 0 && base == 16) {
          prefix = *q == 'X' ? "0X" : "0x";
          prefix_len = 2;
        } else if (alternate && v != 0 && base == 8) {
          prefix = "0";
          prefix_len = 1;
        }
        Padded(out, prefix, prefix_len, digits, static_cast<size_t>(n), width, left, zero);
        break;
      }
      case 'p': {
        uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
        int n = Digits(v, 16, false, digits);
        Padded(out, "0x", 2, digits, static_cast<size_t>(n), width, left, zero);
        break;
      }
      default:  // unknown conversion letter: formatting ends here
        stop = true;
        break;
    }
    if (stop) break;
    p = q + 1;
  }
  va_end(args);
  if (size != 0) buffer[out.length < size ? out.length : size - 1] = '\0';
  return out.length > INT32_MAX ? INT32_MAX : static_cast<int>(out.length);
}

int safe_snprintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = safe_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}
