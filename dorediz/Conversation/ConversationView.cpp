#include "dorediz/Conversation/ConversationView.h"

#include <QDragEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "dorediz/Account/AccountError.h"
#include "dorediz/Conversation/BubbleParts.h"
#include "dorediz/Conversation/ComposerAttachments.h"
#include "dorediz/Conversation/EmptyConversation.h"
#include "dorediz/Drive/Views/FileSourceMenu.h"
#include "dorediz/Drive/GoogleDriveImport.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Common/StarterBar.h"
#include "dorediz/Views/Common/StarterPreview.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Views/TranscriptList.h"

namespace dorediz::conversation {

using agent::ConversationEntry;
using Kind = agent::ConversationEntry::Kind;
using views::Theme;
using Shade = views::Theme::Shade;

namespace {

constexpr const char* statusID = "status";
constexpr int previewFadeMilliseconds = 120;

QLabel* mutedLabel(const QString& text, QFont font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    paintInShade(label, Shade::mutedGrey);
    return label;
}

bool dialogue(const ConversationEntry& entry) {
    return entry.kind == Kind::user || entry.kind == Kind::agent || entry.kind == Kind::question;
}

// A guess at a row's height before it is made: its text at about 7 px a character.
// Kept by value: the log the entry came from is replaced while the guess is still asked.
std::function<int(int)> estimateHeight(const ConversationEntry& entry) {
    return [kind = entry.kind, size = entry.text.size()](int width) {
        if (kind == Kind::call) {
            return 32;
        }
        const double perLine = std::max(1.0, width / 7.0);
        const double lines = std::max(1.0, std::ceil(double(size) / perLine));
        return int(std::min(lines * 18.0, double(1 << 24))) + (kind == Kind::agent ? 44 : 20);
    };
}

}  // namespace

// ---- JumpToLatestButton

JumpToLatestButton::JumpToLatestButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setText("Jump to latest");
    setAccessibleName("Jump to latest");
    setFont(views::Fonts::system(12, QFont::Medium));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.3f));
    shadow->setBlurRadius(16);  // Qt's blur radius is about twice the shadow's radius
    shadow->setOffset(0, 3);
    setGraphicsEffect(shadow);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(fadeMilliseconds);
    animation_->setEasingCurve(views::Motion::easeOut());
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        if (parentWidget()) {
            place(parentWidget()->size());
        }
        update();
    });
    connect(animation_, &QVariantAnimation::finished, this, [this] { setVisible(wanted_); });
    hide();
}

QSize JumpToLatestButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {12 + 12 + 4 + metrics.horizontalAdvance(text()) + 12, height};
}

void JumpToLatestButton::setWanted(bool wanted) {
    if (wanted == wanted_) {
        return;
    }
    wanted_ = wanted;
    animation_->stop();
    if (wanted) {
        show();
        raise();
    }
    animation_->setStartValue(progress_);
    animation_->setEndValue(wanted ? 1.0 : 0.0);
    views::Motion::run(animation_);
}

void JumpToLatestButton::place(const QSize& host) {
    const QSize size = sizeHint();
    // Moves in from the bottom edge as it fades in.
    const int restY = host.height() - lift - size.height();
    const int y = int(std::round(restY + (1 - progress_) * (lift + size.height())));
    setGeometry((host.width() - size.width()) / 2, y, size.width(), size.height());
}

void JumpToLatestButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(progress_);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath capsule = views::continuousRoundedRect(r, r.height() / 2);
    painter.fillPath(capsule, Theme::raised());
    painter.strokePath(capsule, QPen(Theme::shade(Shade::hairlineWhite), 1));
    painter.setPen(Theme::ink());
    constexpr qreal symbol = 12;
    views::Symbols::paint(painter, "arrow.down", QRectF(12, (height - symbol) / 2, symbol, symbol));
    painter.setFont(font());
    painter.drawText(QRectF(12 + symbol + 4, 0, width() - (12 + symbol + 4), height), Qt::AlignVCenter | Qt::AlignLeft,
                     text());
}

// ---- ConversationView

