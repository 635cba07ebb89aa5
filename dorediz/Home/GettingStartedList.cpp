#include "dorediz/Home/GettingStartedList.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "dorediz/Drive/Views/GoogleDrivePicture.h"
#include "dorediz/Home/SmallButton.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Onboarding/OnboardingModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Settings/BackgroundLiveView.h"
#include "dorediz/Settings/BackgroundModePicker.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::home {

namespace {

using views::Theme;
using Shade = Theme::Shade;
using model::CallApp;
namespace Texts = GettingStartedTexts;
namespace Steps = agent::GettingStartedSteps;

constexpr int spacing = 12;
constexpr int radius = 12;

QColor grey(Shade shade) {
    return Theme::shade(shade);
}

QColor halfBrand() {
    QColor c = Theme::brand();
    c.setAlphaF(0.5);
    return c;
}

void colour(QWidget* widget, const QColor& c) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, c);
    palette.setColor(QPalette::ButtonText, c);
    widget->setPalette(palette);
}

QLabel* text(const QString& words, int size, QFont::Weight weight, const QColor& c, QWidget* parent) {
    auto* label = new QLabel(words, parent);
    label->setFont(views::Fonts::system(size, weight));
    label->setTextFormat(Qt::PlainText);
    colour(label, c);
    return label;
}

// Wrapped to as many lines as it needs; long runs break anywhere.
views::TextBlock* wrapped(const QString& words, int size, QFont::Weight weight, const QColor& c, QWidget* parent) {
    auto* block = new views::TextBlock(views::StyledText{words, {}, {}}, views::Fonts::system(size, weight), c, 2,
                                       /*wrap=*/true, parent);
    block->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return block;
}

QPushButton* plainButton(const QString& title, const QString& help, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(views::Fonts::system(12));
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(help);
    colour(button, grey(Shade::mutedGrey));
    return button;
}

// A rounded plate: filled (or clear) and outlined 1 px inside its bounds.
class Plate final : public QWidget {
  public:
    Plate(std::optional<QColor> fill, QColor outline, QWidget* parent)
        : QWidget(parent), fill_(std::move(fill)), outline_(std::move(outline)) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius);
        if (fill_) {
            painter.fillPath(shape, *fill_);
        }
        painter.strokePath(shape, QPen(outline_, 1));
    }

  private:
    std::optional<QColor> fill_;
    QColor outline_;
};

// A symbol centred on a filled shape: the card's badge and the finished card's circle.
QLabel* badge(std::string_view symbol, int side, qreal corner, const QColor& fill, const QColor& mark,
              QWidget* parent) {
    auto* label = new QLabel(parent);
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1;
    QPixmap picture(QSize(side, side) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, side, side);
        if (corner * 2 >= side) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawEllipse(box);
        } else {
            painter.fillPath(views::continuousRoundedRect(box, corner), fill);
        }
        const QPixmap symbolPicture = views::Symbols::pixmap(symbol, 13, mark, ratio);
        painter.drawPixmap(QPointF((side - 13) / 2.0, (side - 13) / 2.0), symbolPicture);
    }
    label->setPixmap(picture);
    label->setFixedSize(side, side);
    return label;
}

// A 1 px line in the hairline white between rows.
QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, grey(Shade::hairlineWhite));
    line->setPalette(palette);
    return line;
}

}  // namespace

// ---- The card

GettingStartedCard::GettingStartedCard(Step step, bool done, bool lime, QWidget* parent)
    : QWidget(parent), step_(step), done_(done), lime_(lime) {}

void GettingStartedCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius);
    if (!done_) {
        painter.fillPath(shape, Theme::bar());
    }
    painter.strokePath(shape, QPen(lime_ ? halfBrand() : grey(Shade::hairlineWhite), 1));
}

// ---- The popover

CheckAppsPopover::CheckAppsPopover(std::function<void(CallApp)> picked, std::function<void()> closed,
                                   QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), closed_(std::move(closed)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(panelWidth);
    constexpr int arrow = 8;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16 + arrow);
    column->setSpacing(8);
    column->addWidget(text(QStringLiteral("Which app are your calls in?"), 13, QFont::DemiBold, Theme::ink(), this));
    for (CallApp app : onboarding::CallApps::allCases) {
        QPushButton* button = smallButton(Texts::pickerName(app), this);
        connect(button, &QAbstractButton::clicked, this, [picked, app] { picked(app); });
        apps_.push_back(button);
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    column->addSpacing(4);
    column->addWidget(wrapped(QStringLiteral("A test card replaces your cues until the check is done."), 12,
                              QFont::Normal, grey(Shade::mutedGrey), this));
    adjustSize();
}

