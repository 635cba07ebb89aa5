#include "dorediz/Conversation/TranscriptRows.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "dorediz/Conversation/BubbleParts.h"
#include "dorediz/Conversation/Chip.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Support/FeedbackModel.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Hover.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/TextBlock.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::conversation {

using Kind = agent::ConversationEntry::Kind;
using views::Theme;

// ---- UserRow

UserRow::UserRow(const agent::ConversationEntry& entry, const agent::CueRecord* cue, QWidget* parent)
    : QWidget(parent), bubble_(new Bubble(Theme::raised(), this)) {
    auto* column = new QVBoxLayout(bubble_);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(8);
    column->addWidget(new HuggingText(plainText(entry.text), views::Fonts::system(13), Theme::ink(), bubble_));
    if (cue) {
        const QString name = QString::fromStdString(cue->name);
        auto* chip = new Chip(name, "square.on.square", bubble_);
        chip->setToolTip(QStringLiteral("Asked about ") + name + QStringLiteral(" from the stage"));
        chips_.push_back(chip);
        column->addWidget(chip, 0, Qt::AlignLeft);
    }
    for (const std::string& name : entry.attachments) {
        chips_.push_back(attachmentChip(QString::fromStdString(name), bubble_));
        column->addWidget(chips_.back(), 0, Qt::AlignLeft);
    }
    placeTrailing(this, bubble_, 20);
}

// ---- PendingRow

QString PendingRow::noteText(bool steers) {
    return steers ? QStringLiteral("Read at the agent's next step") : QStringLiteral("Runs when this turn ends");
}

PendingRow::PendingRow(const agent::PendingMessage& message, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget(this);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    auto* remove = new SymbolButton("xmark", QSize(18, 18), 12, Theme::Shade::mutedGrey, content);
    remove->setToolTip(QStringLiteral("Don't send"));
    remove->setAccessibleName(QStringLiteral("Don't send this message"));
    connect(remove, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] {
        if (onRemove) {
            onRemove();
        }
    });
    remove_ = remove;
    auto* removeColumn = new QVBoxLayout;
    removeColumn->setContentsMargins(0, 8, 0, 0);  // level with the bubble's first line
    removeColumn->addWidget(remove_);
    removeColumn->addStretch(1);
    top->addLayout(removeColumn);

    QColor faint = Theme::raised();
    faint.setAlphaF(faint.alphaF() * 0.6f);
    bubble_ = new Bubble(faint, content);
    auto* column = new QVBoxLayout(bubble_);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(8);
    column->addWidget(new HuggingText(plainText(message.text), views::Fonts::system(13),
                                      Theme::shade(Theme::Shade::softGrey), bubble_));
    for (const agent::Attachment& attachment : message.attachments) {
        chips_.push_back(attachmentChip(QString::fromStdString(attachment.name), bubble_));
        column->addWidget(chips_.back(), 0, Qt::AlignLeft);
    }
    top->addWidget(bubble_, 1);
    stack->addLayout(top);

    note_ = new QLabel(noteText(message.steers()), content);
    note_->setFont(views::Fonts::system(12));
    paintInShade(note_, Theme::Shade::dimGrey);
    stack->addWidget(note_, 0, Qt::AlignRight);
    placeTrailing(this, content, 14);
}

// ---- AgentRow

