#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace dorediz::views {
class TextBlock;
}

namespace dorediz::settings {

// A titled card of settings: the title (12 semibold, muted), the card (its views in a column
// 12 apart, padded 16, full width, on Theme::bar rounded 10 with a 1-px hairline), and the
// footer when there is one (12, muted, wrapping, at most 680 wide); 24 below it all.
class SettingsSection final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int spacing = 8;
    static constexpr int bottom = 24;
    static constexpr int cardPadding = 16;
    static constexpr int cardSpacing = 12;
    static constexpr int cardRadius = 10;

    explicit SettingsSection(const QString& title, const std::optional<QString>& footer = std::nullopt,
                             QWidget* parent = nullptr);

    // Puts `content` at the end of the card's column.
    void add(QWidget* content);

    QString title() const;
    QLabel* titleLabel() const { return title_; }
    QWidget* card() const { return card_; }
    views::TextBlock* footer() const { return footer_; }  // none without a footer
    bool increaseContrast() const { return increaseContrast_; }

  private:
    bool increaseContrast_;
    QLabel* title_;
    QWidget* card_;
    QVBoxLayout* content_;
    views::TextBlock* footer_ = nullptr;
};

}  // namespace dorediz::settings
