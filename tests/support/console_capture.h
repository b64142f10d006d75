// Collects what the program prints, through the host's own sinks, for as
// long as it lives: ConsoleCapture the console text, DiagnosticCapture the
// lines for standard error.
#pragma once

#include <string>

#include "host/host_display.h"

namespace fixtures {

class SinkCapture {
  public:
    explicit SinkCapture(std::string*& sink) : sink_(sink), previous_(sink) { sink_ = &text_; }
    ~SinkCapture() { sink_ = previous_; }
    SinkCapture(const SinkCapture&) = delete;
    SinkCapture& operator=(const SinkCapture&) = delete;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::string*& sink_;
    std::string* previous_;
};

class ConsoleCapture : public SinkCapture {
  public:
    ConsoleCapture() : SinkCapture(hostConsoleCapture) {}
};

class DiagnosticCapture : public SinkCapture {
  public:
    DiagnosticCapture() : SinkCapture(hostDiagnosticCapture) {}
};

}  // namespace fixtures
