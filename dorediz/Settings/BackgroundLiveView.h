#pragma once

#include <QWidget>

#include <vector>

#include "dorediz/Model/Observable.h"

class QPushButton;

namespace dorediz::model {
class AppModel;
}
namespace dorediz::surfaces {
class FrameSurfaceView;
}
namespace dorediz::upkeep {
class PreviewEngine;
}
namespace dorediz::views {
class TileBadge;
}

namespace dorediz::settings {

// The background's live look: the app's camera preview in a 16:9 box, or a short message
// when there is no picture to show (on a call, preview off, no camera, window hidden). A
// picture of the camera service's test pattern says so on a badge under it. On
// Theme::well rounded 10, never wider than its maximum width, its height the one for that
// width. It follows the model's activity and pause reason and the preview's frame size. Main
// thread only.
class BackgroundLiveView final : public QWidget {
    Q_OBJECT
  public:
    enum class Content { onCall, frame, previewOff, noCamera, paused, starting };

    // `preview` none: nothing is ever drawn.
    BackgroundLiveView(model::AppModel& model, upkeep::PreviewEngine* preview, QWidget* parent = nullptr);
    ~BackgroundLiveView() override;

    Content content() const;
    // The compact message instead of the 16:9 box.
    bool showsMessage() const;

    // The placeholder's parts, when one shows.
    QString title() const;
    QString detail() const;
    QPushButton* turnOnButton() const { return turnOn_; }
    surfaces::FrameSurfaceView* surface() const { return surface_; }
    // Shown under the picture while it is the test pattern standing in for a camera.
    views::TileBadge* badge() const { return badge_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void rebuild();
    void place();
    void refreshBadge();
    // The badge's row under the picture, 0 while it is hidden, and the picture's box above it.
    int badgeRow() const;
    QRect pictureRect() const;
    QWidget* placeholder(const QString& title, const QString& detail, bool turnOn);

    model::AppModel& model_;
    upkeep::PreviewEngine* preview_;
    bool increaseContrast_;
    Content shown_ = Content::starting;
    QWidget* content_ = nullptr;
    surfaces::FrameSurfaceView* surface_ = nullptr;
    QPushButton* turnOn_ = nullptr;
    views::TileBadge* badge_ = nullptr;
    QString title_;
    QString detail_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::settings
