#include "dorediz/Onboarding/Views/OnboardingHeader.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "dorediz/Calls/CallInterviewModel.h"
#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Onboarding/Views/AppIcon.h"
#include "dorediz/Onboarding/Views/TourState.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::onboarding {

using views::Fonts;
using views::Theme;
using Shade = views::Theme::Shade;

namespace {

QColor lightGrey() {
    return Theme::shade(Shade::softGrey);
}
QColor midGrey() {
    return Theme::shade(Shade::mutedGrey);
}
QColor whiteLine() {
    return Theme::shade(Shade::dividerWhite);
}

// One step: its badge and title; for internal users a button that jumps there.
class StepLabel final : public QAbstractButton {
  public:
    explicit StepLabel(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::NoFocus); }

    void present(const HeaderStep& step, bool jumps) {
        step_ = step;
        setEnabled(true);
        setCheckable(false);
        setAccessibleName(step.accessibleName);
        setToolTip(jumps ? step.jumpHelp : QString());
        setCursor(jumps ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAttribute(Qt::WA_TransparentForMouseEvents, !jumps);
        setFixedSize(sizeHint());
        update();
    }
    const HeaderStep& step() const { return step_; }

    QSize sizeHint() const override {
        const QFontMetrics metrics(titleFont());
        return {4 + 18 + 8 + metrics.horizontalAdvance(step_.title) + 4, 20};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF badge(4, (height() - 18) / 2.0, 18, 18);
        painter.setPen(Qt::NoPen);
        painter.setBrush(step_.current ? Theme::brand() : Theme::raised());
        painter.drawEllipse(badge);
        if (step_.done) {
            const QPixmap mark = views::Symbols::pixmap("checkmark", 12, Theme::brand(), devicePixelRatioF());
            const QSizeF size = QSizeF(mark.size()) / mark.devicePixelRatio();
            painter.drawPixmap(QPointF(badge.center().x() - size.width() / 2, badge.center().y() - size.height() / 2),
                               mark);
        } else {
            painter.setPen(step_.current ? QColor(Qt::black) : midGrey());
            painter.setFont(Fonts::monospaced(12, QFont::Bold));
            painter.drawText(badge, Qt::AlignCenter, QString::number(step_.number));
        }
        painter.setPen(step_.current ? Theme::ink() : midGrey());
        painter.setFont(titleFont());
        painter.drawText(QRectF(badge.right() + 8, 0, width() - badge.right() - 8, height()),
                         Qt::AlignVCenter | Qt::AlignLeft, step_.title);
    }

  private:
    QFont titleFont() const { return Fonts::system(12, step_.current ? QFont::DemiBold : QFont::Normal); }

    HeaderStep step_{OnboardingStage::setup, {}, 0, false, false, false, {}, {}};
};

// The trailing plain button, 12 regular in its grey.
class PlainButton final : public QAbstractButton {
  public:
    explicit PlainButton(QWidget* parent) : QAbstractButton(parent) {
        setFont(Fonts::system(12));
        setCursor(Qt::PointingHandCursor);
    }
    void setColour(QColor colour) {
        colour_ = colour;
        update();
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 2, fontMetrics().height()}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(colour_);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

  private:
    QColor colour_;
};

}  // namespace

ProgressLine::ProgressLine(QWidget* parent) : QWidget(parent), slide_(new QVariantAnimation(this)) {
    setFixedHeight(2);
    setObjectName("progressLine");
    // Hidden from assistive technology: the step labels say where the tour stands.
    setAccessibleName(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    slide_->setDuration(slideMilliseconds);
    slide_->setEasingCurve(views::Motion::easeOut());
    QObject::connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        drawn_ = value.toDouble();
        update();
    });
}

void ProgressLine::setFraction(double fraction) {
    const double target = clampedFraction(fraction);
    if (placed_ && target == target_) {
        return;
    }
    target_ = target;
    slide_->stop();
    if (!placed_) {
        // The first value is where the line starts, not a change.
        placed_ = true;
        drawn_ = target;
        update();
        return;
    }
    slide_->setStartValue(drawn_);
    slide_->setEndValue(target);
    views::Motion::run(slide_);
    if (slide_->state() != QAbstractAnimation::Running) {
        drawn_ = target;
        update();
    }
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), whiteLine());
    painter.fillRect(QRectF(0, 0, width() * drawn_, height()), Theme::brand());
}

