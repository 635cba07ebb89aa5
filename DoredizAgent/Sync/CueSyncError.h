#pragma once

#include <exception>
#include <string>

namespace dorediz::agent {

// A failure the cue library reported: a status other than the one an operation expects, or
// content it will not take. Its description is the sentence the app shows.
class CueSyncError : public std::exception {
  public:
    enum class Kind { http, refused };

    // "The cue library answered 502: …", the message cut to its first 300 characters.
    static CueSyncError http(int status, std::string message);
    // "The cue library refused Agenda: …", the message whole. The subject names what was
    // refused (a cue's or deck's name, a file name, "the style", "deleting Agenda").
    static CueSyncError refused(std::string subject, std::string message);

    Kind kind() const noexcept { return kind_; }
    // The HTTP status of `http`; 0 for `refused`.
    int status() const noexcept { return status_; }
    // The subject of `refused`; empty for `http`.
    const std::string& subject() const noexcept { return subject_; }
    const std::string& message() const noexcept { return message_; }

    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const CueSyncError& a, const CueSyncError& b) noexcept {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.subject_ == b.subject_ &&
               a.message_ == b.message_;
    }

  private:
    CueSyncError(Kind kind, int status, std::string subject, std::string message);

    Kind kind_;
    int status_ = 0;
    std::string subject_;
    std::string message_;
    std::string description_;
};

}  // namespace dorediz::agent
