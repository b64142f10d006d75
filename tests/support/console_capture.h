// Collects what the program prints on the console, through the host's own
// console sink, for as long as it lives.
#pragma once

#include <string>

#include "host/host_display.h"

namespace fixtures {

class ConsoleCapture {
  public:
    ConsoleCapture() : previous_(hostConsoleCapture) { hostConsoleCapture = &text_; }
    ~ConsoleCapture() { hostConsoleCapture = previous_; }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::string* previous_;
};

}  // namespace fixtures
