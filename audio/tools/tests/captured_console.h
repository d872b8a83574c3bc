// What the tool prints while a CapturedConsole is alive (in-process tests).
#pragma once

#include <console.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sonquaverk::testing {

class CapturedConsole {
 public:
  CapturedConsole() : out_(open_memstream(&text_, &size_)) { SetConsole(out_); }
  ~CapturedConsole() {
    SetConsole(nullptr);
    std::fclose(out_);
    std::free(text_);
  }
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;
  std::string text() {
    std::fflush(out_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* out_;
};

}  // namespace sonquaverk::testing
