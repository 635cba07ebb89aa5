#pragma once

#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "dorediz/Account/AuthSession.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Onboarding/OnboardingModel.h"

class QAbstractButton;
class QLabel;

namespace dorediz::onboarding {

// A 2-high line: the white track and, from the leading edge, the brand bar of the fraction
// (clamped to 0…1). A change slides in 0.5 s, at once under reduce motion. Hidden from
// assistive technology.
class ProgressLine final : public QWidget {
  public:
    static constexpr int slideMilliseconds = 500;
    explicit ProgressLine(QWidget* parent = nullptr);

    void setFraction(double fraction);
    double fraction() const { return target_; }
    double drawnFraction() const { return drawn_; }
    QVariantAnimation& animation() const { return *slide_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double target_ = 0;
    double drawn_ = 0;
    bool placed_ = false;
    QVariantAnimation* slide_;
};

// The tour's progress line: the practice call's beats while one runs, the next call's pages at
// that stage, the model's own fraction otherwise.
class OnboardingProgress final : public QWidget {
  public:
    explicit OnboardingProgress(OnboardingModel& onboarding, QWidget* parent = nullptr);
    ~OnboardingProgress() override;

    ProgressLine& line() const { return *line_; }
    // The fraction for the models' values now.
    double fraction() const;

  private:
    void follow();

    OnboardingModel& onboarding_;
    ProgressLine* line_;
    std::vector<model::Subscription> watching_;
    std::vector<model::Subscription> inner_;
};

// The tour's 44-high bar over its progress line: the app's mark, the five steps and a way out
// of the current step (or the user's address). Internal users can jump to any step.
class OnboardingHeader final : public QWidget {
  public:
    static constexpr int barHeight = 44;
    // `titleBar` makes the bar the window's drag area; `internal` says whether the step labels
    // jump (default the telemetry's word on an internal account).
    OnboardingHeader(model::AppModel& model, OnboardingModel& onboarding, std::optional<std::string> email,
                     std::function<void(QWidget& bar)> titleBar = {}, std::function<bool()> internal = {},
                     QWidget* parent = nullptr);
    ~OnboardingHeader() override;

    QWidget* bar() const { return bar_; }
    OnboardingProgress& progress() const { return *progress_; }
    // The step labels, in order, and the trailing item (a button or a text).
    const std::vector<QWidget*>& stepLabels() const { return labels_; }
    QAbstractButton* trailingButton() const { return trailingButton_; }
    QLabel* trailingText() const { return trailingText_; }

  private:
    void refresh();

    OnboardingModel& onboarding_;
    std::optional<std::string> email_;
    std::function<bool()> internal_;
    QWidget* bar_;
    QWidget* strip_;
    std::vector<QWidget*> labels_;
    std::vector<QWidget*> connectors_;
    QAbstractButton* trailingButton_;
    QLabel* trailingText_;
    OnboardingProgress* progress_;
    std::vector<model::Subscription> watching_;
};

}  // namespace dorediz::onboarding