QAbstractButton* CheckAppsPopover::appButton(CallApp app) const {
    const auto at = std::find(onboarding::CallApps::allCases.begin(), onboarding::CallApps::allCases.end(), app);
    return apps_[static_cast<std::size_t>(at - onboarding::CallApps::allCases.begin())];
}

void CheckAppsPopover::place(const QWidget& anchor) {
    adjustSize();
    const QPoint tip = anchor.mapToGlobal(QPoint(anchor.width() / 2, 0));
    const QPoint at(tip.x() - panelWidth / 2, tip.y() - height());
    arrowX_ = tip.x() - at.x();
    move(at);
}

void CheckAppsPopover::paintEvent(QPaintEvent*) {
    constexpr int arrow = 8;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -arrow - 0.5), 10);
    QPainterPath point;
    point.moveTo(arrowX_ - arrow, height() - arrow - 1);
    point.lineTo(arrowX_, height());
    point.lineTo(arrowX_ + arrow, height() - arrow - 1);
    point.closeSubpath();
    shape = shape.united(point);
    painter.fillPath(shape, Theme::bar());
    painter.strokePath(shape, QPen(grey(Shade::dividerWhite), 1));
}

void CheckAppsPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (closed_) {
        closed_();
    }
}

// ---- The list

GettingStartedList::GettingStartedList(model::AppModel& model, onboarding::OnboardingModel& onboarding,
                                       session::AgentSession& agent, Action askForAgenda, Action uploadDeck,
                                       Parts parts, QWidget* parent)
    : QWidget(parent),
      model_(model),
      onboarding_(onboarding),
      agent_(agent),
      askForAgenda_(std::move(askForAgenda)),
      uploadDeck_(std::move(uploadDeck)),
      parts_(std::move(parts)),
      state_(GettingStartedState::make({onboarding.gettingStarted(), onboarding.gettingStartedFolded()})) {
    if (!parts_.liveView) {
        parts_.liveView = [](model::AppModel& m, QWidget* p) -> QWidget* {
            return new settings::BackgroundLiveView(m, dynamic_cast<upkeep::PreviewEngine*>(&m.preview()), p);
        };
    }
    if (!parts_.modePicker) {
        parts_.modePicker = [](model::AppModel& m, ErrorText& error, bool showsChoice, QWidget* p) -> QWidget* {
            auto setError = [&error](const std::optional<QString>& text) {
                error.set(text ? std::optional<std::string>(text->toStdString()) : std::nullopt);
            };
            return new settings::BackgroundModePicker(m, setError, showsChoice, nullptr, p);
        };
    }
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    popover_ = new CheckAppsPopover(
        [this](CallApp app) {
            pickingCheckApp.set(false);
            onboarding_.startCallCheck(app, "home");
        },
        [this] {
            if (pickingCheckApp()) {
                pickingCheckApp.set(false);
            }
        },
        this);

    auto again = [this](const auto&) {
        if (!building_) {
            rebuild();
        }
    };
    watching_.push_back(onboarding_.gettingStarted.subscribe(again));
    watching_.push_back(onboarding_.gettingStartedFolded.subscribe(again));
    watching_.push_back(onboarding_.showsGettingStarted.subscribe(again));
    watching_.push_back(onboarding_.backgroundPanelOpen.subscribe(again));
    watching_.push_back(onboarding_.callCheck.subscribe(again));
    watching_.push_back(onboarding_.lastUsedCallApp.subscribe(again));
    watching_.push_back(onboarding_.pickedCallApp.subscribe(again));
    watching_.push_back(onboarding_.cameraPickedIn.subscribe(again));
    watching_.push_back(model_.account.subscribe(again));
    // Only the mode: a rebuild on every settings change would remake the picker mid-drag.
    watching_.push_back(model_.config.subscribeMapped<core::BackgroundMode>(
        [](const core::ControlConfig& config) { return config.background.mode(); }, again, {.dropDuplicates = true}));
    // A turn's status changes often; only its start and end matter here.
    auto busy = [this](const auto&) { return agent_.isBusy(); };
    watching_.push_back(agent_.published.status.subscribeMapped<bool>(busy, again, {.dropDuplicates = true}));
    watching_.push_back(agent_.published.pending.subscribeMapped<bool>(busy, again, {.dropDuplicates = true}));
    watching_.push_back(agent_.published.readingFiles.subscribeMapped<bool>(
        [](const int& reading) { return reading > 0; }, again, {.dropDuplicates = true}));
    if (model::GoogleDriveImport* importer = agent_.driveImport()) {
        watching_.push_back(importer->phase.subscribeMapped<bool>(
            [](const model::GoogleDriveImport::Phase& phase) { return phase.busy(); }, again,
            {.dropDuplicates = true}));
    }
    watching_.push_back(backgroundError.subscribe(again));
    watching_.push_back(pickingCheckApp.subscribe([this](const bool& on) {
        if (!building_) {
            showPopover(on);
        }
    }));
    building_ = false;
    rebuild();
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { rebuild(); });
}

