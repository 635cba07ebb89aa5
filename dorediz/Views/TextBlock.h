#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <map>
#include <vector>

namespace dorediz::views {

// The space between the lines of all message text, code included.
inline constexpr int kTextLineSpacing = 4;

// Text with its inline styles as character ranges, and the ranges that are links.
struct StyledText {
    struct Link {
        int start = 0;
        int length = 0;
        QString href;
    };
    QString text;  // line breaks as '\n'
    QList<QTextLayout::FormatRange> formats;
    std::vector<Link> links;
};

// One block of message text laid out once per width and drawn from that layout. The text is
// selectable with the mouse (press and drag, shift-click, double-click for a word) and the keyboard (shift-arrows,
// Ctrl+A), Ctrl+C copies the selection, and a click on a link emits linkActivated. The
// contents margins pad the text.
class TextBlock final : public QWidget {
    Q_OBJECT
  public:
    TextBlock(StyledText text, const QFont& font, const QColor& colour, int lineSpacing,
              bool wrap = true, QWidget* parent = nullptr);

    const QString& text() const { return styled_.text; }
    QString selectedText() const;
    int selectionStart() const { return std::min(anchor_, position_); }
    int selectionEnd() const { return std::max(anchor_, position_); }
    void select(int anchor, int position);
    // The character under a point, and the link there (empty if none).
    int positionAt(const QPointF& point) const;
    QString linkAt(const QPointF& point) const;
    // Where character `position` is drawn (the top of its line).
    QPointF pointOf(int position) const;

    // Wrapped text that asks for the width of its longest line, as a bubble does, and wraps
    // only where it is given less.
    void setHugsText(bool hugs);

    bool hasHeightForWidth() const override { return wrap_; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    void linkActivated(const QString& href);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Lays the text out at `width` unless it is laid out there already; returns the height.
    int layOut(int width) const;
    int lineWidth(int width) const;
    QPointF origin() const;
    void moveTo(int position, bool extend);
    int lineAbove(int position, int direction) const;

    StyledText styled_;
    QColor colour_;
    int lineSpacing_;
    bool wrap_;
    mutable QTextLayout layout_;
    mutable int laidWidth_ = -1;
    mutable int laidHeight_ = 0;
    mutable int naturalWidth_ = 0;
    bool hugs_ = false;
    mutable int textWidth_ = -1;  // the longest line unwrapped, in the block's font
    mutable std::map<int, int> heights_;
    int anchor_ = 0;
    int position_ = 0;
    QString pressedLink_;
    bool dragging_ = false;
};

}  // namespace dorediz::views
