#pragma once

#include <string>

namespace dorediz::model {

// The desktop's clipboard as the models see it; the app shell fills it with QClipboard, so the
// models link no GUI.
class Pasteboard {
  public:
    virtual ~Pasteboard() = default;
    virtual void clearContents() = 0;
    virtual void setString(const std::string& text) = 0;
};

}  // namespace dorediz::model