AgentRow::AgentRow(const agent::ConversationEntry& entry, std::vector<agent::CueRecord> cues, bool isLast,
                   Actions actions, platform::Clock& clock, views::MessageText::Environment text,
                   QWidget* parent)
    : QWidget(parent),
      entry_(entry),
      isLast_(isLast),
      actions_(std::move(actions)),
      clock_(clock),
      body_(new views::MessageText(QString::fromStdString(entry.text), views::TextRole::body, Theme::ink(), text,
                                   this)),
      line_(new QWidget(this)),
      hover_(new views::Hover(this, [this](bool) { refresh(); })) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(body_);
    column->addSpacing(cues.empty() ? 4 : 8);
    line_->setFixedHeight(20);
    column->addWidget(line_);

    auto* actionsLayout = new QHBoxLayout(line_);
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    actionsLayout->setSpacing(8);
    for (const agent::CueRecord& cue : cues) {
        auto* chip = new CueChip(cue, [this, cue] {
            if (actions_.onSelectCue) {
                actions_.onSelectCue(cue);
            }
        }, line_);
        chips_.push_back(chip);
        actionsLayout->addWidget(chip, 0, Qt::AlignVCenter);
    }
    // Without chips the symbol lines up with the reply's text.
    auto* copy = new SymbolButton("doc.on.doc", cues.empty() ? QSize(22, 20) : QSize(24, 20), 12,
                                  Theme::Shade::dimGrey, line_);
    copy->setLeading(cues.empty());
    connect(copy, &QAbstractButton::clicked, this, &AgentRow::copyReply);
    copy_ = copy;
    actionsLayout->addWidget(copy_, 0, Qt::AlignVCenter);
    if (actions_.onFlag) {
        flag_ = new SymbolButton("flag", QSize(22, 20), 12, Theme::Shade::dimGrey, line_);
        flag_->setAccessibleName(QStringLiteral("Tell Vuda about this reply"));
        flag_->setToolTip(QStringLiteral("Something off? Tell Vuda about this reply"));
        connect(flag_, &QAbstractButton::clicked, this, [this] { actions_.onFlag(); });
        actionsLayout->addWidget(flag_, 0, Qt::AlignVCenter);
    }
    actionsLayout->addStretch(1);
    refresh();
}

bool AgentRow::hovering() const {
    return hover_->hovering();
}

void AgentRow::refresh() {
    SymbolButton* copy = copy_;
    copy->setSymbol(copied_ ? "checkmark" : "doc.on.doc");
    copy->setAccessibleName(copied_ ? QStringLiteral("Reply copied") : QStringLiteral("Copy reply"));
    copy->setToolTip(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy reply"));
    // Hidden buttons keep their place out of the layout; the line itself keeps its 20 px.
    const bool shown = hovering() || isLast_ || copied_;
    copy_->setVisible(shown);
    if (flag_) {
        flag_->setVisible(shown);
    }
}

void AgentRow::copyReply() {
    QApplication::clipboard()->setText(QString::fromStdString(entry_.text), QClipboard::Clipboard);
    copied_ = true;
    copyTask_.cancel();
    QPointer<AgentRow> self(this);
    copyTask_ = platform::MainTimer::after(
        copiedFor,
        [self] {
            if (self) {
                self->copied_ = false;
                self->refresh();
            }
        },
        clock_);
    refresh();
}

QMenu* AgentRow::contextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Copy"), this, &AgentRow::copyReply);
    if (actions_.onFlag) {
        menu->addAction(QStringLiteral("Tell Vuda About This Reply\u2026"), this, [this] { actions_.onFlag(); });
    }
    return menu;
}

void AgentRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = contextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void AgentRow::hideEvent(QHideEvent* event) {
    // Off screen the row's copy state ends with its timer.
    copyTask_.cancel();
    if (copied_) {
        copied_ = false;
        refresh();
    }
    QWidget::hideEvent(event);
}

// ---- QuestionBlock

namespace {

// An answer: the option in 12 px medium ink, one line, on a 24 px Theme::raised capsule.
class AnswerButton final : public QAbstractButton {
  public:
    AnswerButton(const QString& option, QWidget* parent) : QAbstractButton(parent) {
        setText(option);
        setToolTip(option);
        setAccessibleName(option);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        width_ = QFontMetrics(font()).horizontalAdvance(option) + 24;  // measured once
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {width_, 24}; }
    QSize minimumSizeHint() const override { return {48, 24}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        p.setOpacity(isEnabled() ? 1.0 : 0.5);
        p.fillPath(views::continuousRoundedRect(r, r.height() / 2), Theme::raised());
        p.setPen(Theme::ink());
        p.setFont(font());
        p.drawText(r.adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextSingleLine,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width() - 24 + 1));
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange) {
            width_ = QFontMetrics(font()).horizontalAdvance(text()) + 24;
            updateGeometry();
        }
        QAbstractButton::changeEvent(event);
    }

  private:
    int width_ = 0;
};

}  // namespace

