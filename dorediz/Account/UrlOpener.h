#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>
#include <string_view>

namespace dorediz::account {

// Opens an address in the user's default browser.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // False when nothing could be started.
    virtual bool open(const QUrl& url) = 0;
};

// Starts `program` with `arguments` (an argument vector, never a shell), detached, with standard
// input from /dev/null and its output (and the output of what it starts, a browser) appended to
// the log file `logName` (platform::childLogFile): never to the terminal the app runs in.
bool startDetachedWithLog(const QString& program, const QStringList& arguments,
                          std::string_view logName);

// Runs `program` (xdg-open) with the address as its one argument, from an argument vector,
// never a shell, detached so the browser outlives nothing of ours.
class ProgramUrlOpener final : public UrlOpener {
  public:
    explicit ProgramUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    bool open(const QUrl& url) override;

  private:
    std::string program_;
};

}  // namespace dorediz::account