GettingStartedList::~GettingStartedList() {
    watching_.clear();
}

std::vector<GettingStartedCard*> GettingStartedList::cards() const {
    std::vector<GettingStartedCard*> out;
    if (grid_) {
        for (Step step : Steps::cards) {
            if (GettingStartedCard* c = card(step)) {
                out.push_back(c);
            }
        }
    }
    return out;
}

GettingStartedCard* GettingStartedList::card(Step step) const {
    if (!grid_) {
        return nullptr;
    }
    for (GettingStartedCard* c : grid_->findChildren<GettingStartedCard*>()) {
        if (c->step() == step) {
            return c;
        }
    }
    return nullptr;
}

QWidget* GettingStartedList::row(Step step) const {
    const auto at = std::find(rowSteps_.begin(), rowSteps_.end(), step);
    return at == rowSteps_.end() ? nullptr : rows_[static_cast<std::size_t>(at - rowSteps_.begin())];
}

std::vector<QAbstractButton*> GettingStartedList::buttonsIn(const QWidget* part) {
    std::vector<QAbstractButton*> out;
    if (part) {
        for (QAbstractButton* b : part->findChildren<QAbstractButton*>()) {
            out.push_back(b);
        }
    }
    return out;
}

// ---- Actions

void GettingStartedList::fold(bool drawnFolded) {
    const bool folding = !drawnFolded;
    if (onboarding_.gettingStartedFolded() == folding) {
        return;
    }
    onboarding_.gettingStartedFolded.set(folding);
    model_.defaults().set(onboarding::OnboardingModel::foldedKey, folding);
    if (folding) {
        onboarding_.setBackgroundOpen(false);
    }
}

void GettingStartedList::dismiss() {
    if (onboarding_.gettingStartedHidden()) {
        return;
    }
    onboarding_.gettingStartedHidden.set(true);
    model_.defaults().set(onboarding::OnboardingModel::hiddenKey, true);
    onboarding_.setBackgroundOpen(false);
}

void GettingStartedList::openBackground() {
    // The model reconciles the preview with every real change of the flag.
    onboarding_.setBackgroundOpen(true);
}

void GettingStartedList::closeBackground() {
    onboarding_.setBackgroundOpen(false);
}

void GettingStartedList::openCameraSettings() {
    model_.setSettingsPane(model::SettingsPane::camera);
    model_.show(model::AppPage::settings);
    model_.openMainWindow();
}

// ---- Building

void GettingStartedList::rebuild() {
    state_ = GettingStartedState::make(
        {onboarding_.gettingStarted(), onboarding_.gettingStartedFolded(), onboarding_.showsGettingStarted()});
    // The old parts go once their own handlers have returned: a button may be rebuilding us.
    if (content_) {
        content_->hide();
        content_->deleteLater();
    }
    finished_ = header_ = grid_ = panel_ = nullptr;
    progress_ = nullptr;
    count_ = nullptr;
    practice_ = fold_ = done_ = runCheck_ = nullptr;
    rowsTitle_ = nullptr;
    rowSteps_.clear();
    rows_.clear();

    content_ = new QWidget(this);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    if (state_.pathDone) {
        finished_ = makeFinished(content_);
        stack->addWidget(finished_);
    } else {
        header_ = makeHeader(content_);
        stack->addWidget(header_);
        if (!state_.folded) {
            grid_ = makeGrid(content_);
            stack->addWidget(grid_);
        }
    }
    if (onboarding_.backgroundOpen() && state_.open) {
        panel_ = makePanel(onboarding_.gettingStarted().count(Step::background) > 0, content_);
        stack->addWidget(panel_);
    }
    if (!state_.rows.empty() && state_.open) {
        stack->addWidget(makeRows(content_));
    }
    // Any height beyond the parts' goes below them.
    stack->addStretch(1);
    column_->addWidget(content_);
    if (pickingCheckApp()) {
        showPopover(true);
    } else if (popover_->isVisible()) {
        popover_->hide();
    }
    updateGeometry();
}