ConversationView::ConversationView(session::AgentSession& agent, support::FeedbackModel* feedback, bool preparingCall,
                                   Environment environment, QWidget* parent)
    : QWidget(parent),
      agent_(agent),
      feedback_(feedback),
      preparingCall_(preparingCall),
      environment_(std::move(environment)) {
    setAcceptDrops(true);
    rows_.session = &agent_;
    rows_.feedback = feedback_;
    rows_.clock = environment_.clock;
    rows_.text = environment_.text;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    column->addWidget(header_);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    const auto hairline = [divider] {
        QPalette line = divider->palette();
        line.setColor(QPalette::Window, Theme::shade(Shade::hairlineWhite));
        divider->setPalette(line);
    };
    hairline();
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, divider, hairline);
    column->addWidget(divider);

    middle_ = new QStackedLayout;
    buildTranscript();
    blank_ = new QWidget(this);
    middle_->addWidget(blank_);
    buildEmptyState();
    column->addLayout(middle_, 1);

    model::GoogleDriveImport* drive = environment_.driveImport ? environment_.driveImport : agent_.driveImport();
    if (!drive) {
        model::GoogleDriveImport::Environment signedOut;
        signedOut.tokenProvider = [](platform::CancelToken) -> platform::Task<std::string> {
            throw account::AccountError::notSignedIn();
            co_return std::string();
        };
        signedOut.clock = environment_.clock;
        signedOutDrive_ = std::make_unique<model::GoogleDriveImport>(std::move(signedOut));
        drive = signedOutDrive_.get();
    }
    ConversationComposer::Environment composing;
    composing.picker = environment_.picker;
    composing.clock = environment_.clock;
    composing.onPickStarter = [this](const agent::Starter& starter) { pick(starter); };
    composer_ = new ConversationComposer(agent_, *drive, composerState_, std::move(composing), this);
    column->addWidget(composer_);
    if (signedOutDrive_) {
        composer_->attachMenu()->driveItem()->setVisible(false);
    }

    previewHolder_ = new QWidget(this);
    previewHolder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    previewHolder_->hide();

    auto header = [this](const auto&) { refreshHeader(); };
    watches_.push_back(agent_.published.pickedModel.subscribe(header));
    watches_.push_back(agent_.published.readingFiles.subscribe(header));
    watches_.push_back(agent_.published.status.subscribe(header));
    watches_.push_back(agent_.published.pending.subscribe(header));

    entryCount_ = agent_.published.entries().size();
    const auto& pending = agent_.published.pending();
    if (!pending.empty()) {
        lastPendingID_ = pending.back().id;
    }
    // The first delivery of each is the pane's opening state, not news.
    const auto news = [this](void (ConversationView::*handler)()) {
        return [this, handler](const auto&) {
            if (!opening_) {
                (this->*handler)();
            }
        };
    };
    watches_.push_back(agent_.published.entries.subscribe(news(&ConversationView::entriesChanged)));
    watches_.push_back(agent_.published.cues.subscribe(news(&ConversationView::rebuildTranscript)));
    watches_.push_back(agent_.published.pending.subscribe(news(&ConversationView::pendingChanged)));
    watches_.push_back(agent_.published.status.subscribe(news(&ConversationView::statusChanged)));
    watches_.push_back(agent_.published.conversationTargetID.subscribe(news(&ConversationView::targetChanged)));
    watches_.push_back(composerState_.field.draft.subscribe([this](const QString&) {
        composer_->setShowsStarters(showsStarters());
    }));
    watches_.push_back(composerState_.hoveredStarter.subscribe([this](const auto&) { refreshPreview(); }));
    opening_ = false;
    rebuildTranscript();
    refreshHeader();
    refreshMiddle();
    composer_->setShowsStarters(showsStarters());
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { update(); });
}

ConversationView::~ConversationView() {
    watches_.clear();
    // The composer watches the Drive import, which may be this pane's own.
    delete composer_;
    composer_ = nullptr;
    if (confirmation_) {
        confirmation_->disconnect(this);
    }
}

bool ConversationView::reduceMotion() const {
    return views::Accessibility::shared().reduceMotion();
}

