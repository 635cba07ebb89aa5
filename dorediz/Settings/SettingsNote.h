#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace dorediz::views {
class TextBlock;
}

namespace dorediz::settings {

// A free-standing paragraph: plain text, 12, in the caller's tone, wrapping, at most 680 wide.
class SettingsNote final : public QWidget {
    Q_OBJECT
  public:
    SettingsNote(const QString& text, const QColor& tone, QWidget* parent = nullptr);
    QString text() const;
    const QColor& tone() const { return tone_; }
    views::TextBlock* block() const { return block_; }

  private:
    QColor tone_;
    views::TextBlock* block_;
};

}  // namespace dorediz::settings
