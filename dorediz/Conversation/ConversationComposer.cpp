#include "dorediz/Conversation/ConversationComposer.h"

#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

#include "dorediz/Conversation/BubbleParts.h"
#include "dorediz/Conversation/ComposerAttachments.h"
#include "dorediz/Conversation/ComposerDemo.h"
#include "dorediz/Drive/Views/FileSourceMenu.h"
#include "dorediz/Drive/Views/GoogleDriveStatusView.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/SendGlyph.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::conversation {

using views::Theme;
using Shade = views::Theme::Shade;

namespace {

constexpr int fadeMilliseconds = 120;

bool contrast() {
    return views::Accessibility::shared().increaseContrast();
}

// `inner` inside a margin, for the bottom and side paddings of the input row.
QWidget* padded(QWidget* inner, QMargins margins, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    layout->addWidget(inner);
    return holder;
}

// 12 px plain text in a grey, wrapped to at most `lines` lines.
QLabel* wrappedNote(int lines, Shade shade, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(views::Fonts::system(12));
    label->setMaximumHeight(int(std::ceil(QFontMetricsF(label->font()).lineSpacing() * lines)));
    paintInShade(label, shade);
    return label;
}

// The close "xmark" of a chip: a plain symbol that takes clicks over its whole frame.
class ChipCloseButton final : public QAbstractButton {
  public:
    ChipCloseButton(std::string symbol, int side, int symbolSize, Shade shade, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)), side_(side), symbolSize_(symbolSize), shade_(shade) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        views::repaintOnAccessibilityChange(this);
    }
    QSize sizeHint() const override { return {side_, side_}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Theme::shade(shade_));
        const QRectF r((width() - symbolSize_) / 2.0, (height() - symbolSize_) / 2.0, symbolSize_, symbolSize_);
        views::Symbols::paint(painter, symbol_, r);
    }

  private:
    std::string symbol_;
    int side_;
    int symbolSize_;
    Shade shade_;
};

}  // namespace

// The well of the composer box (stroked) and the raised panel of the error row.
class ConversationComposer::Box final : public QWidget {
  public:
    Box(QColor fill, qreal radius, QWidget* parent) : QWidget(parent), fill_(std::move(fill)), radius_(radius) {
        fade_.setDuration(fadeMilliseconds);
        fade_.setEasingCurve(views::Motion::easeOut());
        connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            stroke_ = value.value<QColor>();
            update();
        });
    }
    QColor stroke() const { return stroke_; }
    void setStroke(const QColor& stroke, bool animated) {
        if (stroke == target_) {
            return;
        }
        target_ = stroke;
        fade_.stop();
        if (!animated || !stroke_.isValid()) {
            stroke_ = stroke;
            update();
            return;
        }
        fade_.setStartValue(stroke_);
        fade_.setEndValue(stroke);
        views::Motion::run(&fade_);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_);
        painter.fillPath(shape, fill_);
        if (stroke_.isValid()) {
            painter.strokePath(shape, QPen(stroke_, 1));
        }
    }

  private:
    QColor fill_;
    qreal radius_;
    QColor stroke_;
    QColor target_;
    QVariantAnimation fade_;
};

// ---- ContextChip

ContextChip::ContextChip(QString text, std::optional<std::string> icon, QString help, QString remove,
                         std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), icon_(std::move(icon)) {
    setToolTip(help);
    setFixedHeight(height);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 4, 0);
    layout->setSpacing(4);
    if (icon_) {
        auto* symbol = new QLabel(this);
        symbol->setPixmap(views::Symbols::pixmap(*icon_, 12, Theme::shade(Shade::softGrey), devicePixelRatioF()));
        layout->addWidget(symbol, 0, Qt::AlignVCenter);
    }
    auto* label = new QLabel(text_, this);
    label->setTextFormat(Qt::PlainText);
    label->setFont(views::Fonts::system(12));
    paintInShade(label, Shade::softGrey);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    close_ = new ChipCloseButton("xmark", 16, 12, Shade::mutedGrey, this);
    close_->setToolTip(remove);
    close_->setAccessibleName(remove);
    QObject::connect(close_, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] {
        if (onRemove) {
            onRemove();
        }
    });
    layout->addWidget(close_, 0, Qt::AlignVCenter);
}

void ContextChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(views::continuousRoundedRect(QRectF(rect()), height / 2.0), Theme::raised());
}

// ---- RoundSymbolButton

RoundSymbolButton::RoundSymbolButton(std::string symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), circle_(Theme::raised()), glyph_(Theme::ink()) {
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
}

void RoundSymbolButton::setSide(int side, qreal symbolSize) {
    side_ = side;
    symbolSize_ = symbolSize;
    setFixedSize(side, side);
    update();
}

void RoundSymbolButton::setColours(QColor circle, QColor glyph) {
    if (circle != circle_ || glyph != glyph_) {
        circle_ = std::move(circle);
        glyph_ = std::move(glyph);
        update();
    }
}

void RoundSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle_);
    painter.drawEllipse(QRectF(rect()));
    painter.setPen(glyph_);
    const qreal symbol = symbolSize_;
    views::Symbols::paint(painter, symbol_, QRectF((side_ - symbol) / 2, (side_ - symbol) / 2, symbol, symbol));
}

// ---- ConversationComposer

ConversationComposer::ConversationComposer(session::AgentSession& session, model::GoogleDriveImport& driveImport,
                                           State& state, Environment environment, QWidget* parent)
    : QWidget(parent),
      session_(session),
      driveImport_(driveImport),
      state_(state),
      environment_(std::move(environment)) {
    if (!environment_.picker) {
        ownPicker_ = std::make_unique<views::DialogFilePicker>();
        environment_.picker = ownPicker_.get();
    }
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    // The error row of a failed turn.
    errorRow_ = new Box(Theme::raised(), 8, this);
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(12, 8, 12, 8);
    errorLine->setSpacing(8);
    auto* errorIcon = new QLabel(errorRow_);
    errorIcon->setPixmap(views::Symbols::pixmap("exclamationmark.circle", 12, Theme::shade(Shade::softGrey),
                                                devicePixelRatioF()));
    errorLine->addWidget(errorIcon, 0, Qt::AlignTop);
    errorText_ = wrappedNote(3, Shade::softGrey, errorRow_);
    errorLine->addWidget(errorText_, 1, Qt::AlignTop);
    errorLine->addSpacing(4);
    auto* retryButton = new QPushButton("Retry", errorRow_);
    retryButton->setFlat(true);
    retryButton->setCursor(Qt::PointingHandCursor);
    retryButton->setFont(views::Fonts::system(12, QFont::DemiBold));
    retryButton->setStyleSheet(QString("QPushButton{border:none;background:transparent;padding:0;color:%1}"
                                 "QPushButton:disabled{color:%2}")
                             .arg(Theme::ink().name(QColor::HexArgb),
                                  Theme::shade(Shade::dimGrey, false).name(QColor::HexArgb)));
    connect(retryButton, &QAbstractButton::clicked, this, [this] { retry(); });
    retry_ = retryButton;
    errorLine->addWidget(retry_, 0, Qt::AlignTop);
    column->addWidget(errorRow_);

    // The composer box: the context row over the input row.
    box_ = new Box(Theme::well(), 12, this);
    auto* boxColumn = new QVBoxLayout(box_);
    boxColumn->setContentsMargins(8, 0, 8, 0);
    boxColumn->setSpacing(0);
    contextRow_ = new QWidget(box_);
    contextRow_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* chipsLine = new QHBoxLayout(contextRow_);
    chipsLine->setContentsMargins(4, 8, 0, 0);
    chipsLine->setSpacing(8);
    chipsLine->addStretch(1);
    boxColumn->addWidget(contextRow_);
    auto* input = new QHBoxLayout;
    input->setSpacing(8);
    input->setContentsMargins(0, 0, 0, 0);
    attachMenu_ = drive::FileSourceMenu::composer(driveImport_, [this] { pickFiles(); });
    input->addWidget(padded(attachMenu_, {0, 0, 0, 1}, box_), 0, Qt::AlignBottom);
    // The same words as the demo that pictures this field.
    field_ = new views::ComposerTextView(state_.field, ComposerDemo::placeholder(), maxLines);
    field_->onSend = [this] { submit(); };
    field_->onEscape = [] {};  // swallowed
    field_->onDropFiles = [this](const std::vector<QUrl>& urls) { attach(urls, ComposerAttachments::drop); };
    field_->onPasteFiles = [this](const std::vector<QUrl>& urls) { attach(urls, ComposerAttachments::paste); };
    input->addWidget(padded(field_, {4, 0, 4, 0}, box_), 1, Qt::AlignBottom);
    send_ = new RoundSymbolButton("arrow.up");
    send_->setAccessibleName("Send message");
    connect(send_, &QAbstractButton::clicked, this, [this] { submit(); });
    stop_ = new RoundSymbolButton("stop.fill");
    stop_->setAccessibleName("Stop the agent");
    stop_->setToolTip("Stop: what the agent finished is kept");
    connect(stop_, &QAbstractButton::clicked, this, [this] {
        if (session_.chat().isBusy()) {
            session_.chat().stop();
        }
    });
    auto* buttons = new QWidget(box_);
    auto* buttonsLine = new QHBoxLayout(buttons);
    buttonsLine->setContentsMargins(0, 0, 0, 1);
    buttonsLine->setSpacing(0);
    buttonsLine->addWidget(send_);
    buttonsLine->addWidget(stop_);
    input->addWidget(buttons, 0, Qt::AlignBottom);
    boxColumn->addLayout(input);
    column->addWidget(box_);
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { submit(); });
    }

    driveStatus_ = new drive::GoogleDriveStatusView(driveImport_, model::GoogleDriveImport::Purpose::attach,
                                                    state_.field.draft(), this);
    column->addWidget(driveStatus_);
    footnote_ = wrappedNote(2, Shade::mutedGrey, this);
    column->addWidget(footnote_);

    views::repaintOnAccessibilityChange(this);
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] {
        restroke();
        refreshButtons();
    });

    auto again = [this](const auto&) { refresh(); };
    watches_.push_back(session_.published.turnError.subscribe(again));
    watches_.push_back(session_.published.lastError.subscribe(again));
    watches_.push_back(session_.published.readingFiles.subscribe(again));
    watches_.push_back(session_.published.status.subscribe(again));
    watches_.push_back(session_.published.pending.subscribe(again));
    watches_.push_back(session_.published.selectedCueID.subscribe([this](const auto&) { rebuildContextRow(); }));
    watches_.push_back(session_.published.cues.subscribe([this](const auto&) { rebuildContextRow(); }));
    watches_.push_back(state_.field.draft.subscribe([this](const QString& draft) {
        refreshButtons();
        driveStatus_->setDraft(draft);
    }));
    watches_.push_back(state_.field.height.subscribe(
        [this](qreal height) { field_->setFixedHeight(int(std::ceil(height))); }));
    watches_.push_back(state_.field.focused.subscribe([this](bool) { restroke(); }));
    watches_.push_back(state_.field.dropTargeted.subscribe([this](bool) { restroke(); }));
    watches_.push_back(state_.pendingFiles.subscribe([this](const auto&) {
        rebuildContextRow();
        refreshButtons();
    }));
    watches_.push_back(state_.refusal.subscribe([this](const auto&) { refreshFootnote(); }));
    watches_.push_back(driveImport_.attached.subscribe(
        [this](const std::vector<std::filesystem::path>& files) { takeDriveFiles(files); }));
}

