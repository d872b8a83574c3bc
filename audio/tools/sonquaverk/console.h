// The tool's console: standard output, where every line begins
// "[AudioEffect] ", and the reads of standard input.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace sonquaverk {

// Where the tool writes (standard output unless a test redirects it).
std::FILE* Console();
void SetConsole(std::FILE* out);

// Prefixed output. Text: no line break follows (unless the format has one);
// Line: one does.
__attribute__((format(printf, 1, 2))) void Text(const char* format, ...);
__attribute__((format(printf, 1, 2))) void Line(const char* format, ...);

// Standard input, as the tool reads it. Standard output is flushed first,
// so a prompt shows on a pipe.
enum class Read { kNumber, kSkipped, kEnded };
// One "%d"; a word that is no number is skipped.
Read ReadNumber(int32_t* out);
// One word of at most `room` characters: kNumber when read (stored in
// *out), kSkipped for a longer word (read whole, nothing stored), kEnded
// at the end of input.
Read ReadWord(std::string* out, size_t room);

}  // namespace sonquaverk
