#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <unicode/calendar.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/Clock.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dorediz::views {
class BrandButton;
}

namespace dorediz::calls {

// The small form asking when the call is that freshly made material is for: a day, a time
// and, with reminders on, an optional meeting link. It keeps only its own entry state; the
// owner says what saving and "Not sure yet" do. It never clears itself after a save.
class WhenForm final : public QWidget {
    Q_OBJECT
  public:
    using Date = platform::Clock::WallTime;
    using OnSave = std::function<void(Date start, const std::optional<std::string>& link)>;

    enum class Day { today = 0, tomorrow = 1, later = 2 };
    static constexpr std::array<Day, 3> days{Day::today, Day::tomorrow, Day::later};
    // The day of a raw value; none outside 0–2.
    static std::optional<Day> day(int raw);
    static QString text(Day day);

    // The link text is empty once trimmed, or holds a meeting link.
    static bool canSave(const QString& link);
    // What a save hands on: the first meeting link in the trimmed text, always https.
    static std::optional<std::string> savedLink(const QString& link);

    // `calendar` (default the host's) places the suggested starts; the clock gives now.
    WhenForm(bool reminds, const platform::Clock& clock, OnSave onSave, std::function<void()> onLater,
             std::unique_ptr<icu::Calendar> calendar = nullptr, QWidget* parent = nullptr);
    ~WhenForm() override;

    bool reminds() const { return reminds_; }
    std::optional<Day> chosenDay() const { return day_; }
    Date start() const { return start_; }
    QString link() const;
    bool canSave() const { return canSave(link()); }

    // Sets the day and puts the suggested start for it back.
    void choose(Day day);
    void setStart(Date start);
    // The save of the button and of Return in the link field; nothing without a day or
    // while the link text holds no meeting link.
    void save();

    QAbstractButton* dayButton(Day day) const { return dayButtons_[static_cast<int>(day)]; }
    QDateTimeEdit* picker() const { return picker_; }
    QLineEdit* linkField() const { return linkField_; }
    QLabel* hint() const { return hint_; }
    QLabel* subtitle() const { return subtitle_; }
    views::BrandButton* saveButton() const { return save_; }
    QPushButton* laterButton() const { return later_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void apply();
    void limitPicker();

    bool reminds_;
    const platform::Clock& clock_;
    OnSave onSave_;
    std::function<void()> onLater_;
    std::unique_ptr<icu::Calendar> calendar_;
    std::optional<Day> day_;
    Date start_;
    std::array<QAbstractButton*, 3> dayButtons_{};
    QLabel* subtitle_ = nullptr;
    QDateTimeEdit* picker_ = nullptr;
    QWidget* linkColumn_ = nullptr;
    QLineEdit* linkField_ = nullptr;
    QLabel* hint_ = nullptr;
    views::BrandButton* save_ = nullptr;
    QPushButton* later_ = nullptr;
};

}  // namespace dorediz::calls
