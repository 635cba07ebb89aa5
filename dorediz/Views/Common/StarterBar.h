#pragma once

#include <QAbstractButton>
#include <QRect>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Tools/Starters.h"
#include "dorediz/Model/Observable.h"
#include "platform/runtime/Sleep.h"
#include "platform/system/AppTemp.h"
#include "platform/system/Clock.h"

class QGraphicsOpacityEffect;
class QScrollArea;

namespace dorediz::model {
class AgentSession;
}

namespace dorediz::views {

// Where each starter pill is: its starter id to its bounds, in the coordinates of the widget
// the host asks for. The host places the preview beside the hovered pill with it.
struct StarterAnchorKey {
    using Value = std::map<std::string, QRect>;
    // Later entries win.
    static void reduce(Value& value, const Value& next) {
        for (const auto& [id, bounds] : next) {
            value[id] = bounds;
        }
    }
};

// One starter's pill in the strip: a brand dot for a live starter, then the short label, on
// a raised 24-high capsule that takes clicks anywhere.
class StarterBarPill final : public QAbstractButton {
  public:
    static constexpr int capsuleHeight = 24;
    StarterBarPill(const agent::Starter& starter, QWidget* parent);
    const agent::Starter& starter() const { return starter_; }
    // Whether this is the hovered starter, the one whose preview the host shows.
    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    bool showsLiveDot() const { return starter_.live; }
    // The label's colour: ink while hovered or under increase contrast, else the light grey.
    static QColor textColour(bool hovered, bool increaseContrast);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    agent::Starter starter_;
    bool highlighted_ = false;
};

// The strip of conversation starters under a composer: one pill per starter, scrolled
// sideways without bars, fading out on the right while more pills follow. Resting on a pill
// for 0.32 s names it in `hovered` (the host's, which shows its preview); clicking calls
// `onPick`, the host's action. `hovered` belongs to the host and outlives the strip.
class StarterBar final : public QWidget {
  public:
    static constexpr int spacing = 8;
    static constexpr int trailing = 24;
    static constexpr int fadeWidth = 28;
    static constexpr auto hoverDelay = std::chrono::milliseconds(320);

    using Hovered = model::Observable<std::optional<std::string>>;
    StarterBar(model::AgentSession* agent, Hovered& hovered, std::function<void(const agent::Starter&)> onPick,
               platform::Clock& clock = platform::Clock::system(), QWidget* parent = nullptr);

    // Whether pills continue past the right edge (by more than 4 points).
    static bool moreToTheRight(qreal scrolled, qreal visible, qreal content);
    bool moreToTheRight() const { return more_; }
    // The fade applied now, none while nothing fades.
    const QGraphicsOpacityEffect* fade() const;

    const std::vector<StarterBarPill*>& pills() const { return pills_; }
    QScrollArea* scroller() const { return scroller_; }
    // Each pill's bounds in `host`'s coordinates.
    StarterAnchorKey::Value anchors(const QWidget* host) const;
    bool hoverPending() const { return hoverTask_.isPending(); }
    model::AgentSession* agent() const { return agent_; }

    // The starter's sample attachment as a file to attach: written anew, as UTF-8, into
    // "dorediz-starters" of the app's temporary folder at `tempLocation` on every call. None
    // without an attachment or when it cannot be written.
    static std::optional<QUrl> attachmentURL(const agent::Starter& starter,
                                             const std::filesystem::path& tempLocation = platform::AppTemp::location());

    QSize sizeHint() const override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void entered(StarterBarPill* pill);
    void left(StarterBarPill* pill);
    void measure();

    model::AgentSession* agent_;
    Hovered& hovered_;
    std::function<void(const agent::Starter&)> onPick_;
    platform::Clock& clock_;
    QScrollArea* scroller_;
    QWidget* row_;
    std::vector<StarterBarPill*> pills_;
    bool more_ = false;
    QGraphicsOpacityEffect* fade_ = nullptr;
    platform::MainTimer hoverTask_;
    model::Subscription hoveredFeed_;
};

}  // namespace dorediz::views
