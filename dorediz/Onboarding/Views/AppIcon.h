#pragma once

#include <QLabel>

namespace dorediz::onboarding {

// The app's own icon at `side` × `side`: the desktop theme's "com.revudizer.dorediz" where it
// has one, else our drawn mark (a "d" on the brand colour).
class AppIcon final : public QLabel {
  public:
    explicit AppIcon(int side, QWidget* parent = nullptr);
    static QPixmap pixmap(int side, qreal devicePixelRatio);
};

}  // namespace dorediz::onboarding
