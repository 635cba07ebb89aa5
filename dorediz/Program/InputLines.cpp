/*
 * Assembles standard input into lines: each readiness signal reads one chunk, and the buffer and
 * its overlong mark carry an unfinished line to the next.
 */
#include "dorediz/Program/InputLines.h"

#include <QCoreApplication>

#include <unistd.h>

namespace dorediz::program {

InputLines::InputLines(std::size_t maxLine, std::function<void(const std::string&)> onLine)
    : maxLine_(maxLine), onLine_(std::move(onLine)), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { readSome(); });
}

void InputLines::readSome() {
    char chunk[512];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // The end of input leaves the descriptor readable, so the notifier is disabled or it would
    // keep firing.
    if (got <= 0) {
        notifier_.setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    for (ssize_t i = 0; i < got; ++i) {
        if (chunk[i] != '\n') {
            // With a limit of 4, "abcd" is delivered, while the fifth character of "abcde" marks
            // the line and its newline discards it.
            if (line_.size() < maxLine_) {
                line_ += chunk[i];
            } else {
                overlong_ = true;
            }
            continue;
        }
        if (!overlong_) {
            // A copy: the handler may take a while and the buffer is reused.
            const std::string line = line_;
            onLine_(line);
        }
        line_.clear();
        overlong_ = false;
    }
}

}  // namespace dorediz::program