void ConversationView::setPreparingCall(bool preparing) {
    if (preparing == preparingCall_) {
        return;
    }
    preparingCall_ = preparing;
    refreshMiddle();
    composer_->setShowsStarters(showsStarters());
}

// ---- Derived

bool ConversationView::hasDialogue() const {
    if (agent_.published.status()) {
        return true;
    }
    const auto& entries = agent_.published.entries();
    return std::any_of(entries.begin(), entries.end(), dialogue);
}

bool ConversationView::canSend() const {
    return composer_->canSend();
}

bool ConversationView::showsStarters() const {
    return composerState_.field.draft().isEmpty() && !preparingCall_;
}

std::optional<agent::CueRecord> ConversationView::selectedCue() const {
    const auto& id = agent_.published.selectedCueID();
    if (!id) {
        return std::nullopt;
    }
    for (const agent::CueRecord& cue : agent_.published.cues()) {
        if (cue.id == *id) {
            return cue;
        }
    }
    return std::nullopt;
}

std::unordered_set<std::string> ConversationView::shownCalls(const std::vector<ConversationEntry>& entries) {
    return TranscriptIndex::shownCallsIn(entries);
}

std::optional<QString> ConversationView::modelLabel(std::optional<model::AgentModelChoice> picked) {
    if (!picked) {
        return std::nullopt;
    }
    switch (*picked) {
        case model::AgentModelChoice::haiku:
            return QString("Claude Haiku 5.5");
        case model::AgentModelChoice::sonnet:
            return QString("Claude Sonnet 5.5");
        case model::AgentModelChoice::opus:
            return QString("Claude Opus 5.5");
        case model::AgentModelChoice::ember:
            return QString("Muse Ember 1.0");
        case model::AgentModelChoice::luna:
            return QString("GPT-6 Luna");
    }
    return std::nullopt;
}

std::optional<std::string> ConversationView::newestVisibleEntry(const std::vector<ConversationEntry>& entries) {
    std::optional<std::unordered_set<std::string>> calls;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->kind == Kind::event) {
            continue;
        }
        if (it->kind == Kind::call) {
            if (!calls) {
                calls = shownCalls(entries);
            }
            if (!calls->count(it->id)) {
                continue;
            }
        }
        return it->id;
    }
    return std::nullopt;
}

// ---- Header

void ConversationView::buildHeader() {
    header_ = new QWidget(this);
    header_->setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(8);
    title_ = mutedLabel("Conversation", views::Fonts::system(12, QFont::DemiBold), header_);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    modelName_ = mutedLabel(QString(), views::Fonts::system(12), header_);
    modelName_->setToolTip("The agent runs on this model, picked in Settings › Account.");
    row->addWidget(modelName_, 0, Qt::AlignVCenter);
    clear_ = new SymbolButton("square.and.pencil", QSize(24, 24), 12, Shade::mutedGrey, header_);
    clear_->setAccessibleName("Clear conversation");
    connect(clear_, &QAbstractButton::clicked, this, [this] { requestClear(); });
    row->addWidget(clear_, 0, Qt::AlignVCenter);
}

void ConversationView::refreshHeader() {
    const std::optional<QString> label = modelLabel(agent_.published.pickedModel());
    modelName_->setText(label.value_or(QString()));
    modelName_->setVisible(label.has_value());
    clear_->setEnabled(agent_.canClearConversation());
    clear_->setToolTip(agent_.callInProgress() ? "Clear the conversation after the call" : "Clear the conversation");
}

// ---- Clearing

void ConversationView::requestClear() {
    if (confirmation_) {
        return;
    }
    confirmingClear_ = true;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Clear the conversation?");
    box->setText("Clear the conversation?");
    box->setInformativeText("The agent starts fresh. Cues stay on camera; their history and Undo go.");
    QPushButton* clear = box->addButton("Clear", QMessageBox::DestructiveRole);
    box->addButton("Cancel", QMessageBox::RejectRole);
    box->setEscapeButton(QMessageBox::Cancel);
    QPointer<QPushButton> chosen = clear;
    connect(box, &QMessageBox::finished, this, [this, box, chosen] {
        confirmingClear_ = false;
        const bool clearing = chosen && box->clickedButton() == chosen;
        if (clearing) {
            clearConversation();
        }
    });
    confirmation_ = box;
    box->open();
}