QWidget* GettingStartedList::makeFinished(QWidget* parent) {
    auto* card = new Plate(Theme::bar(), grey(Shade::hairlineWhite), parent);
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(spacing);
    line->addWidget(badge("checkmark", 28, 14, Theme::brand(), Theme::well(), card), 0, Qt::AlignVCenter);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(text(QStringLiteral("You’re set up."), 13, QFont::DemiBold, Theme::ink(), card));
    words->addWidget(text(QStringLiteral("You showed something of yours on a real call."), 13, QFont::Normal,
                          grey(Shade::mutedGrey), card));
    line->addLayout(words);
    line->addStretch(1);
    QPushButton* done = smallButton(QStringLiteral("Done"), card);
    connect(done, &QAbstractButton::clicked, this, [this] { dismiss(); });
    done_ = done;
    line->addWidget(done, 0, Qt::AlignVCenter);
    return card;
}

QWidget* GettingStartedList::makeHeader(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    auto* words = new QHBoxLayout;
    words->setSpacing(0);
    words->addWidget(text(QStringLiteral("Your first call"), 12, QFont::DemiBold, grey(Shade::mutedGrey), header));
    count_ = text(state_.countText(), 12, QFont::Normal, grey(Shade::dimGrey), header);
    words->addWidget(count_);
    line->addLayout(words);
    progress_ = new QProgressBar(header);
    progress_->setRange(0, state_.total);
    progress_->setValue(state_.count);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(160);
    progress_->setFixedHeight(6);
    QPalette palette = progress_->palette();
    palette.setColor(QPalette::Highlight, Theme::brand());
    progress_->setPalette(palette);
    line->addWidget(progress_, 1);
    line->addStretch(1);
    QPushButton* practice =
        plainButton(QStringLiteral("Practice call again"), QStringLiteral("The two cues and the call with Vuda, again"),
                    header);
    practice->setEnabled(model_.account().kind == model::AccountState::Kind::signedIn && model_.account().user);
    connect(practice, &QAbstractButton::clicked, this, [this] { onboarding_.replayTour("home"); });
    practice_ = practice;
    line->addWidget(practice);
    line->addWidget(text(QStringLiteral("·"), 12, QFont::Normal, grey(Shade::dimGrey), header));
    const bool drawnFolded = state_.folded;
    QPushButton* foldButton =
        plainButton(drawnFolded ? QStringLiteral("Show") : QStringLiteral("Hide"),
                    drawnFolded ? QStringLiteral("Open the list") : QStringLiteral("Fold the list to this line"), header);
    connect(foldButton, &QAbstractButton::clicked, this, [this, drawnFolded] { fold(drawnFolded); });
    fold_ = foldButton;
    line->addWidget(foldButton);
    return header;
}

QWidget* GettingStartedList::makeGrid(QWidget* parent) {
    auto* grid = new QWidget(parent);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(spacing);
    layout->setVerticalSpacing(spacing);
    const std::set<Step>& done = onboarding_.gettingStarted();
    int column = 0;
    for (Step step : Steps::cards) {
        layout->setColumnMinimumWidth(column, 10);
        layout->setColumnStretch(column, 1);
        QWidget* card = makeCard(step, Texts::number(step), done.count(step) > 0, state_.next == step, grid);
        layout->addWidget(card, 0, column, Qt::AlignTop);
        ++column;
    }
    return grid;
}

