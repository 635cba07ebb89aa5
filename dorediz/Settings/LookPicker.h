#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Model/Observable.h"

class QLabel;
class QHBoxLayout;

namespace dorediz::views {
class StarterThumbnail;
}
namespace dorediz::session {
class AgentSession;
class SlideThumbnails;
}

namespace dorediz::settings {

// One look of the picker: the look's sample card (180 × 66), its title (13 semibold) over its
// blurb (12, muted), and the check mark in the brand colour for the current look; padded 8 on
// Theme::raised rounded 10, outlined 2 px in the brand colour when current, else a 1-px
// hairline. The whole rounded rectangle takes the click.
class LookButton final : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int padding = 8;
    static constexpr int thumbnailWidth = 180;
    static constexpr int thumbnailHeight = 66;

    LookButton(std::string base, const QString& title, const QString& blurb, QWidget* parent = nullptr);

    const std::string& base() const { return base_; }
    bool isCurrent() const { return current_; }
    void setCurrent(bool current);
    // The branded preview; none shows the look's own stored picture.
    void setPicture(const std::optional<QImage>& picture);
    views::StarterThumbnail* thumbnail() const { return thumbnail_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* blurbLabel() const { return blurb_; }
    QLabel* checkMark() const { return check_; }
    QColor outline() const;
    qreal outlineWidth() const { return current_ ? 2 : 1; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string base_;
    bool contrast_;
    bool current_ = false;
    std::optional<QImage> picture_;
    QHBoxLayout* row_;
    views::StarterThumbnail* thumbnail_;
    QLabel* title_;
    QLabel* blurb_;
    QLabel* check_;
};

// The five looks in a grid of adaptive columns at least 340 wide, 12 apart both ways. A look
// shows its branded preview while a brand exists, as soon as the thumbnails have it.
class LookPicker final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int minimumColumn = 340;
    static constexpr int spacing = 12;
    static constexpr int previewWidth = 360;
    static const std::map<std::string, std::string> blurbs;

    // `onPick` (when set) is called instead of switching the look.
    LookPicker(session::AgentSession& agent, session::SlideThumbnails& thumbnails,
               std::function<void(const std::string&)> onPick = {}, QWidget* parent = nullptr);
    ~LookPicker() override;

    // The sample card in `base` with the brand; none without a brand or while it renders.
    std::optional<QImage> branded(const std::string& base);
    const std::vector<LookButton*>& looks() const { return looks_; }
    LookButton* look(const std::string& base) const;
    void pick(const std::string& base);
    static int columns(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void showCurrent(const std::string& base);
    void showPictures();
    void place();

    session::AgentSession& agent_;
    session::SlideThumbnails& thumbnails_;
    std::function<void(const std::string&)> onPick_;
    std::vector<LookButton*> looks_;
    int laidWidth_ = 0;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::settings
