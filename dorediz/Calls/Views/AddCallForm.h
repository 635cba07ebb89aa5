#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>

#include "platform/system/Clock.h"

class QDateTimeEdit;
class QLineEdit;
class QPushButton;

namespace dorediz::views {
class BrandButton;
}

namespace dorediz::calls {

// The form for adding a call by hand: its name and when it starts (now or later). Compact: a
// column, 16 apart; else one row, 12 apart; on the bar fill rounded 12 with a brand outline at
// 50 %. Return in the name field and "Add" hand the name (unchecked: the caller decides what a
// blank one means) and the start to `onAdd`; "Cancel" and Escape run `onCancel`. The name field
// takes the keyboard focus when the form comes on screen.
class AddCallForm final : public QWidget {
    Q_OBJECT
  public:
    using Date = platform::Clock::WallTime;
    static constexpr int margin = 16;
    static constexpr qreal radius = 12;

    AddCallForm(bool compact, const QString& title, Date start, const platform::Clock& clock,
                std::function<void(const QString& title, Date start)> onAdd, std::function<void()> onCancel,
                QWidget* parent = nullptr);

    QString title() const;
    Date start() const;
    bool focused() const;
    QLineEdit* nameField() const { return name_; }
    QDateTimeEdit* when() const { return when_; }
    QPushButton* cancelButton() const { return cancel_; }
    views::BrandButton* addButton() const { return add_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void add();
    void cancel();

    const platform::Clock& clock_;
    std::function<void(const QString&, Date)> onAdd_;
    std::function<void()> onCancel_;
    QLineEdit* name_ = nullptr;
    QDateTimeEdit* when_ = nullptr;
    QPushButton* cancel_ = nullptr;
    views::BrandButton* add_ = nullptr;
};

}  // namespace dorediz::calls
