#pragma once

// The unfolded widget's cue row: one chip per cue in library order, in a horizontal strip
// that scrolls (no bars, no limit) and fades its last 16 px while chips lie beyond the end.
// A chip selects its cue, and its eye puts the cue on or off camera; the cue a practice call
// wants is outlined, its eye breathes, and the strip centres it. Main thread only.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorediz/Model/Observable.h"
#include "dorediz/Session/AgentSession.h"

class QLabel;
class QMenu;
class QScrollArea;
class QVariantAnimation;

namespace dorediz::widget {

class WidgetCueChip final : public QWidget {
  public:
    static constexpr int height = 32;

    struct Flags {
        bool selected = false;
        bool shown = false;
        bool wanted = false;  // the practice call asks for it and it is off camera
        bool live = false;
        bool operator==(const Flags&) const = default;
    };
    struct Look {
        QColor text;
        QColor fill;
        QColor outline;  // transparent: none
        double outlineWidth = 1;
        double labelOpacity = 1;
        std::optional<QColor> dot;  // live cues only
        QColor eye;
        QColor eyeCircle;  // transparent: none
        bool eyeSemibold = false;
        bool breathes = false;
        bool operator==(const Look&) const = default;
    };
    static Flags flagsFor(const agent::CueRecord& cue, const std::optional<std::string>& selected,
                          const std::set<std::string>& onCamera, const std::optional<std::string>& wanted);
    static Look lookFor(const Flags& flags, bool increaseContrast, bool reduceMotion);

    WidgetCueChip(session::AgentSession& agent, agent::CueRecord cue, Flags flags, QWidget* parent = nullptr);
    ~WidgetCueChip() override;

    const agent::CueRecord& cue() const { return cue_; }
    const std::string& id() const { return cue_.id; }
    const Flags& flags() const { return flags_; }
    Look look() const;
    void setFlags(Flags flags);
    // Redraws for a changed contrast or motion setting.
    void restyle();
    QAbstractButton* selectButton() const { return select_; }
    QAbstractButton* eyeButton() const { return eye_; }
    // The eye's breathing, none while still.
    const QVariantAnimation* breathing() const { return breathe_.data(); }
    // The chip's menu: "Hide" or "Show", and "Reset" while the cue has progress.
    QMenu* menu();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void refresh();
    void toggleSelection();
    void toggleCamera();

    session::AgentSession& agent_;
    agent::CueRecord cue_;
    Flags flags_;
    QAbstractButton* select_;
    QAbstractButton* eye_;
    QPointer<QVariantAnimation> breathe_;
    QPointer<QMenu> menu_;
};

class WidgetCueRow final : public QWidget {
  public:
    static constexpr int fadeWidth = 16;
    static constexpr int chipSpacing = 8;

    explicit WidgetCueRow(session::AgentSession& agent, QWidget* parent = nullptr);
    ~WidgetCueRow() override;

    // Whether chips lie beyond the trailing edge (more than 4 px of them).
    static bool moreCuesFor(double offset, double visibleWidth, double contentWidth);

    QLabel* emptyLabel() const { return empty_; }
    QScrollArea* strip() const { return strip_; }
    const std::vector<WidgetCueChip*>& chips() const { return chips_; }
    WidgetCueChip* chip(const std::string& id) const;
    bool moreCues() const { return moreCues_; }
    // Centres the wanted cue's chip, when a chip has that id.
    void scrollToWanted();

    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void rebuild();
    void refreshFlags();
    void refreshFade();
    void restyle();

    session::AgentSession& agent_;
    QLabel* empty_;
    QScrollArea* strip_;
    QWidget* content_ = nullptr;
    std::vector<WidgetCueChip*> chips_;
    bool moreCues_ = false;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::widget