QWidget* GettingStartedList::makeCard(Step step, std::optional<int> number, bool done, bool next, QWidget* parent) {
    const bool lime = next || (step == Step::background && onboarding_.backgroundOpen());
    auto* card = new GettingStartedCard(step, done, lime, parent);
    card->setMinimumHeight(190);
    card->setMinimumWidth(10);
    card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->setContentsMargins(0, 0, 0, 4);
    top->addWidget(badge(done ? "checkmark" : Texts::symbol(step), 32, 9, done ? Theme::brand() : Theme::raised(),
                         done ? Theme::well() : Theme::brand(), card));
    top->addStretch(1);
    QLabel* place = number ? text(QString::number(*number), 12, QFont::DemiBold, grey(Shade::dimGrey), card)
                           : text(QStringLiteral("Optional"), 12, QFont::Normal, grey(Shade::dimGrey), card);
    if (number) {
        place->setFont(views::Fonts::monospaced(12, QFont::DemiBold));
    }
    top->addWidget(place);
    stack->addLayout(top);
    stack->addWidget(wrapped(Texts::title(step), 15, QFont::DemiBold, done ? grey(Shade::softGrey) : Theme::ink(), card));
    stack->addWidget(wrapped(done ? doneLine(step) : Texts::description(step), 12, QFont::Normal,
                             grey(Shade::mutedGrey), card));
    stack->addStretch(1);
    if (!done) {
        if (QWidget* area = actions(step, next, card)) {
            stack->addSpacing(8);
            // Buttons keep their size; the checking text wraps across the card.
            const bool wraps = qobject_cast<views::TextBlock*>(area) != nullptr;
            stack->addWidget(area, 0, wraps ? Qt::Alignment() : Qt::AlignLeft);
        }
    }
    return card;
}

QWidget* GettingStartedList::makeRows(QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 8, 0, 0);
    stack->setSpacing(0);
    rowsTitle_ = text(state_.rowsLabel(), 12, QFont::DemiBold, grey(Shade::mutedGrey), section);
    stack->addWidget(rowsTitle_);
    stack->addSpacing(8);
    for (std::size_t i = 0; i < state_.rows.size(); ++i) {
        const Step step = state_.rows[i];
        QWidget* row = makeRow(step, section);
        rowSteps_.push_back(step);
        rows_.push_back(row);
        stack->addWidget(row);
        if (i + 1 < state_.rows.size()) {
            stack->addWidget(divider(section));
        }
    }
    return section;
}

QWidget* GettingStartedList::makeRow(Step step, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 12, 0, 12);
    line->setSpacing(spacing);
    auto* symbol = new QLabel(row);
    symbol->setPixmap(views::Symbols::pixmap(Texts::symbol(step), 13, Theme::brand(), devicePixelRatioF()));
    symbol->setFixedWidth(20);
    symbol->setAlignment(Qt::AlignCenter);
    line->addWidget(symbol);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(text(Texts::title(step), 13, QFont::DemiBold, Theme::ink(), row));
    words->addWidget(wrapped(Texts::description(step), 12, QFont::Normal, grey(Shade::mutedGrey), row));
    line->addLayout(words, 1);
    line->addSpacing(spacing);
    if (QWidget* area = actions(step, /*next=*/false, row)) {
        line->addWidget(area);
    }
    return row;
}

QWidget* GettingStartedList::makePanel(bool chosen, QWidget* parent) {
    auto* panel = new Plate(Theme::bar(), halfBrand(), parent);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* line = new QHBoxLayout(panel);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(24);
    QWidget* live = parts_.liveView(model_, panel);
    live->setFixedWidth(320);
    line->addWidget(live, 0, Qt::AlignTop);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(spacing);
    stack->addWidget(parts_.modePicker(model_, backgroundError, chosen, panel));
    stack->addWidget(wrapped(blurLine(), 13, QFont::Normal, grey(Shade::softGrey), panel));
    if (const std::optional<std::string>& error = backgroundError()) {
        stack->addWidget(wrapped(QString::fromStdString(*error), 12, QFont::Normal, grey(Shade::softGrey), panel));
    }
    stack->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(spacing);
    QPushButton* settings =
        plainButton(QStringLiteral("More in Settings"), QStringLiteral("Blur style, strength and picture"), panel);
    connect(settings, &QAbstractButton::clicked, this, [this] { openCameraSettings(); });
    buttons->addWidget(settings);
    buttons->addStretch(1);
    QPushButton* close = smallButton(chosen ? QStringLiteral("Done") : QStringLiteral("Not now"), panel);
    connect(close, &QAbstractButton::clicked, this, [this] { closeBackground(); });
    buttons->addWidget(close);
    stack->addLayout(buttons);
    line->addLayout(stack, 1);
    return panel;
}