ConversationComposer::~ConversationComposer() {
    watches_.clear();
}

QWidget* ConversationComposer::box() const {
    return box_;
}

bool ConversationComposer::busy() const {
    return session_.isBusy();
}

bool ConversationComposer::canSend() const {
    return ComposerAttachments::canSend(state_.field.draft(), state_.pendingFiles());
}

void ConversationComposer::submit() {
    if (!canSend()) {
        return;
    }
    const std::string text = state_.field.draft().toStdString();
    const std::vector<QUrl> files = state_.pendingFiles();
    // Emptied before the send, so nothing the send announces sees the old draft.
    state_.field.draft.set(QString());
    state_.pendingFiles.set({});
    state_.refusal.set(std::nullopt);
    session_.send(text, files, false, std::nullopt);
    state_.field.requestFocus();
}

void ConversationComposer::pickFiles() {
    if (const auto urls = ComposerAttachments::pickFiles(*environment_.picker, window())) {
        attach(*urls, ComposerAttachments::picker);
    }
}

void ConversationComposer::attach(const std::vector<QUrl>& urls, std::string_view via) {
    ComposerAttachments::attach(urls, via, state_.pendingFiles, state_.refusal,
                                [this](const Telemetry::Event& e) { report(e); });
}

void ConversationComposer::report(const Telemetry::Event& event) {
    session_.report(event);
}

