#include "dorediz/Shell/AppShell.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "dorediz/Calls/Views/CallsPane.h"
#include "dorediz/Calls/Views/PrepareCallView.h"
#include "dorediz/Connect/Views/ConnectView.h"
#include "dorediz/Home/HomeView.h"
#include "dorediz/Camera/CameraReopen.h"
#include "dorediz/Settings/SettingsView.h"
#include "dorediz/Shell/RailState.h"
#include "dorediz/Shell/TitleBarArea.h"
#include "dorediz/Studio/ContentView.h"
#include "dorediz/Support/FeedbackModel.h"
#include "dorediz/Support/Views/FeedbackPanel.h"
#include "dorediz/Support/VudaNotifications.h"
#include "dorediz/Upkeep/SystemExtensionManager.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::shell {

using model::AppPage;
using views::Theme;

namespace {

// The frame that clips the rail as it narrows: the rail keeps its width and slides out.
class RailFrame final : public QWidget {
  public:
    explicit RailFrame(QWidget* rail) : rail_(rail) {
        rail_->setParent(this);
        setFixedWidth(RailState::width);
    }

  protected:
    void resizeEvent(QResizeEvent*) override { rail_->setGeometry(0, 0, RailState::width, height()); }

  private:
    QWidget* rail_;
};

class Divider final : public QWidget {
  public:
    Divider() {
        setObjectName("divider");
        setFixedWidth(1);
        views::repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::shade(Theme::Shade::dividerWhite));
    }
};

}  // namespace

QWidget* AppShell::defaultPage(model::AppModel& model, AppPage page) {
    switch (page) {
        case AppPage::settings:
            // The calls pane lives with the call side, above the settings page.
            return new settings::SettingsView(model, [](model::AppModel& owner, model::SettingsPane pane) -> QWidget* {
                return pane == model::SettingsPane::calls ? new calls::CallsPane(owner) : nullptr;
            });
        case AppPage::connect: {
            ::dorediz::connect::ConnectView::Environment environment;
            environment.titleBar = [](QWidget& bar) { TitleBarArea::behind(bar); };
            return new ::dorediz::connect::ConnectView(model, std::move(environment));
        }
        case AppPage::studio: {
            studio::ContentView::Environment environment;
            environment.titleBar = [](QWidget& bar) { TitleBarArea::behind(bar); };
            return new studio::ContentView(model, std::move(environment));
        }
        case AppPage::home: {
            home::HomeView::Environment environment;
            environment.titleBar = [](QWidget& bar) { TitleBarArea::behind(bar); };
            environment.prepareCall = [](model::AppModel& app, calls::NextCallModel& next) {
                return calls::makePrepareCallView(app, next, false, [](QWidget& bar) { TitleBarArea::behind(bar); });
            };
            return new home::HomeView(model, std::move(environment));
        }
    }
    return nullptr;
}

AppShell::AppShell(model::AppModel& model, Parts parts, QWidget* parent)
    : QWidget(parent), model_(model), parts_(std::move(parts)) {
    setObjectName("appShell");
    if (!parts_.page) {
        parts_.page = &AppShell::defaultPage;
    }
    if (!parts_.feedbackPanel) {
        parts_.feedbackPanel = [this](support::FeedbackModel& feedback) -> QWidget* {
            support::views::FeedbackPanel::Parts panel;
            panel.notifications = dynamic_cast<support::VudaNotifications*>(&model_.replyNotifications());
            panel.clock = &model_.clock();
            return new support::views::FeedbackPanel(feedback, std::move(panel));
        };
    }
    Rail::Parts rail;
    rail.model = &model_;
    rail.reopen = dynamic_cast<camera::CameraReopen*>(&model_.cameraReopen());
    rail.feedback = dynamic_cast<support::FeedbackModel*>(&model_.feedback());
    rail.feedbackPanel = parts_.feedbackPanel;
    rail_ = new Rail(std::move(rail));
    railFrame_ = new RailFrame(rail_);
    divider_ = new Divider;
    column_ = new QWidget;
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    banners_ = new CameraBanners(model_, dynamic_cast<upkeep::SystemExtensionManager*>(&model_.extensionManager()),
                                 parts_.banners);
    column->addWidget(banners_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(railFrame_);
    row->addWidget(divider_);
    row->addWidget(column_, 1);

    slide_ = new QVariantAnimation(this);
    slide_->setDuration(drawingMilliseconds);
    slide_->setEasingCurve(views::Motion::easeInOut());
    QObject::connect(slide_, &QVariantAnimation::valueChanged, this,
                     [this](const QVariant& width) { railFrame_->setFixedWidth(width.toInt()); });

    subscriptions_.push_back(model_.page.subscribe([this](AppPage page) { showPage(page); }, {.dropDuplicates = true}));
    subscriptions_.push_back(model_.drawing().active.subscribe([this](bool on) { drawingChanged(on); },
                                                               {.dropDuplicates = true}));
}

AppShell::~AppShell() {
    subscriptions_.clear();
}

void AppShell::showPage(AppPage page) {
    if (page_) {
        page_->hide();
        page_->deleteLater();
    }
    page_ = parts_.page(model_, page);
    static_cast<QVBoxLayout*>(column_->layout())->addWidget(page_, 1);
}

void AppShell::drawingChanged(bool drawing) {
    const int target = drawing ? 0 : RailState::width;
    divider_->setVisible(!drawing);
    slide_->stop();
    if (railFrame_->width() == target && railFrame_->minimumWidth() == target) {
        return;
    }
    slide_->setStartValue(railFrame_->minimumWidth());
    slide_->setEndValue(target);
    views::Motion::run(slide_);
}

void AppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    size_ = event->size();
    rail_->setWindowSize(size_);
}

void AppShell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::window());
}

}  // namespace dorediz::shell
