#include "platform/browser/DevToolsFraming.h"

namespace dorediz::platform {

bool DevToolsFrameSplitter::feed(std::string_view bytes) {
    if (overflowed_) {
        return false;
    }
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    buffer_.append(bytes);
    const auto nul = buffer_.find('\0', scanned_);
    const std::size_t pending = (nul == std::string::npos ? buffer_.size() : nul) - start_;
    if (pending > limit_) {
        overflowed_ = true;
        buffer_.clear();
        start_ = scanned_ = 0;
        return false;
    }
    return true;
}

std::optional<std::string> DevToolsFrameSplitter::next() {
    const auto nul = buffer_.find('\0', scanned_);
    if (nul == std::string::npos) {
        scanned_ = buffer_.size();
        return std::nullopt;
    }
    std::string message = buffer_.substr(start_, nul - start_);
    start_ = scanned_ = nul + 1;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = scanned_ = 0;
    }
    return message;
}

}  // namespace dorediz::platform
