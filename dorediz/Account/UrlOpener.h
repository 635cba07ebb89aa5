#pragma once

#include <QUrl>

#include <string>

namespace dorediz::account {

// Opens an address in the user's default browser.
class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // False when nothing could be started.
    virtual bool open(const QUrl& url) = 0;
};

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
