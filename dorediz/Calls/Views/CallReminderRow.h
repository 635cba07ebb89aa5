#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "DoredizAgent/Calls/UpcomingCall.h"

class QPushButton;

namespace dorediz::views {
class BrandButton;
}

namespace dorediz::calls {

using agent::UpcomingCall;

// What one row of the reminder card shows, worked out from the call, the name of the material
// ready for it and the time; a plain value.
struct CallReminderRowState {
    std::string key;  // the call's reminder key
    QString title;
    QString detail;
    QString openHelp;
    bool join = false;  // the call has a link Join may open
    QString closeName;
    bool operator==(const CallReminderRowState&) const = default;

    static CallReminderRowState of(const UpcomingCall& call, const std::optional<std::string>& ready,
                                   UpcomingCall::Date now);
};

// The row's main button: the brand capsule (4 × 36) and beside it, 12 apart, the title (15
// semibold, ink, one line) over the detail (13, soft grey, one line), 4 apart. Plain: no bezel.
class CallReminderOpenButton final : public QAbstractButton {
    Q_OBJECT
  public:
    static constexpr int capsuleWidth = 4;
    static constexpr int capsuleHeight = 36;
    static constexpr int spacing = 12;
    static constexpr int lineSpacing = 4;

    CallReminderOpenButton(QString title, QString detail, QWidget* parent = nullptr);
    void setDetail(QString detail);
    const QString& title() const { return title_; }
    const QString& detail() const { return detail_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
    QString detail_;
};

// One call of the reminder card: the open button, "Join" in the brand style when the call has
// a link, and the close button ("xmark" in 24 × 24, mid grey), 12 apart and padded 12.
class CallReminderRow final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int padding = 12;
    static constexpr int spacing = 12;
    static constexpr int closeSide = 24;
    static constexpr int closeSymbol = 12;

    struct Actions {
        std::function<void()> join;
        std::function<void()> open;
        std::function<void()> close;
    };

    CallReminderRow(const CallReminderRowState& state, Actions actions, QWidget* parent = nullptr);

    // The words change with the minute and the material; the buttons stay for the row's life.
    void refresh(const CallReminderRowState& state);
    const CallReminderRowState& state() const { return state_; }

    CallReminderOpenButton* openButton() const { return open_; }
    views::BrandButton* joinButton() const { return join_; }  // none without a link
    QPushButton* closeButton() const { return close_; }

  private:
    void tintClose();

    CallReminderRowState state_;
    Actions actions_;
    CallReminderOpenButton* open_;
    views::BrandButton* join_ = nullptr;
    QPushButton* close_;
};

}  // namespace dorediz::calls
