#pragma once

#include <string>

#include "dorediz/Model/Pasteboard.h"

namespace dorediz::shell {

// The desktop's clipboard for the models, as plain text. Stateless; main thread.
class ClipboardPasteboard final : public model::Pasteboard {
  public:
    void clearContents() override;
    void setString(const std::string& text) override;
};

}  // namespace dorediz::shell