QAbstractButton* GettingStartedList::primary(const QString& title, bool next, Action action, QWidget* parent) {
    QAbstractButton* button = nullptr;
    if (next) {
        auto* brand = new views::BrandButton(title, parent);
        views::setControlSize(brand, views::ControlSize::small);
        button = brand;
    } else {
        button = smallButton(title, parent);
    }
    connect(button, &QAbstractButton::clicked, this, std::move(action));
    return button;
}

QWidget* GettingStartedList::actions(Step step, bool next, QWidget* parent) {
    switch (step) {
        case Step::callApp:
            return primary(QStringLiteral("Show me where"), next, [this] { onboarding_.openCallAppStep(); }, parent);
        case Step::background:
            if (onboarding_.backgroundOpen()) {
                return nullptr;
            }
            return primary(QStringLiteral("Choose"), next, [this] { openBackground(); }, parent);
        case Step::check: {
            if (onboarding_.callCheck()) {
                return wrapped(QStringLiteral("Checking… the card is by your call app."), 12, QFont::Normal,
                               grey(Shade::softGrey), parent);
            }
            const std::optional<CallApp> app = onboarding_.lastCallApp() ? onboarding_.lastCallApp()
                                                                        : onboarding_.callApp();
            if (app) {
                return primary(QStringLiteral("Check ") + Texts::checkName(*app), next,
                               [this, app = *app] { onboarding_.startCallCheck(app, "home"); }, parent);
            }
            QAbstractButton* run =
                primary(QStringLiteral("Run the check"), next, [this] { pickingCheckApp.set(true); }, parent);
            runCheck_ = run;
            return run;
        }
        case Step::ready: {
            auto* area = new QWidget(parent);
            auto* stack = new QVBoxLayout(area);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(8);
            stack->addWidget(primary(QStringLiteral("Get it ready"), next,
                                     [this] { onboarding_.nextCall().prepare(std::nullopt); }, area),
                             0, Qt::AlignLeft);
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            const bool working = agent_.isBusy() || agent_.published.readingFiles() > 0;
            QPushButton* upload = smallButton(QStringLiteral("Upload slides"), area);
            upload->setEnabled(!working);
            connect(upload, &QAbstractButton::clicked, this, [this] {
                if (uploadDeck_) {
                    uploadDeck_();
                }
            });
            line->addWidget(upload);
            model::GoogleDriveImport* importer = agent_.driveImport();
            QPushButton* drive = smallButton(QString(), area);
            drive->setIcon(drive::googleDrivePicture());
            drive->setIconSize(QSize(12, 12));
            drive->setToolTip(QStringLiteral("Slides from Google Drive"));
            drive->setAccessibleName(QStringLiteral("Slides from Google Drive"));
            drive->setEnabled(importer && !working && !importer->phase().busy());
            connect(drive, &QAbstractButton::clicked, this, [this] {
                if (model::GoogleDriveImport* import = agent_.driveImport()) {
                    import->start(model::GoogleDriveImport::Purpose::deck, std::nullopt);
                }
            });
            line->addWidget(drive);
            line->addStretch(1);
            stack->addLayout(line);
            return area;
        }
        case Step::call: return nullptr;
        case Step::assistant:
            return primary(QStringLiteral("Connect"), next, [this] { model_.show(model::AppPage::connect); }, parent);
        case Step::live:
            return primary(QStringLiteral("Ask for an agenda"), next,
                           [this] {
                               if (askForAgenda_) {
                                   askForAgenda_();
                               }
                           },
                           parent);
    }
    return nullptr;
}

QString GettingStartedList::doneLine(Step step) const {
    return Texts::doneLine(step, onboarding_.cameraPickedIn(), model_.config().background.mode());
}

QString GettingStartedList::blurLine() const {
    return Texts::blurLine(onboarding_.lastCallApp() ? onboarding_.lastCallApp() : onboarding_.callApp());
}

void GettingStartedList::showPopover(bool show) {
    if (!show) {
        popover_->hide();
        return;
    }
    // No anchor (a check runs, or an application is known): nothing to pick.
    if (!runCheck_ || !runCheck_->isVisibleTo(this)) {
        pickingCheckApp.set(false);
        return;
    }
    popover_->place(*runCheck_);
    popover_->show();
}

}  // namespace dorediz::home
