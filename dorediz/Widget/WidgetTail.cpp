#include "dorediz/Widget/WidgetTail.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "dorediz/Stage/Views/SelectedCueView.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Common/SendGlyph.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/MessageText.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::widget {

using agent::ConversationEntry;
using views::Accessibility;
using views::Theme;

namespace {

bool increasedContrast() {
    return Accessibility::shared().increaseContrast();
}

QString colourRule(const QColor& colour) {
    return QStringLiteral("color: %1; background: transparent; border: none;").arg(colour.name(QColor::HexArgb));
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setStyleSheet(colourRule(colour));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* quietButton(const QString& text, const QColor& colour, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(views::Fonts::system(12));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(colourRule(colour) + QStringLiteral(" padding: 0;"));
    return button;
}

// One tail row's frame: a user message on a faint rounded fill, or an agent reply or question
// with a 2 px bar at its leading edge.
class TailRowFrame final : public QWidget {
  public:
    enum class Kind { bubble, bar };
    TailRowFrame(Kind kind, QColor bar, QWidget* parent) : QWidget(parent), kind_(kind), bar_(bar) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        if (kind_ == Kind::bubble) {
            p.setBrush(QColor::fromRgbF(1, 1, 1, 0.08f));
            p.drawPath(views::continuousRoundedRect(QRectF(rect()), 8));
        } else {
            p.setBrush(bar_);
            p.drawRect(QRectF(0, 0, 2, height()));
        }
    }

  private:
    Kind kind_;
    QColor bar_;
};

// The composer's send button: the send glyph, lit while there is something to send.
class SendButton final : public QAbstractButton {
  public:
    SendButton(views::SendGlyph*& glyph, QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        glyph = new views::SendGlyph(this);
        glyph->setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(views::SendGlyph::side, views::SendGlyph::side);
    }

  protected:
    void paintEvent(QPaintEvent*) override {}
};

// The composer's box: the well fill and the outline eased between its colours.
class ComposerBox final : public QWidget {
  public:
    explicit ComposerBox(QWidget* parent) : QWidget(parent) {}
    QColor outline;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::well();
        fill.setAlphaF(0.75f);
        const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10);
        p.setPen(QPen(outline, 1));
        p.setBrush(fill);
        p.drawPath(shape);
    }
};

}  // namespace

// --- Tail