QuestionBlock::QuestionBlock(const agent::ConversationEntry& entry, session::AgentSession& session,
                             views::MessageText::Environment text, QWidget* parent)
    : QWidget(parent), entryID_(entry.id), session_(session) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(12);
    column->addWidget(
        new views::MessageText(QString::fromStdString(entry.text), views::TextRole::body, Theme::ink(), text, this));
    if (!entry.options.empty()) {
        auto* options = new QVBoxLayout;
        options->setSpacing(8);
        for (const std::string& option : entry.options) {
            auto* button = new AnswerButton(QString::fromStdString(option), this);
            button->setFont(views::Fonts::system(12, QFont::Medium));
            connect(button, &QAbstractButton::clicked, this, [this, option] {
                if (answerable()) {
                    session_.send(option, {}, false, std::nullopt);
                }
            });
            answers_.push_back(button);
            options->addWidget(button, 0, Qt::AlignLeft);
        }
        column->addLayout(options);
    }
    // The state the buttons depend on; busy turns publish their status.
    auto again = [this](const auto&) { refresh(); };
    watches_.push_back(session_.published.entries.subscribe(again));
    watches_.push_back(session_.published.readingFiles.subscribe(again));
    watches_.push_back(session_.published.status.subscribe(again));
    watches_.push_back(session_.published.pending.subscribe(again));
    refresh();
}

bool QuestionBlock::answerable() const {
    if (session_.isBusy() || session_.published.readingFiles() > 0) {
        return false;
    }
    const agent::ConversationEntry* last = agent::lastDialogue(session_.published.entries());
    return last && last->id == entryID_;
}

void QuestionBlock::refresh() {
    const bool enabled = answerable();
    for (QAbstractButton* button : answers_) {
        button->setEnabled(enabled);
    }
}

// ---- CallMarkLine

CallMarkLine::CallMarkLine(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(views::Fonts::system(12, QFont::Medium));
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    setContentsMargins(0, 8, 0, 8);
    paintInShade(this, Theme::Shade::dimGrey);
}

// ---- The row of an entry

QWidget* transcriptRow(const agent::ConversationEntry& entry, const TranscriptIndex& index,
                       const RowContext& context, QWidget* parent) {
    switch (entry.kind) {
        case Kind::user:
            return new UserRow(entry, index.cue(entry.cueID), parent);
        case Kind::agent: {
            AgentRow::Actions actions;
            session::AgentSession* session = context.session;
            actions.onSelectCue = [session](const agent::CueRecord& cue) { session->selectCue(cue.id); };
            if (support::FeedbackModel* feedback = context.feedback) {
                actions.onFlag = [feedback, turn = entry.turn, id = entry.id, text = entry.text] {
                    feedback->open(support::FeedbackModel::Flag::of(turn, id, text));
                };
            }
            return new AgentRow(entry, index.cuesChanged(entry), index.lastReplyID == entry.id, std::move(actions),
                                context.clock ? *context.clock : platform::Clock::system(), context.text, parent);
        }
        case Kind::question:
            return new QuestionBlock(entry, *context.session, context.text, parent);
        case Kind::call:
            return index.shownCalls.count(entry.id) ? new CallMarkLine(QString::fromStdString(entry.text), parent)
                                                    : nullptr;
        case Kind::event:
            return nullptr;
    }
    return nullptr;
}

}  // namespace dorediz::conversation
