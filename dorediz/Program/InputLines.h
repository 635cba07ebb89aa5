#pragma once

#include <QSocketNotifier>

#include <cstddef>
#include <functional>
#include <string>

namespace dorediz::program {

// Standard input as lines for a program's commands, read on the main thread's event loop. A
// line longer than `maxLine` is dropped whole; the input's end quits the application.
class InputLines {
  public:
    InputLines(std::size_t maxLine, std::function<void(const std::string&)> onLine);
    InputLines(const InputLines&) = delete;
    InputLines& operator=(const InputLines&) = delete;

  private:
    void readSome();

    std::size_t maxLine_;
    std::function<void(const std::string&)> onLine_;
    QSocketNotifier notifier_;
    std::string line_;
    bool overlong_ = false;
};

}  // namespace dorediz::program