WidgetConversationTail::WidgetConversationTail(model::AppModel& model, session::AgentSession& agent, QWidget* parent)
    : QWidget(parent), model_(model), agent_(agent), scroller_(new QScrollArea(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(textLabel(QStringLiteral("Conversation"), views::Fonts::system(12, QFont::Medium),
                                Theme::shade(Theme::Shade::mutedGrey, increasedContrast()), this));
    header->addStretch(1);
    auto* open = quietButton(QStringLiteral("Open conversation"), Theme::shade(Theme::Shade::softGrey, increasedContrast()), this);
    open_ = open;
    header->addWidget(open);
    column->addLayout(header);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setWidgetResizable(true);
    scroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller_->setFixedHeight(scrollHeight);
    scroller_->setAttribute(Qt::WA_TranslucentBackground);
    scroller_->viewport()->setAutoFillBackground(false);
    // The panel's fill shows through the strip.
    QPalette clear = scroller_->palette();
    clear.setColor(QPalette::Window, Qt::transparent);
    scroller_->setPalette(clear);
    scroller_->viewport()->setPalette(clear);
    column->addWidget(scroller_);
    // The newest rows first: every new content starts scrolled to its bottom.
    QObject::connect(scroller_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
                     [this](int, int max) { scroller_->verticalScrollBar()->setValue(max); });
    QObject::connect(open_, &QAbstractButton::clicked, this, [this] { openConversation(); });

    auto again = [this](const auto&) { refresh(); };
    watching_.push_back(agent_.published.entries.subscribe(again));
    watching_.push_back(agent_.published.status.subscribe(again));
    watching_.push_back(agent_.published.turnError.subscribe(again));
    watching_.push_back(agent_.published.readingFiles.subscribe(again));
    watching_.push_back(agent_.published.pending.subscribe(again));
    QObject::connect(&Accessibility::shared(), &Accessibility::changed, this, [this] { refresh(); });
}

WidgetConversationTail::~WidgetConversationTail() = default;

std::vector<const ConversationEntry*> WidgetConversationTail::selection(const std::vector<ConversationEntry>& entries) {
    std::vector<const ConversationEntry*> kept;
    for (auto it = entries.rbegin(); it != entries.rend() && kept.size() < shownEntries; ++it) {
        if (it->kind == ConversationEntry::Kind::user || it->kind == ConversationEntry::Kind::agent ||
            it->kind == ConversationEntry::Kind::question) {
            kept.push_back(&*it);
        }
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

bool WidgetConversationTail::busy() const {
    return agent_.isBusy() || agent_.published.readingFiles() > 0;
}

void WidgetConversationTail::openConversation() {
    const std::vector<const ConversationEntry*> listed = selection(agent_.published.entries());
    model_.show(model::AppPage::studio);
    agent_.published.conversationTargetID.set(listed.empty() ? std::nullopt
                                                             : std::optional<std::string>(listed.back()->id));
    model_.openMainWindow();
}

void WidgetConversationTail::retry() {
    if (!agent_.hasLastSend() || busy()) {
        return;
    }
    agent_.runLastSend();
}

QWidget* WidgetConversationTail::rowFor(const ConversationEntry& entry, bool answerable) {
    const QString text = QString::fromStdString(entry.text);
    if (entry.kind == ConversationEntry::Kind::user) {
        auto* frame = new TailRowFrame(TailRowFrame::Kind::bubble, {}, column_);
        auto* inside = new QVBoxLayout(frame);
        inside->setContentsMargins(12, 8, 12, 8);
        QLabel* label = textLabel(text, views::Fonts::system(12), Theme::ink(), frame);
        label->setWordWrap(true);
        inside->addWidget(label);
        return frame;
    }
    const bool question = entry.kind == ConversationEntry::Kind::question;
    const QColor bar = question ? Theme::brand() : Theme::shade(Theme::Shade::dimGrey, increasedContrast());
    auto* frame = new TailRowFrame(TailRowFrame::Kind::bar, bar, column_);
    auto* inside = new QVBoxLayout(frame);
    inside->setContentsMargins(12, 0, 0, 0);
    inside->setSpacing(8);
    inside->addWidget(new views::MessageText(text, views::TextRole::caption, Theme::ink(), {}, frame));
    if (question && !entry.options.empty()) {
        for (const std::string& option : entry.options) {
            auto* answer = new QPushButton(QString::fromStdString(option), frame);
            answer->setFont(views::Fonts::system(10));
            answer->setEnabled(answerable);
            answer->setCursor(Qt::PointingHandCursor);
            session::AgentSession* agent = &agent_;
            QObject::connect(answer, &QAbstractButton::clicked, answer, [agent, option] { agent->send(option); });
            inside->addWidget(answer, 0, Qt::AlignLeft);
            answers_.push_back(answer);
        }
    }
    return frame;
}

void WidgetConversationTail::refresh() {
    const std::vector<ConversationEntry>& entries = agent_.published.entries();
    const std::vector<const ConversationEntry*> listed = selection(entries);
    const std::optional<std::string>& status = agent_.published.status();
    const std::optional<std::string>& error = agent_.published.turnError();
    present_ = !listed.empty() || status || error;
    setVisible(present_);
    rows_.clear();
    answers_.clear();
    statusLabel_ = nullptr;
    errorRow_ = nullptr;
    retry_ = nullptr;
    if (!present_) {
        return;
    }
    const bool idle = !busy();
    const ConversationEntry* last = agent::lastDialogue(entries);
    column_ = new QWidget;
    column_->setAttribute(Qt::WA_TranslucentBackground);
    auto* rows = new QVBoxLayout(column_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    for (const ConversationEntry* entry : listed) {
        QWidget* row = rowFor(*entry, idle && last && last->id == entry->id);
        rows->addWidget(row);
        rows_.push_back(row);
    }
    const QColor muted = Theme::shade(Theme::Shade::mutedGrey, increasedContrast());
    const QColor soft = Theme::shade(Theme::Shade::softGrey, increasedContrast());
    if (status) {
        auto* row = new QWidget(column_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(new views::AgentDot(views::AgentDot::Mode::thinking, row));
        statusLabel_ = textLabel(QString::fromStdString(*status), views::Fonts::system(12), muted, row);
        statusLabel_->setWordWrap(true);
        line->addWidget(statusLabel_, 1);
        rows->addWidget(row);
    }
    if (error) {
        errorRow_ = new QWidget(column_);
        auto* line = new QHBoxLayout(errorRow_);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* symbol = new QLabel(errorRow_);
        symbol->setPixmap(views::Symbols::pixmap("exclamationmark.circle", 12, soft, devicePixelRatioF()));
        line->addWidget(symbol, 0, Qt::AlignTop);
        QLabel* text = textLabel(QString::fromStdString(*error), views::Fonts::system(12), soft, errorRow_);
        text->setWordWrap(true);
        line->addWidget(text, 1, Qt::AlignTop);
        line->addSpacing(4);
        auto* retry = quietButton(QStringLiteral("Retry"), soft, errorRow_);
        retry->setEnabled(idle);
        retry_ = retry;
        QObject::connect(retry, &QAbstractButton::clicked, this, [this] { this->retry(); });
        line->addWidget(retry, 0, Qt::AlignTop);
        rows->addWidget(errorRow_);
    }
    rows->addStretch(1);
    scroller_->setWidget(column_);  // deletes the old rows
}

// --- Composer

WidgetComposer::WidgetComposer(session::AgentSession& agent, model::StageAgent& stage, views::ComposerState& state,
                               QWidget* parent)
    : QWidget(parent),
      agent_(agent),
      state_(state),
      selected_(new stage::SelectedCueView(stage, this)),
      box_(new ComposerBox(this)),
      field_(new views::ComposerTextView(state, QString::fromLatin1(placeholder), 3, box_)),
      send_(new SendButton(glyph_, box_)),
      outlineEase_(new QVariantAnimation(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(selected_);
    column->addWidget(box_);
    auto* row = new QHBoxLayout(box_);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(8);
    row->addSpacing(4);
    row->addWidget(field_, 1, Qt::AlignBottom);
    auto* sendColumn = new QVBoxLayout;
    sendColumn->setContentsMargins(0, 0, 4, 4);
    sendColumn->addStretch(1);
    sendColumn->addWidget(send_);
    row->addLayout(sendColumn);
    send_->setToolTip(QStringLiteral("Send (Return)"));
    send_->setAccessibleName(QStringLiteral("Send message"));
    field_->onSend = [this] { send(); };
    field_->onEscape = [this] {
        if (onEscape) {
            onEscape();
        }
    };
    QObject::connect(send_, &QAbstractButton::clicked, this, [this] { send(); });

    outlineEase_->setDuration(120);
    outlineEase_->setEasingCurve(views::Motion::easeOut());
    auto* paintedBox = static_cast<ComposerBox*>(box_);
    QObject::connect(outlineEase_, &QVariantAnimation::valueChanged, box_, [paintedBox](const QVariant& value) {
        paintedBox->outline = value.value<QColor>();
        paintedBox->update();
    });
    paintedBox->outline = outline();

    watching_.push_back(state_.draft.subscribe([this](const QString&) { refresh(); }));
    watching_.push_back(state_.height.subscribe([this](qreal h) { field_->setFixedHeight(static_cast<int>(std::ceil(h))); }));
    watching_.push_back(state_.focused.subscribe([this, paintedBox](bool) {
        outlineEase_->stop();
        outlineEase_->setStartValue(paintedBox->outline);
        outlineEase_->setEndValue(outline());
        views::Motion::run(outlineEase_);
    }));
    QObject::connect(&Accessibility::shared(), &Accessibility::changed, this, [this, paintedBox] {
        paintedBox->outline = outline();
        paintedBox->update();
        refresh();
    });
}

WidgetComposer::~WidgetComposer() = default;

bool WidgetComposer::canSend() const {
    return views::SendGlyph::canSend(state_.draft());
}

void WidgetComposer::send() {
    if (!canSend()) {
        return;
    }
    const std::string text = state_.draft().toStdString();
    state_.draft.set(QString());
    agent_.send(text);
    // The field keeps the keyboard for the next message.
    state_.requestFocus();
}

QColor WidgetComposer::outline() const {
    if (state_.focused()) {
        return Theme::brand();
    }
    return QColor::fromRgbF(1, 1, 1, increasedContrast() ? 0.7f : 0.36f);
}

void WidgetComposer::refresh() {
    const bool can = canSend();
    send_->setEnabled(can);
    glyph_->setCanSend(can);
}

}  // namespace dorediz::widget
