#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "dorediz/Calls/Views/ExampleCues.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/Services.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::model {
class AppModel;
}
namespace dorediz::session {
class AgentSession;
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

namespace dorediz::calls {

// The example cards over the stage. The app carries no browser in its windows, so the cue
// page of a look is drawn off-screen by the cue renderer, once per look and one picture per
// card (each shown alone by the page's own script), and the current card's picture is laid
// over the stage at its width ÷ 1920. It never takes the mouse and is hidden from
// accessibility. Main thread only.
class ExampleCuesView final : public QWidget {
  public:
    // `cues` and `agentFolder` default to the app's own.
    explicit ExampleCuesView(agent::CueRendererOptions options = {},
                             std::optional<std::vector<ExampleCues::Cue>> cues = std::nullopt,
                             std::optional<std::optional<std::filesystem::path>> agentFolder = std::nullopt,
                             QWidget* parent = nullptr);
    ~ExampleCuesView() override;

    using QWidget::show;
    using QWidget::update;
    // Draws the page again when the look changed, then shows the card of `shown`.
    void update(std::string_view base, std::string_view theme, long long shown);
    // Shows that card alone; remembered until the page is drawn.
    void show(const std::string& id);
    // The cards on camera under the stage, boxes on the 1920 × 1080 canvas: an example that
    // would lie over one shows on the other side of the picture, or not at all.
    void keepClearOf(std::vector<QRect> cards);
    // Where the card shown now is drawn on the canvas, its shadow left out; none while none is.
    std::optional<QRect> shownAt() const;

    const std::optional<std::string>& look() const { return look_; }
    const std::optional<std::string>& current() const { return current_; }
    bool loaded() const { return loaded_; }
    // The page zoom: the width ÷ 1920.
    qreal zoom() const;
    // The picture of the card shown now, if drawn, and where it lies on the canvas.
    const agent::CueRenderer::PagePicture* shownPicture() const;
    // What the picture of a card holds: the card's own part of the canvas, with room for its
    // shadow.
    static std::string pictureScript(std::string_view id);
    static constexpr int shadowRoom = 48;
    // Looks drawn so far, and whether one is being drawn.
    int draws() const { return draws_; }
    bool drawing() const { return drawing_ > 0; }
    // Runs after each drawing is applied.
    std::function<void()> onLoaded;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    platform::Task<void> draw(std::string look, std::string page, platform::Lifetime::Guard guard);
    void finishedLoading(const std::string& look, std::optional<std::vector<agent::CueRenderer::PagePicture>> pictures);

    agent::CueRenderer renderer_;
    std::vector<ExampleCues::Cue> cues_;
    std::optional<std::filesystem::path> agentFolder_;
    std::optional<std::string> look_;
    std::optional<std::string> current_;
    bool loaded_ = false;
    std::map<std::string, agent::CueRenderer::PagePicture> pictures_;
    std::vector<QRect> clearOf_;
    int draws_ = 0;
    int drawing_ = 0;
    std::vector<platform::Task<void>> tasks_;
    platform::Lifetime lifetime_;
};

struct CallExamplePreviewOptions {
    platform::Clock* clock = nullptr;  // default the model's
    agent::CueRendererOptions renderer;
    // Default the app's own.
    std::optional<std::vector<ExampleCues::Cue>> cues;
    std::optional<std::optional<std::filesystem::path>> agentFolder;
};

// The 16:9 stage beside the call-preparation screens: the live camera preview (or a
// placeholder that says why there is none), with the example cards cycling over it every
// 2 s when `showsExamples`. While it is on screen the model knows call preparation shows,
// so the preview runs. Cycling stops while the window is inactive or motion is reduced and
// goes on from the same card. Main thread only.
class CallExamplePreview final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int padding = 48;
    static constexpr qreal radius = 12;
    static constexpr platform::Clock::Duration cycle = std::chrono::seconds(2);

    using Options = CallExamplePreviewOptions;

    // `preview` none: the placeholder always.
    CallExamplePreview(model::AppModel& model, upkeep::PreviewEngine* preview, session::AgentSession& agent,
                       bool showsExamples, Options options = {}, QWidget* parent = nullptr);
    ~CallExamplePreview() override;

    // Which picture is under the cards.
    enum class Picture { live, placeholder };
    // The placeholder's status for the state; a pure function.
    static QString status(bool cameraInUse, std::optional<model::PreviewPauseReason> reason);
    // The stage's rectangle: 16:9, fitted into the space inside the padding.
    static QRect stageRect(QSize size);

    long long shown() const { return shown_; }
    Picture picture() const { return picture_; }
    QString statusText() const { return status_; }
    bool cycling() const { return timer_.isPending(); }
    ExampleCuesView* cues() const { return cues_; }
    surfaces::FrameSurfaceView* surface() const { return surface_; }
    views::TileBadge* badge() const { return badge_; }
    QString badgeText() const;
    // The window's activity as the stage sees it; events keep it current.
    bool windowActive() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void refresh();
    void place();
    void reschedule();
    void tick();
    void setOnScreen(bool on);

    model::AppModel& model_;
    upkeep::PreviewEngine* preview_;
    session::AgentSession& agent_;
    bool showsExamples_;
    platform::Clock& clock_;
    long long shown_ = 0;
    Picture picture_ = Picture::placeholder;
    QString status_;
    bool onScreen_ = false;
    bool cycles_ = false;
    surfaces::FrameSurfaceView* surface_ = nullptr;
    ExampleCuesView* cues_ = nullptr;
    views::TileBadge* badge_ = nullptr;
    platform::MainTimer timer_;
    std::vector<model::Subscription> subscriptions_;
};

}  // namespace dorediz::calls
