#pragma once

// A transcript's scroll view: a column of rows (by default 6 apart and padded 16), bottom-aligned
// when shorter than the view. Only the rows in view and a view's height either side exist as
// widgets; the others count with the height they had when last made, or an estimate, so a
// log of thousands opens as fast as a short one. Rows are identified by an id and made by the
// owner. Main thread only.

#include <QAbstractScrollArea>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QVariantAnimation;

namespace dorediz::views {

class TranscriptList final : public QAbstractScrollArea {
  public:
    static constexpr int animationMilliseconds = 180;

    struct Metrics {
        int padding = 16;
        int spacing = 6;
        // Wider views centre a column of this width; none: rows take the whole width.
        std::optional<int> maximumRowWidth;
        bool operator==(const Metrics&) const = default;
    };

    struct Item {
        std::string id;
        // A guess at the row's height at `width`, used until the row is made.
        std::function<int(int width)> estimate;
        std::function<QWidget*(QWidget* parent)> make;
        // What the row draws; a made row whose id and drawing are unchanged is kept across
        // setItems. None: always made anew.
        std::function<std::string()> drawing;
    };

    explicit TranscriptList(QWidget* parent = nullptr);
    ~TranscriptList() override;

    const Metrics& metrics() const { return metrics_; }
    int padding() const { return metrics_.padding; }
    // Lays the rows out again; the rows themselves are kept.
    void setMetrics(Metrics metrics);

    // Replaces the rows; a made row stays only when its item draws the same.
    void setItems(std::vector<Item> items);
    // Whether growing content keeps the end in view; asked on every change of the content.
    std::function<bool()> following;
    // After every change of the offset, the visible height or the content height.
    std::function<void()> onGeometry;

    int offset() const;
    int container() const;
    int contentHeight() const { return content_; }
    int maximumOffset() const;

    // The offset that puts the row's bottom at the bottom of the view; none without the row.
    std::optional<int> offsetShowing(const std::string& id);
    // Scrolls to the row (eased over 0.18 s, or at once when not animated or under reduce
    // motion); false when there is no such row.
    bool scrollTo(const std::string& id, bool animated);
    void scrollToOffset(int offset, bool animated);
    bool scrolling() const;

    // The made row of that id, null when it is not made now.
    QWidget* row(const std::string& id) const;
    std::vector<std::string> madeIDs() const;
    // The row's top in content coordinates.
    std::optional<int> top(const std::string& id) const;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Made {
        QPointer<QWidget> widget;
        std::optional<std::string> drawing;
    };
    int heightOf(std::size_t at) const;
    int rowWidth() const;
    int rowLeft() const;
    // Positions from the heights; keeps the end in view when following, else the first
    // visible row where it was.
    void relayout();
    // Makes the rows near the view, drops the far ones; true when a made row changed a height.
    bool materialise();
    void place();
    void settleLayout();
    void scheduleRemeasure();
    void announce();

    Metrics metrics_;
    std::vector<Item> items_;
    std::unordered_map<std::string, std::size_t> byID_;
    std::vector<int> measured_;  // -1: not measured at measuredWidth_
    std::vector<int> tops_;
    int measuredWidth_ = -1;
    int content_ = 0;
    std::unordered_map<std::size_t, Made> made_;
    QVariantAnimation* animation_ = nullptr;
    bool laying_ = false;
    bool remeasurePosted_ = false;
    std::optional<int> lastOffset_;
    std::optional<int> lastContainer_;
    std::optional<int> lastContent_;
};

}  // namespace dorediz::views