void ConversationView::clearConversation() {
    // Asked again: a turn may have started while the confirmation was open.
    if (!agent_.canClearConversation()) {
        return;
    }
    if (!agent_.chat().clear()) {
        // Nothing was removed; the reason is in the log.
        agent_.published.lastError.set(
            std::string("The conversation was not cleared: its history could not be rewritten. Nothing was removed."));
        return;
    }
    agent_.published.entries.set({});
    agent_.published.turnError.set(std::nullopt);
    agent_.forgetLastSend();
    agent_.published.conversationTargetID.set(std::nullopt);
    agent_.dismissNotice();
}

// ---- Middle

QWidget* ConversationView::middle() const {
    return middle_->currentWidget();
}

void ConversationView::refreshMiddle() {
    QWidget* shown = nullptr;
    if (hasDialogue() || !agent_.published.pending().empty()) {
        shown = transcriptArea_;
    } else if (preparingCall_) {
        shown = blank_;
    } else {
        shown = emptyState_;
    }
    if (middle_->currentWidget() != shown) {
        middle_->setCurrentWidget(shown);
    }
}

void ConversationView::buildTranscript() {
    transcriptArea_ = new QWidget(this);
    auto* fill = new QVBoxLayout(transcriptArea_);
    fill->setContentsMargins(0, 0, 0, 0);
    transcript_ = new views::TranscriptList(transcriptArea_);
    fill->addWidget(transcript_);
    jump_ = new JumpToLatestButton(transcriptArea_);
    connect(jump_, &QAbstractButton::clicked, this, [this] { jumpToLatest(); });
    transcript_->following = [this] { return nearBottom_; };
    transcript_->onGeometry = [this] { trackScroll(); };
    transcriptArea_->installEventFilter(this);
    middle_->addWidget(transcriptArea_);
}

QWidget* ConversationView::statusRow(QWidget* parent) const {
    auto* row = new QWidget(parent);
    row->setObjectName(statusID);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(8);
    line->addWidget(new views::AgentDot(views::AgentDot::Mode::thinking, row), 0, Qt::AlignVCenter);
    line->addWidget(mutedLabel(QString::fromStdString(agent_.published.status().value_or(std::string())),
                               views::Fonts::system(12), row),
                    1, Qt::AlignVCenter);
    return row;
}

void ConversationView::rebuildTranscript() {
    const auto& entries = agent_.published.entries();
    index_ = std::make_unique<TranscriptIndex>(entries, agent_.published.cues());
    std::vector<views::TranscriptList::Item> items;
    items.reserve(index_->shown.size() + agent_.published.pending().size() + 1);
    for (const ConversationEntry& entry : index_->shown) {
        const ConversationEntry* at = &entry;
        items.push_back({entry.id, estimateHeight(entry),
                         [this, at](QWidget* parent) { return transcriptRow(*at, *index_, rows_, parent); },
                         [this, at] { return drawing(*at); }});
    }
    if (const auto& status = agent_.published.status()) {
        items.push_back({statusID, [](int) { return 24; }, [this](QWidget* parent) { return statusRow(parent); },
                         [text = *status] { return text; }});
    }
    for (const agent::PendingMessage& message : agent_.published.pending()) {
        items.push_back({message.id, [](int) { return 60; },
                         [this, message](QWidget* parent) -> QWidget* {
                             const std::string id = message.id;
                             return new PendingRow(message, [this, id] { agent_.chat().removePending(id); }, parent);
                         },
                         [text = message.text, files = message.attachments.size()] {
                             return text + '\n' + std::to_string(files);
                         }});
    }
    transcript_->setItems(std::move(items));
}

