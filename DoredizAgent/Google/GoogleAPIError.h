#pragma once

#include <exception>
#include <string>

namespace dorediz::agent {

// What went wrong talking to Google, with the text the user is shown. Equal when the case and
// the payloads are equal.
class GoogleAPIError : public std::exception {
  public:
    enum class Kind {
        noAccess,          // payload: the file's identifier (not shown)
        http,              // status and Google's message
        badResponse,       // payload: what the answer lacked
        notAPresentation,  // payload: the file's MIME type (not shown)
        unsupported,       // payload: the file's MIME type (not shown)
        tooLarge,          // payload: the file's name
        unauthorized,
        rateLimited,
    };

    static GoogleAPIError noAccess(std::string file);
    static GoogleAPIError http(int status, std::string message);
    static GoogleAPIError badResponse(std::string what);
    static GoogleAPIError notAPresentation(std::string mimeType);
    static GoogleAPIError unsupported(std::string mimeType);
    static GoogleAPIError tooLarge(std::string name);
    static GoogleAPIError unauthorized();
    static GoogleAPIError rateLimited();

    Kind kind() const noexcept { return kind_; }
    // The text payload of the case (empty for unauthorized and rateLimited).
    const std::string& payload() const noexcept { return payload_; }
    // http only; 0 otherwise.
    int status() const noexcept { return status_; }

    // The user-facing text.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const GoogleAPIError& a, const GoogleAPIError& b) noexcept {
        return a.kind_ == b.kind_ && a.status_ == b.status_ && a.payload_ == b.payload_;
    }

  private:
    GoogleAPIError(Kind kind, int status, std::string payload);

    Kind kind_;
    int status_ = 0;
    std::string payload_;
    std::string description_;
};

}  // namespace dorediz::agent
