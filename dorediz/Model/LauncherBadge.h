#pragma once

#include <string>

#include "dorediz/Model/Services.h"

namespace dorediz::model {

// The unread count on the app's launcher entry: the session-bus "Update" signal of
// com.canonical.Unity.LauncherEntry, which docks and panels that show counts listen for.
// Without a session bus nothing is sent.
class LauncherBadge final : public Badge {
  public:
    static constexpr const char* interface = "com.canonical.Unity.LauncherEntry";

    // `desktopFile` is the app's desktop entry name, e.g. "com.revudizer.dorediz.desktop".
    explicit LauncherBadge(std::string desktopFile) : desktopFile_(std::move(desktopFile)) {}

    void setCount(std::optional<std::int64_t> count) override;

    // The signal's application URI and properties, as sent.
    std::string appURI() const { return "application://" + desktopFile_; }

  private:
    std::string desktopFile_;
};

}  // namespace dorediz::model