std::string ConversationView::drawing(const ConversationEntry& entry) const {
    // A question's buttons follow the whole log; it is made anew on every change.
    if (entry.kind == Kind::question) {
        return std::string();
    }
    std::string out = std::to_string(std::hash<std::string>{}(entry.text)) + ' ' + std::to_string(entry.text.size());
    if (entry.kind == Kind::agent) {
        out += index_->lastReplyID == entry.id ? " last" : " earlier";
        for (const agent::CueRecord& cue : index_->cuesChanged(entry)) {
            out += '\n' + cue.id + ' ' + cue.name;
        }
    } else if (const agent::CueRecord* cue = index_->cue(entry.cueID)) {
        out += '\n' + cue->id + ' ' + cue->name;
    }
    return out;
}

void ConversationView::trackScroll() {
    const qreal height = transcript_->container();
    if (height != transcriptHeight_) {
        transcriptHeight_ = height;
    }
    const TranscriptScroll now{qreal(transcript_->offset()), height,
                               transcript_->offset() + transcript_->container() >=
                                   transcript_->contentHeight() - nearEnd};
    if (scroll_ && now == *scroll_) {
        return;
    }
    const std::optional<TranscriptScroll> before = std::exchange(scroll_, now);
    // Content that grew under a still view is not the user leaving the end.
    if (before && !now.atBottom && now.offset == before->offset && now.container == before->container) {
        return;
    }
    nearBottom_ = now.atBottom;
    if (now.atBottom) {
        setUnseenBelow(false);
    }
}

void ConversationView::setUnseenBelow(bool unseen) {
    unseenBelow_ = unseen;
    jump_->setWanted(unseen);
}

void ConversationView::scrollTo(const std::string& id) {
    transcript_->scrollTo(id, !reduceMotion());
}

void ConversationView::entriesChanged() {
    rebuildTranscript();
    refreshHeader();
    refreshMiddle();
    const auto& entries = agent_.published.entries();
    const bool counted = entries.size() != entryCount_;
    entryCount_ = entries.size();
    if (!counted || entries.empty()) {
        return;
    }
    const ConversationEntry& newest = entries.back();
    if (newest.kind == Kind::event) {
        return;
    }
    if (newest.kind == Kind::call && !shownCalls(entries).count(newest.id)) {
        return;
    }
    if (nearBottom_) {
        scrollTo(newest.id);
    } else {
        setUnseenBelow(true);
    }
}

void ConversationView::pendingChanged() {
    rebuildTranscript();
    refreshHeader();
    refreshMiddle();
    const auto& pending = agent_.published.pending();
    std::optional<std::string> last;
    if (!pending.empty()) {
        last = pending.back().id;
    }
    const bool changed = last != lastPendingID_;
    lastPendingID_ = last;
    if (changed && last && nearBottom_) {
        scrollTo(*last);
    }
}

void ConversationView::statusChanged() {
    rebuildTranscript();
    refreshHeader();
    refreshMiddle();
    if (agent_.published.status() && nearBottom_) {
        scrollTo(statusID);
    }
}

void ConversationView::targetChanged() {
    const std::optional<std::string> target = agent_.published.conversationTargetID();
    // A hidden pane has no place to scroll to; it takes the target when it shows.
    if (!target || !isVisible()) {
        return;
    }
    transcript_->scrollTo(*target, false);
    agent_.published.conversationTargetID.set(std::nullopt);
}

void ConversationView::jumpToLatest() {
    if (const auto id = newestVisibleEntry(agent_.published.entries())) {
        scrollTo(*id);
    }
    setUnseenBelow(false);
}

// ---- Empty state and starters

void ConversationView::buildEmptyState() {
    emptyState_ = new QScrollArea(this);
    emptyState_->setFrameShape(QFrame::NoFrame);
    emptyState_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    emptyState_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    emptyState_->setWidgetResizable(true);
    emptyState_->viewport()->setAutoFillBackground(false);
    emptyState_->viewport()->setBackgroundRole(QPalette::Window);
    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    // When it fits the cards sit at the bottom, above the composer; else the area scrolls.
    column->addStretch(1);
    emptyContent_ = new EmptyConversation(agent_.published.styleBase(),
                                          [this](const agent::Starter& starter) { pick(starter); },
                                          agent::Starters::all(), inner);
    column->addWidget(emptyContent_);
    emptyState_->setWidget(inner);
    inner->setAutoFillBackground(false);  // the pane's bar colour shows through
    middle_->addWidget(emptyState_);
}

