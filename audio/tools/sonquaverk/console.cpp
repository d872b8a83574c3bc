/*
 * Writes prefixed printf-style text to one switchable stream and reads numbers and words from
 * standard input. Text and Line both go through VText, which asks Console() for the stream on
 * every call, so a redirect holds from the next output on. The readers flush that stream first and
 * report whether a value was stored, dropped or cut off by the end of input.
 */
#include "console.h"

#include <cctype>
#include <utility>

namespace sonquaverk {
namespace {

std::FILE* gConsole = nullptr;  // null: standard output

void VText(const char* format, va_list args) {
  std::FILE* out = Console();
  std::fputs("[AudioEffect] ", out);
  std::vfprintf(out, format, args);
}

}  // namespace

std::FILE* Console() { return gConsole != nullptr ? gConsole : stdout; }
void SetConsole(std::FILE* out) { gConsole = out; }

void Text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VText(format, args);
  va_end(args);
}

void Line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VText(format, args);
  va_end(args);
  std::fputc('\n', Console());
}

Read ReadNumber(int32_t* out) {
  std::fflush(Console());
  int v = 0;
  int r = std::scanf("%d", &v);
  if (r == 1) {
    *out = v;
    return Read::kNumber;
  }
  // A failed "%d" can leave the word unread; "%*s" swallows it, so "abc 5" gives kSkipped now and
  // 5 on the next call.
  if (r == EOF || std::scanf("%*s") == EOF) return Read::kEnded;
  return Read::kSkipped;
}

Read ReadWord(std::string* out, size_t room) {
  std::fflush(Console());
  int c;
  while ((c = std::getchar()) != EOF && std::isspace(c) != 0) {
  }
  if (c == EOF) return Read::kEnded;
  std::string word;
  bool tooLong = false;  // the rest of the word is read and dropped
  for (; c != EOF && std::isspace(c) == 0; c = std::getchar()) {
    if (word.size() < room) {
      word += static_cast<char>(c);
    } else {
      tooLong = true;
    }
  }
  if (c != EOF) std::ungetc(c, stdin);  // the blank stays, as after "%s"
  if (tooLong) return Read::kSkipped;
  *out = std::move(word);
  return Read::kNumber;
}

}  // namespace sonquaverk
