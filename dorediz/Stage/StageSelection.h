#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DoredizAgent/Protocol/ConversationEntry.h"
#include "DoredizAgent/Workspace/CueScale.h"
#include "DoredizCore/Channels/OverlayInputWriter.h"
#include "dorediz/Drawing/OverlayInputBridge.h"
#include "dorediz/Model/Observable.h"
#include "dorediz/Model/StageAgent.h"
#include "dorediz/Model/StageMenu.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Sleep.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::model {

// The cards on the studio's stage as the user works on them there: which one is selected,
// their measured sizes for hit tests and outlines, the context menu and keys, the corner-drag
// resize previewed live on the page, Bigger and Smaller, the offer to make a card more compact
// and a 5-second undo of every stage change. The selection itself is the session's
// selectedCueID. One per studio screen; main thread only; every wait on the agent's clock.
class StageSelection final {
  public:
    using Box = agent::CueScale::Box;
    using Corner = agent::CueScale::Corner;

    struct Measured {
        double width = 0;
        double height = 0;
        double scale = 1;
        double floor = 0;
        std::int64_t radius = 0;
        friend bool operator==(const Measured&, const Measured&) = default;
    };

    struct Resize {
        std::string id;
        Corner corner = Corner::bottomRight;
        Box start;
        double floor = 0;
        double maximum = 1;
        platform::Clock::TimePoint began{};
        agent::CueScale::Drag drag;
        bool offersCompact = false;
        friend bool operator==(const Resize&, const Resize&) = default;
    };

    struct CompactOffer {
        std::string id;
        Corner corner = Corner::bottomRight;
        friend bool operator==(const CompactOffer&, const CompactOffer&) = default;
    };

    struct AskChip {
        std::string_view title;
        std::string_view text;
        bool sends = false;
    };
    static constexpr std::array<AskChip, 3> askChips{{
        {"Add my logo", "Add my logo", true},
        {"Add a line", "Add a line: ", false},
        {"Change the words", "Change the words: ", false},
    }};

    static constexpr platform::Clock::Duration measureQuiet = std::chrono::milliseconds(250);
    static constexpr platform::Clock::Duration offerLifetime = std::chrono::seconds(5);
    // How far past the floor size a drag must push before the compact button shows.
    static constexpr double compactReach = 24;
    // A drag that changes the scale by less than this writes nothing.
    static constexpr double leastChange = 0.005;

    // `bridge` carries the page previews; default the app's shared one.
    explicit StageSelection(StageAgent& agent, OverlayInputBridge* bridge = nullptr);
    ~StageSelection();
    StageSelection(const StageSelection&) = delete;
    StageSelection& operator=(const StageSelection&) = delete;

    // Published, in order.
    Observable<std::map<std::string, Measured>> measured;
    Observable<bool> dragging{false};
    Observable<std::optional<agent::ConversationEntry>> undoable;
    Observable<std::optional<Box>> ghost;
    Observable<bool> asking{false};
    Observable<std::optional<Resize>> resize;
    Observable<std::optional<CompactOffer>> compactOffer;
    // Bumped when the agent starts or ends editing a card, so "working" views redraw.
    Observable<std::uint64_t> changed{0};

    const bool previewsPage = true;

    // ---- Derived
    std::optional<std::string> selectedID() const;
    bool slideUp() const;
    std::optional<Box> box(const std::string& id) const;
    std::optional<Box> shownBox(const std::string& id) const;
    double floor(const std::string& id) const;
    bool canResize() const;
    bool canSmaller() const;
    bool canBigger() const;
    bool showsUndo() const;
    bool isActive() const { return active_; }
    // Alive while this selection is: for views that must not outlive it.
    platform::Lifetime::Guard guard() const { return lifetime_.guard(); }

    // ---- Lifecycle
    void start();
    void stop();

    // ---- What the stage's interaction view calls, with canvas points
    // The id of the card under the point, or none.
    std::optional<std::string> cue(CanvasPoint at) const;
    // A click released on a card (its press point), or none for a press on no card.
    void stageClicked(std::optional<CanvasPoint> at);
    // The context menu of the card under the point, as a description; none on empty stage.
    std::optional<std::vector<ActionMenuItem>> stageMenu(CanvasPoint at);
    // The stage toolbar's More menu for the selected card.
    std::vector<ActionMenuItem> moreMenu();
    // The user started (true) or finished (false) dragging a card on the page.
    void stageDragging(bool flag);

    // ---- Keys; true takes the key
    bool handle(const StageKey& key);

    // ---- Card actions on the selected card
    void bigger();
    void smaller();
    void duplicate();
    void hide();
    void remove();  // the menu's "Delete"
    void ask(const std::string& text);

    // ---- Resize, compact and undo
    bool beginResize(Corner corner);
    void updateResize(double dx, double dy, double snap);
    void endResize();
    void cancelResize();
    void compact(const std::string& id, const std::string& source);
    std::optional<Corner> offeredCorner(const std::string& id) const;
    void undo();
    void deselect();

  private:
    void scheduleMeasure();
    static platform::Task<void> measureRun(StageSelection* self, platform::Lifetime::Guard guard,
                                           std::uint64_t generation, std::vector<std::string> ids,
                                           std::map<std::string, double> scales);
    void cancelMeasure();
    bool working(const std::string& id) const;
    // Size, compaction, duplicate, hide and delete of the card; a divider before Delete when apart.
    std::vector<ActionMenuItem> cardItems(const std::optional<std::string>& id, bool deleteApart);
    // The selected card's id and box, when it has one.
    std::optional<std::pair<std::string, Box>> selectedBox() const;
    const agent::CueRecord* record(const std::string& id) const;
    std::optional<Box> boxOf(const agent::CueRecord& cue) const;
    void hideOrDelete(bool deleting);
    void rescale(StageAgent::ScaleChange kind, const Box& from, double to, agent::CueScale::Drag::Limit limit);
    void schedulePreview();
    void sendPreview(const Resize& current);
    void clearPreview();
    void offerCompact(CompactOffer offer);
    void endCompactOffer();
    void showUndo(const agent::ConversationEntry& entry, std::optional<std::string> reselect,
                  std::optional<Box> shadow);
    void clearUndo();
    void clearGhostOffer();
    core::OverlayInputWriter* writer();
    void reportEdit(std::string action, std::string path, std::int64_t ms,
                    std::optional<double> from = std::nullopt, std::optional<double> to = std::nullopt,
                    std::optional<std::string> limit = std::nullopt,
                    std::optional<std::string> source = std::nullopt);
    std::int64_t millisecondsSince(platform::Clock::TimePoint since) const;

    StageAgent& agent_;
    OverlayInputBridge* bridge_;
    std::vector<Subscription> subscriptions_;
    platform::MainTimer measureTask_;
    std::optional<platform::Task<void>> measuring_;
    std::uint64_t measureGeneration_ = 0;
    platform::MainTimer undoTask_;
    platform::MainTimer offerTask_;
    platform::MainTimer previewTask_;
    std::optional<platform::Clock::TimePoint> previewSent_;
    bool previewShown_ = false;
    bool resizeCancelled_ = false;
    StageAgent::KeyMonitor keyMonitor_;
    bool active_ = false;
    std::optional<std::string> reselect_;
    // The hit test's boxes in cue order, rebuilt after the cues, camera or sizes change.
    mutable std::vector<std::pair<std::string, Box>> hitBoxes_;
    mutable bool hitDirty_ = true;
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::model