QRect ConversationView::previewFrame(const QRect& pill, int paneWidth) {
    const int height = std::max(pill.top() - previewMargin, 0);
    const int half = previewWidth / 2;
    const int midX = pill.left() + pill.width() / 2;
    const int centre = std::min(std::max(midX, half + previewMargin), paneWidth - half - previewMargin);
    return {centre - half, 0, previewWidth, height};
}

void ConversationView::refreshPreview() {
    const std::optional<std::string>& hovered = composerState_.hoveredStarter();
    std::optional<agent::Starter> starter;
    std::optional<QRect> pill;
    if (hovered && composer_->starterBar()) {
        const views::StarterAnchorKey::Value anchors = composer_->starterBar()->anchors(this);
        if (const auto found = anchors.find(*hovered); found != anchors.end()) {
            pill = found->second;
            starter = agent::Starters::starter(*hovered);
        }
    }
    if (!starter || !pill) {
        if (preview_) {
            preview_->deleteLater();
            preview_ = nullptr;
        }
        previewHolder_->hide();
        return;
    }
    if (preview_) {
        preview_->deleteLater();
    }
    const QRect frame = previewFrame(*pill, width());
    previewHolder_->setGeometry(frame);
    preview_ = new views::StarterPreview(*starter, agent_.published.styleBase(), previewHolder_);
    const QSize size = preview_->sizeHint();
    preview_->setGeometry(0, frame.height() - size.height(), previewWidth, size.height());
    preview_->show();
    previewHolder_->show();
    previewHolder_->raise();
    auto* fade = new QGraphicsOpacityEffect(previewHolder_);
    previewHolder_->setGraphicsEffect(fade);
    if (previewFade_) {
        previewFade_->stop();
        previewFade_->deleteLater();
    }
    previewFade_ = new QVariantAnimation(this);
    previewFade_->setDuration(previewFadeMilliseconds);
    previewFade_->setEasingCurve(views::Motion::easeOut());
    previewFade_->setStartValue(0.0);
    previewFade_->setEndValue(1.0);
    connect(previewFade_, &QVariantAnimation::valueChanged, fade,
            [fade](const QVariant& value) { fade->setOpacity(value.toDouble()); });
    views::Motion::run(previewFade_);
}

void ConversationView::pick(const agent::Starter& starter) {
    agent_.setPickedStarterPrompt(starter.prompt);
    composerState_.field.draft.set(QString::fromStdString(starter.prompt));
    std::vector<QUrl> files =
        ComposerAttachments::withStarterSample(composerState_.pendingFiles(), starter, environment_.tempLocation);
    composerState_.pendingFiles.set(std::move(files));
    agent_.selectCue(std::nullopt);
    composerState_.hoveredStarter.set(std::nullopt);
    composerState_.field.requestFocus();
}

void ConversationView::loadDroppedURLs(const QMimeData* mime) {
    composer_->loadDroppedURLs(mime);
}

// ---- Events

void ConversationView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::bar());
}

void ConversationView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    jump_->place(transcriptArea_->size());
    if (previewHolder_->isVisible()) {
        refreshPreview();
    }
}

bool ConversationView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == transcriptArea_ && event->type() == QEvent::Resize) {
        jump_->place(transcriptArea_->size());
    }
    return QWidget::eventFilter(watched, event);
}

void ConversationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    jump_->place(transcriptArea_->size());
    targetChanged();
}

void ConversationView::dragEnterEvent(QDragEnterEvent* event) {
    ConversationComposer::dragOver(event, composerState_.field.dropTargeted);
}

void ConversationView::dragMoveEvent(QDragMoveEvent* event) {
    ConversationComposer::dragOver(event, composerState_.field.dropTargeted);
}

void ConversationView::dragLeaveEvent(QDragLeaveEvent* event) {
    ConversationComposer::dragLeft(event, composerState_.field.dropTargeted);
}

void ConversationView::dropEvent(QDropEvent* event) {
    if (composerState_.field.dropTargeted()) {
        composerState_.field.dropTargeted.set(false);
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    loadDroppedURLs(event->mimeData());
}

}  // namespace dorediz::conversation
