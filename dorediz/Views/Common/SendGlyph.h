#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace dorediz::views {

// The send glyph at the end of the floating widget's composer row: "arrow.up" on a 22 × 22
// circle, black on brand while there is something to send, faint on raised otherwise.
class SendGlyph final : public QWidget {
  public:
    static constexpr int side = 22;
    struct Look {
        QColor circle;
        QColor glyph;
        bool operator==(const Look&) const = default;
    };
    static Look lookFor(bool canSend, bool increaseContrast);
    // Whether the composer holds text other than white space and line ends.
    static bool canSend(const QString& composer);

    explicit SendGlyph(QWidget* parent = nullptr);
    bool sendable() const { return canSend_; }
    void setCanSend(bool on);
    QSize sizeHint() const override { return {side, side}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool canSend_ = false;
};

}  // namespace dorediz::views
