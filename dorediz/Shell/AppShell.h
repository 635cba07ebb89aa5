#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Shell/CameraBanners.h"
#include "dorediz/Shell/Rail.h"

namespace dorediz::shell {

// The main window's content once setup is done: the rail framed 76 wide (0 while the person
// draws on the camera picture, sliding in 0.2 s, or at once with reduce motion), a hairline
// divider (gone while drawing), and a column of the camera banners over the page the model
// shows. It only reads the page: the rail's buttons ask the model for another. Main thread only.
class AppShell final : public QWidget {
  public:
    static constexpr int drawingMilliseconds = 200;

    struct Parts {
        // The page view for `page`, made afresh each time it is shown; default the home page,
        // the studio, the connect page and the settings page.
        std::function<QWidget*(model::AppModel&, model::AppPage)> page;
        // The builder entry's popup content; default the feedback panel.
        std::function<QWidget*(support::FeedbackModel&)> feedbackPanel;
        CameraBanners::Environment banners;
    };

    explicit AppShell(model::AppModel& model, Parts parts = {}, QWidget* parent = nullptr);
    ~AppShell() override;

    Rail& rail() const { return *rail_; }
    CameraBanners& banners() const { return *banners_; }
    QWidget* page() const { return page_; }
    QWidget* railFrame() const { return railFrame_; }
    QWidget* divider() const { return divider_; }
    QVariantAnimation& drawingAnimation() const { return *slide_; }
    // The content's last measured size; empty before the first layout.
    QSize measuredSize() const { return size_; }

    // The pages' makers.
    static QWidget* defaultPage(model::AppModel& model, model::AppPage page);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void showPage(model::AppPage page);
    void drawingChanged(bool drawing);

    model::AppModel& model_;
    Parts parts_;
    QWidget* railFrame_;
    Rail* rail_;
    QWidget* divider_;
    CameraBanners* banners_;
    QWidget* column_;
    QPointer<QWidget> page_;
    QVariantAnimation* slide_;
    QSize size_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::shell