void ConversationComposer::loadDroppedURLs(const QMimeData* mime) {
    if (const auto files = views::ComposerTextView::fileURLs(mime)) {
        for (const QUrl& url : *files) {
            attach({url}, ComposerAttachments::drop);
        }
    }
}

void ConversationComposer::takeDriveFiles(const std::vector<std::filesystem::path>& files) {
    if (files.empty()) {
        return;
    }
    // Emptied first: the files arrive once, however often the list is announced.
    driveImport_.attached.set({});
    attach(ComposerAttachments::fileURLs(files), ComposerAttachments::drive);
    state_.field.requestFocus();
}

QColor ConversationComposer::strokeColor(bool dropTargeted, bool focused, bool increaseContrast) {
    if (dropTargeted) {
        return Theme::brand();
    }
    if (focused) {
        QColor half = Theme::brand();
        half.setAlphaF(0.5f);
        return half;
    }
    return QColor::fromRgbF(1, 1, 1, increaseContrast ? 0.70f : 0.36f);
}

QColor ConversationComposer::strokeColor() const {
    return strokeColor(state_.field.dropTargeted(), state_.field.focused(), contrast());
}

void ConversationComposer::restroke() {
    box_->setStroke(strokeColor(), /*animated=*/!state_.field.dropTargeted());
}

void ConversationComposer::retry() {
    if (!session_.hasLastSend() || busy() || session_.published.readingFiles() > 0) {
        return;
    }
    session_.runLastSend();
}

void ConversationComposer::refresh() {
    refreshButtons();
    refreshErrorRow();
    refreshFootnote();
}

void ConversationComposer::refreshButtons() {
    const bool sendable = canSend();
    const bool working = busy();
    send_->setVisible(!working || sendable);
    stop_->setVisible(working && !sendable);
    send_->setEnabled(sendable);
    const views::SendGlyph::Look look = views::SendGlyph::lookFor(sendable, contrast());
    send_->setColours(look.circle, look.glyph);
    send_->setToolTip(working || session_.published.readingFiles() > 0 ? "Send: the agent reads it at its next step"
                                                                        : "Send (Return)");
    stop_->setColours(Theme::raised(), Theme::ink());
}

void ConversationComposer::refreshErrorRow() {
    const auto& error = session_.published.turnError();
    errorRow_->setVisible(error.has_value());
    if (error) {
        errorText_->setText(QString::fromStdString(*error));
    }
    retry_->setEnabled(!busy() && session_.published.readingFiles() <= 0);
}

void ConversationComposer::refreshFootnote() {
    QString text;
    if (state_.refusal()) {
        text = *state_.refusal();
    } else if (const auto& error = session_.published.lastError()) {
        text = QString::fromStdString(*error);
    }
    footnote_->setText(text);
    footnote_->setVisible(!text.isEmpty());
}

