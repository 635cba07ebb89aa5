#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Shell/RailState.h"

namespace dorediz::camera {
class CameraReopen;
}
namespace dorediz::support {
class FeedbackModel;
}

namespace dorediz::shell {

// One 62 × 48 button of the rail: a symbol (or the builder's avatar) over a title, the
// selected fill, an optional badge at the top trailing corner and an unread dot.
class RailItem final : public QAbstractButton {
    Q_OBJECT
  public:
    explicit RailItem(QWidget* parent = nullptr);

    struct Look {
        std::string symbol;  // empty: the builder's avatar
        std::string title;
        bool selected = false;  // the selected page, or the open panel
        bool brandSymbol = false;  // the symbol in the brand colour (the selected page)
        std::optional<std::string> badge;
        bool dot = false;
        std::string accessibleValue;
        bool operator==(const Look&) const = default;
    };
    void setLook(Look look);
    const Look& look() const { return look_; }

    QSize sizeHint() const override { return RailState::itemSize; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Look look_;
};

// The feedback panel's popup beside the builder entry. Dismissing it (a click outside, Escape)
// closes the panel.
class FeedbackPopup final : public QFrame {
  public:
    explicit FeedbackPopup(QWidget* parent);
    std::function<void()> onDismissed;
    void setPanel(QWidget* panel);
    QWidget* panel() const { return panel_; }

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget* panel_ = nullptr;
};

// The navigation rail at the window's leading edge: a title-bar area, Home, Studio and Connect
// (Ctrl+1, Ctrl+2, Ctrl+3), a stretching title-bar area, the builder entry and Settings, on the
// bar colour. Its buttons only ask the model to show a page. Main thread only.
class Rail final : public QWidget {
    Q_OBJECT
  public:
    struct Parts {
        model::AppModel* model = nullptr;               // required
        camera::CameraReopen* reopen = nullptr;         // none: nothing to reopen
        support::FeedbackModel* feedback = nullptr;     // none: no builder entry
        // The content of the builder entry's popup; default an empty panel.
        std::function<QWidget*(support::FeedbackModel&)> feedbackPanel;
    };

    explicit Rail(Parts parts, QWidget* parent = nullptr);
    ~Rail() override;

    // The shell's measured content size, which sizes an admin's popup.
    void setWindowSize(QSize size);
    QSize windowSize() const { return window_; }

    RailItem* item(model::AppPage page) const { return items_.at(page); }
    RailItem* vuda() const { return vuda_; }
    FeedbackPopup* popup() const { return popup_; }
    std::optional<std::string> homeBadge() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();
    void followPanel();

    Parts parts_;
    QSize window_;
    std::map<model::AppPage, RailItem*> items_;
    RailItem* vuda_ = nullptr;
    QPointer<FeedbackPopup> popup_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::shell