OnboardingProgress::OnboardingProgress(OnboardingModel& onboarding, QWidget* parent)
    : QWidget(parent), onboarding_(onboarding), line_(new ProgressLine(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(line_);
    setFixedHeight(2);
    watching_.push_back(onboarding_.currentStage.subscribe([this](const auto&) { follow(); }));
    watching_.push_back(onboarding_.practice.subscribe([this](const auto&) { follow(); }));
}

OnboardingProgress::~OnboardingProgress() = default;

double OnboardingProgress::fraction() const {
    const OnboardingStage stage = onboarding_.currentStage();
    if (stage == OnboardingStage::practice && onboarding_.practice()) {
        const auto* call = onboarding_.practice();
        return practiceProgress(call->phase(), call->beat());
    }
    if (stage != OnboardingStage::nextCall) {
        return onboarding_.progress();
    }
    auto* next = dynamic_cast<calls::NextCallModel*>(&onboarding_.nextCall());
    if (!next) {
        return nextCallProgress(false, std::nullopt, std::nullopt);
    }
    std::optional<InterviewProgress> interview;
    if (const auto& held = next->interview().interview()) {
        interview = InterviewProgress{held->goal.has_value(), held->answered};
    }
    return nextCallProgress(next->callPicked(), interview, next->source());
}

void OnboardingProgress::follow() {
    // The inner models change with the stage: watch the ones that decide the line now.
    inner_.clear();
    const auto redraw = [this](const auto&) { line_->setFraction(fraction()); };
    const OnboardingStage stage = onboarding_.currentStage();
    if (stage == OnboardingStage::practice && onboarding_.practice()) {
        auto* call = onboarding_.practice();
        inner_.push_back(call->phase.subscribe(redraw));
        inner_.push_back(call->beat.subscribe(redraw));
    } else if (stage == OnboardingStage::nextCall) {
        if (auto* next = dynamic_cast<calls::NextCallModel*>(&onboarding_.nextCall())) {
            inner_.push_back(next->callPicked.subscribe(redraw));
            inner_.push_back(next->source.subscribe(redraw));
            inner_.push_back(next->interview().interview.subscribe(redraw));
        }
    } else {
        // What the model's own fraction is made of.
        inner_.push_back(onboarding_.cameraStatus.subscribe(redraw));
        inner_.push_back(onboarding_.microphoneStatus.subscribe(redraw));
        inner_.push_back(onboarding_.extensionAccess.subscribe(redraw));
        inner_.push_back(onboarding_.listening.subscribe(redraw));
        inner_.push_back(onboarding_.callAudio.subscribe(redraw));
        inner_.push_back(onboarding_.agendaTask.subscribe(redraw));
        inner_.push_back(onboarding_.staticTask.subscribe(redraw));
        inner_.push_back(onboarding_.staticReady.subscribe(redraw));
        inner_.push_back(onboarding_.pickedCallApp.subscribe(redraw));
        inner_.push_back(onboarding_.callAppTicked.subscribe(redraw));
    }
    line_->setFraction(fraction());
}

OnboardingHeader::OnboardingHeader(model::AppModel& model, OnboardingModel& onboarding,
                                   std::optional<std::string> email, std::function<void(QWidget& bar)> titleBar,
                                   std::function<bool()> internal, QWidget* parent)
    : QWidget(parent), onboarding_(onboarding), email_(std::move(email)), internal_(std::move(internal)) {
    setObjectName("onboardingHeader");
    if (!internal_) {
        internal_ = [&model] { return model.telemetry().sentInternal(); };
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    bar_ = new QWidget(this);
    bar_->setObjectName("headerBar");
    bar_->setFixedHeight(barHeight);
    bar_->setAutoFillBackground(true);
    QPalette palette = bar_->palette();
    palette.setColor(QPalette::Window, Theme::bar());
    bar_->setPalette(palette);
    if (titleBar) {
        titleBar(*bar_);
    }
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(16);
    row->addWidget(new AppIcon(20, bar_));
    auto* name = new QLabel("dorediz", bar_);
    name->setFont(Fonts::system(13, QFont::DemiBold));
    QPalette ink = name->palette();
    ink.setColor(QPalette::WindowText, Theme::ink());
    name->setPalette(ink);
    row->addWidget(name);
    row->addStretch(1);

    strip_ = new QWidget(bar_);
    strip_->setObjectName("stepStrip");
    auto* steps = new QHBoxLayout(strip_);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(8);
    const HeaderState initial = headerState(onboarding_.currentStage(), false, email_, false);
    for (std::size_t i = 0; i < initial.steps.size(); ++i) {
        if (i > 0) {
            auto* connector = new QWidget(strip_);
            connector->setFixedSize(18, 1);
            connector->setAutoFillBackground(true);
            connectors_.push_back(connector);
            steps->addWidget(connector, 0, Qt::AlignVCenter);
        }
        auto* label = new StepLabel(strip_);
        const OnboardingStage stage = initial.steps[i].stage;
        QObject::connect(label, &QAbstractButton::clicked, this, [this, stage] { onboarding_.jump(stage); });
        labels_.push_back(label);
        steps->addWidget(label, 0, Qt::AlignVCenter);
    }
    row->addWidget(strip_);
    row->addStretch(1);

    auto* button = new PlainButton(bar_);
    button->setObjectName("trailingButton");
    trailingButton_ = button;
    QObject::connect(button, &QAbstractButton::clicked, this, [this] {
        const HeaderState state = headerState(onboarding_.currentStage(), onboarding_.reopenedFor().has_value(),
                                              email_, false);
        switch (state.trailing.kind) {
            case TrailingItem::Kind::backToApp: onboarding_.backToApp(); break;
            case TrailingItem::Kind::later: onboarding_.finishNextCall(model::AppPage::home); break;
            case TrailingItem::Kind::skip: onboarding_.skipTour(); break;
            case TrailingItem::Kind::email: break;
        }
    });
    row->addWidget(button);
    trailingText_ = new QLabel(bar_);
    trailingText_->setObjectName("trailingText");
    trailingText_->setFont(Fonts::system(12));
    trailingText_->setTextFormat(Qt::PlainText);
    row->addWidget(trailingText_);
    column->addWidget(bar_);

    progress_ = new OnboardingProgress(onboarding_, this);
    column->addWidget(progress_);

    const auto redraw = [this](const auto&) { refresh(); };
    watching_.push_back(onboarding_.currentStage.subscribe(redraw));
    watching_.push_back(onboarding_.reopenedFor.subscribe(redraw));
}

OnboardingHeader::~OnboardingHeader() = default;

void OnboardingHeader::refresh() {
    const HeaderState state =
        headerState(onboarding_.currentStage(), onboarding_.reopenedFor().has_value(), email_, internal_());
    for (std::size_t i = 0; i < state.steps.size() && i < labels_.size(); ++i) {
        static_cast<StepLabel*>(labels_[i])->present(state.steps[i], state.jumpButtons);
        if (i > 0) {
            QPalette palette = connectors_[i - 1]->palette();
            QColor lit = Theme::brand();
            lit.setAlphaF(0.5f);
            palette.setColor(QPalette::Window, state.steps[i].connectorLit ? lit : whiteLine());
            connectors_[i - 1]->setPalette(palette);
        }
    }
    const TrailingItem& item = state.trailing;
    auto* button = static_cast<PlainButton*>(trailingButton_);
    const bool isButton = item.kind != TrailingItem::Kind::email;
    button->setVisible(isButton);
    trailingText_->setVisible(!isButton);
    if (isButton) {
        button->setText(item.text);
        button->setAccessibleName(item.text);
        button->setToolTip(item.help);
        button->setColour(item.kind == TrailingItem::Kind::backToApp ? lightGrey() : midGrey());
        button->updateGeometry();
    } else {
        trailingText_->setText(item.text);
        QPalette palette = trailingText_->palette();
        palette.setColor(QPalette::WindowText, midGrey());
        trailingText_->setPalette(palette);
    }
}

}  // namespace dorediz::onboarding