void ConversationComposer::rebuildContextRow() {
    auto* line = static_cast<QHBoxLayout*>(contextRow_->layout());
    for (ContextChip* chip : chips_) {
        line->removeWidget(chip);
        chip->deleteLater();
        chip->hide();
    }
    chips_.clear();
    int at = 0;
    const auto& selected = session_.published.selectedCueID();
    if (selected) {
        for (const agent::CueRecord& cue : session_.published.cues()) {
            if (cue.id == *selected) {
                auto* chip = new ContextChip(QString::fromStdString(cue.name), std::nullopt,
                                             "Selected cue: the message applies to it", "Clear cue selection",
                                             [this] { session_.selectCue(std::nullopt); }, contextRow_);
                line->insertWidget(at++, chip);
                chips_.push_back(chip);
                break;
            }
        }
    }
    for (const QUrl& url : state_.pendingFiles()) {
        const QString name = url.fileName();
        auto* chip = new ContextChip(name, std::string("paperclip"), name, "Remove attachment",
                                     [this, url] {
                                         std::vector<QUrl> files = state_.pendingFiles();
                                         std::erase(files, url);
                                         state_.pendingFiles.set(std::move(files));
                                     },
                                     contextRow_);
        line->insertWidget(at++, chip);
        chips_.push_back(chip);
    }
    contextRow_->setVisible(!chips_.empty());
}

void ConversationComposer::setShowsStarters(bool shows) {
    if (shows == showsStarters_) {
        return;
    }
    showsStarters_ = shows;
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (starterFade_) {
        starterFade_->stop();
        starterFade_->deleteLater();
        starterFade_ = nullptr;
    }
    if (shows && !starters_) {
        platform::Clock& clock = environment_.clock ? *environment_.clock : platform::Clock::system();
        starters_ = new views::StarterBar(&session_, state_.hoveredStarter, environment_.onPickStarter, clock, this);
        column->insertWidget(column->indexOf(box_) + 1, starters_);
    }
    if (!starters_) {
        return;
    }
    // The bar's own edge fade sits on its scroller, so this one can sit on the bar; it is
    // dropped once the bar is fully shown.
    auto* effect = new QGraphicsOpacityEffect(starters_);
    starters_->setGraphicsEffect(effect);
    starterFade_ = new QVariantAnimation(this);
    starterFade_->setDuration(fadeMilliseconds);
    starterFade_->setEasingCurve(views::Motion::easeOut());
    starterFade_->setStartValue(shows ? 0.0 : 1.0);
    starterFade_->setEndValue(shows ? 1.0 : 0.0);
    // The bar fades and the composer grows or shrinks with it.
    views::StarterBar* bar = starters_;
    connect(starterFade_, &QVariantAnimation::valueChanged, effect, [effect, bar](const QVariant& value) {
        effect->setOpacity(value.toDouble());
        bar->setFixedHeight(int(std::round(value.toDouble() * views::StarterBarPill::capsuleHeight)));
    });
    QVariantAnimation* fade = starterFade_;
    connect(starterFade_, &QVariantAnimation::finished, this, [this, fade, shows] {
        if (fade != starterFade_) {
            return;
        }
        starterFade_->deleteLater();
        starterFade_ = nullptr;
        if (shows) {
            starters_->setGraphicsEffect(nullptr);
            starters_->setFixedHeight(views::StarterBarPill::capsuleHeight);
        } else {
            starters_->deleteLater();
            starters_->hide();
            starters_ = nullptr;
        }
    });
    views::Motion::run(starterFade_);
}

void ConversationComposer::dragOver(QDragMoveEvent* event, model::Observable<bool>& targeted) {
    if (views::ComposerTextView::fileURLs(event->mimeData())) {
        if (!targeted()) {
            targeted.set(true);
        }
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    event->ignore();
}

void ConversationComposer::dragLeft(QDragLeaveEvent* event, model::Observable<bool>& targeted) {
    if (targeted()) {
        targeted.set(false);
    }
    event->accept();
}

void ConversationComposer::dragEnterEvent(QDragEnterEvent* event) {
    dragOver(event, state_.field.dropTargeted);
}

void ConversationComposer::dragMoveEvent(QDragMoveEvent* event) {
    dragOver(event, state_.field.dropTargeted);
}

void ConversationComposer::dragLeaveEvent(QDragLeaveEvent* event) {
    dragLeft(event, state_.field.dropTargeted);
}

void ConversationComposer::dropEvent(QDropEvent* event) {
    if (state_.field.dropTargeted()) {
        state_.field.dropTargeted.set(false);
    }
    if (!views::ComposerTextView::fileURLs(event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    loadDroppedURLs(event->mimeData());
}

}  // namespace dorediz::conversation
