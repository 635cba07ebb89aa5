#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Model/Observable.h"

class QScrollArea;

namespace dorediz::settings {

using model::SettingsPane;

// One entry of the navigation column: the pane's symbol in an 18-wide frame and its title
// (13), ink for the pane shown (and for all under increased contrast), the idle grey
// otherwise; Theme::raised rounded 6 behind the shown one. The whole rectangle takes clicks.
class SettingsNavigationEntry final : public QAbstractButton {
    Q_OBJECT
  public:
    SettingsNavigationEntry(SettingsPane pane, bool increaseContrast, QWidget* parent = nullptr);

    SettingsPane pane() const { return pane_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected);
    QColor textColour() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    SettingsPane pane_;
    bool increaseContrast_;
    bool selected_ = false;
};

// The settings page: the top bar "Settings" (13 semibold, 44 high, on Theme::bar), a
// hairline, then the navigation column (220 wide, on Theme::bar), a vertical hairline and
// the pane in a scroll area padded 24, on Theme::window. The pane shown is the model's
// settingsPane; a click on an entry sets it, and each change makes the pane afresh.
class SettingsView final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int topBarHeight = 44;
    static constexpr int navigationWidth = 220;
    static constexpr int panePadding = 24;

    // Makes the view of a pane; none returned (or no maker) gives the page's own.
    using PaneMaker = std::function<QWidget*(model::AppModel&, SettingsPane)>;
    // The page's own panes: the account pane, the look pane (over the model's agent session),
    // the calls pane and the camera pane.
    static QWidget* builtInPane(model::AppModel& model, SettingsPane pane);

    explicit SettingsView(model::AppModel& model, PaneMaker maker = {}, QWidget* parent = nullptr);
    ~SettingsView() override;

    SettingsPane pane() const { return pane_; }
    QWidget* paneView() const { return paneView_; }
    SettingsNavigationEntry* entry(SettingsPane pane) const;
    QScrollArea* scrollArea() const { return scroll_; }

  private:
    void showPane(SettingsPane pane);

    model::AppModel& model_;
    PaneMaker maker_;
    SettingsPane pane_;
    QWidget* paneView_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::vector<SettingsNavigationEntry*> entries_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::settings
