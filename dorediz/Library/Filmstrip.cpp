#include "dorediz/Library/Filmstrip.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "dorediz/Session/DeckWatch.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::library {

namespace {

using views::Theme;
using Showing = agent::DeckEdit::Showing;

constexpr int stripPadH = 16;
constexpr int stripPadV = 12;
constexpr int spacing = 12;

// A label in one of the fixed greys, which become ink under increased contrast.
QLabel* label(const QString& text, const QFont& font, Theme::Shade shade, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setProperty("shade", static_cast<int>(shade));
    return l;
}

FilmstripHeaderText* headerText(const QString& text, const QFont& font, Theme::Shade shade, QWidget* parent) {
    auto* l = new FilmstripHeaderText(text, font, parent);
    l->setProperty("shade", static_cast<int>(shade));
    return l;
}

// The close button: the symbol alone, muted, 24 × 24.
class CloseButton final : public QAbstractButton {
  public:
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        views::repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Theme::shade(Theme::Shade::mutedGrey));
        views::Symbols::paint(p, "xmark", QRectF(6, 6, 12, 12));
    }
};

QString showingLabel(Showing showing) {
    switch (showing) {
        case Showing::cues:
            return QStringLiteral("Cues");
        case Showing::original:
            return QStringLiteral("Original");
        case Showing::nothing:
            return QStringLiteral("Nothing");
    }
    return {};
}

}  // namespace

Filmstrip::Filmstrip(session::AgentSession& agent, session::SlideThumbnails& thumbnails, agent::Deck deck,
                     QWidget* parent)
    : QWidget(parent), agent_(agent), thumbnails_(thumbnails), deck_(std::move(deck)) {
    handlers_.onDrop = [this](const QMimeData* data, DropTarget target, std::optional<std::int64_t> onto) {
        return drop(data, target, onto);
    };
    handlers_.onClick = [this](std::int64_t slide) { click(slide); };
    handlers_.onMenu = [this](std::int64_t slide, const QPoint& global) {
        std::unique_ptr<QMenu> m = menu(slide);
        m->exec(global);
    };
    handlers_.dragTextOf = [this](std::int64_t slide) { return dragText(deck_.id, slide); };

    setAutoFillBackground(false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 12, 0);
    header->setSpacing(8);
    name_ = new FilmstripHeaderText(QString::fromStdString(deck_.name), views::Fonts::system(13, QFont::DemiBold), this);
    {
        QPalette palette = name_->palette();
        palette.setColor(QPalette::WindowText, Theme::ink());
        name_->setPalette(palette);
    }
    // The count stays whole: the name and the hint give way.
    size_ = label(QString::fromStdString(deck_.sizeWords()), views::Fonts::system(12), Theme::Shade::mutedGrey, this);
    how_ = headerText(QStringLiteral("Click a slide to show or hide it · the clicker and → ← move"),
                      views::Fonts::system(12), Theme::Shade::mutedGrey, this);
    close_ = new CloseButton(this);
    close_->setToolTip(QStringLiteral("Close the deck and take its slide off camera"));
    close_->setAccessibleName(QStringLiteral("Close ") + QString::fromStdString(deck_.name));
    connect(close_, &QAbstractButton::clicked, this, [this] { close(); });
    header->addWidget(name_);
    header->addWidget(size_);
    header->addStretch(1);
    header->addWidget(how_);
    header->addWidget(close_);
    column->addLayout(header);

    // The strip: the pieces are placed by hand, so a republished deck moves widgets instead of
    // rebuilding a layout.
    strip_ = new QScrollArea(this);
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip_->setWidgetResizable(false);
    strip_->viewport()->setAutoFillBackground(false);
    strip_->setAutoFillBackground(false);
    strip_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    pathEnd_ = new FilmstripDropArea(DropTarget::pathEnd, &handlers_, content_);
    backupLine_ = new FilmstripDropArea(DropTarget::backupLine, &handlers_, content_);
    backupsEnd_ = new FilmstripDropArea(DropTarget::backupsEnd, &handlers_, content_);
    strip_->setWidget(content_);
    content_->setAutoFillBackground(false);  // setWidget turns it on; the bar shows through
    strip_->horizontalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal { background: transparent; height: 8px; margin: 0 16px; }"
        "QScrollBar::handle:horizontal { background: rgba(255,255,255,0.22); border-radius: 4px; min-width: 24px; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }"));
    strip_->setFixedHeight(FilmstripThumbnail::height + 2 * stripPadV + 12);
    column->addWidget(strip_);
    scroll_ = new QVariantAnimation(this);
    scroll_->setDuration(350);
    scroll_->setEasingCurve(views::Motion::easeInOut());
    connect(scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { strip_->horizontalScrollBar()->setValue(v.toInt()); });

    divider_ = new QWidget(this);
    divider_->setFixedHeight(1);
    column->addWidget(divider_);

    // The notes row.
    auto* notes = new QWidget(this);
    notes->setFixedHeight(notesHeight);
    auto* row = new QHBoxLayout(notes);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    notesLabel_ = label(QStringLiteral("Notes"), views::Fonts::system(12, QFont::DemiBold), Theme::Shade::mutedGrey, notes);
    notesLabel_->setFixedWidth(92);
    notesLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notesLabel_->setContentsMargins(0, 4, 0, 0);
    row->addWidget(notesLabel_, 0, Qt::AlignTop);
    notesHint_ = label(QStringLiteral("Click a slide to show it and write its notes. Only you see them."),
                       views::Fonts::system(12), Theme::Shade::mutedGrey, notes);
    notesHint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notesHint_->setContentsMargins(0, 4, 0, 0);
    row->addWidget(notesHint_, 1, Qt::AlignTop);
    editor_ = new QPlainTextEdit(notes);
    editor_->setFont(views::Fonts::system(12));
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->viewport()->setAutoFillBackground(false);
    {
        QPalette palette = editor_->palette();
        palette.setColor(QPalette::Text, Theme::ink());
        palette.setColor(QPalette::Base, Qt::transparent);
        editor_->setPalette(palette);
    }
    editor_->installEventFilter(this);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { draft_ = editor_->toPlainText().toStdString(); });
    row->addWidget(editor_, 1);
    column->addWidget(notes);
    views::repaintOnAccessibilityChange(this);
    recolour();
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { recolour(); });

    watches_ = session::watchDeckState(agent_, [this] { refresh(); });
    auto again = [this](const auto&) { refresh(); };
    watches_.push_back(agent_.published.styleBase.subscribe(again));
    watches_.push_back(agent_.published.themeCSS.subscribe(again));
    watches_.push_back(thumbnails_.images.subscribe(again));
    ready_ = true;
    current_ = currentSlide();
    loadNotes(current_);
    refresh();
    if (current_) {
        scrollToSlide(*current_);
    }
}

Filmstrip::~Filmstrip() {
    watches_.clear();
    commitNotes(draftSlide_);
}

int Filmstrip::pictureWidthAt(double devicePixelRatio) {
    return static_cast<int>(std::ceil(FilmstripThumbnail::boxWidth * std::max(1.0, devicePixelRatio)));
}

std::vector<std::int64_t> Filmstrip::path() const {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < deck_.slides.size(); ++i) {
        if (!deck_.slides[i].hidden) {
            out.push_back(static_cast<std::int64_t>(i));
        }
    }
    return out;
}

std::vector<std::int64_t> Filmstrip::backups() const {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < deck_.slides.size(); ++i) {
        if (deck_.slides[i].hidden) {
            out.push_back(static_cast<std::int64_t>(i));
        }
    }
    return out;
}

std::optional<std::int64_t> Filmstrip::onCamera() const { return agent_.deckSlideOnCamera(deck_.id); }

std::optional<std::int64_t> Filmstrip::currentSlide() const { return agent_.currentSlide(deck_.id); }

bool Filmstrip::hasSlide(std::optional<std::int64_t> slide) const {
    return slide && *slide >= 0 && *slide < static_cast<std::int64_t>(deck_.slides.size());
}

QString Filmstrip::dragText(const std::string& deckID, std::int64_t slide) {
    return QString::fromStdString(deckID) + QLatin1Char('#') + QString::number(slide);
}

std::optional<std::int64_t> Filmstrip::droppedSlide(const QMimeData* data, const agent::Deck& deck) {
    if (!data || !data->hasText()) {
        return std::nullopt;
    }
    const QString text = data->text();
    // Anything longer than the id, "#" and an int64 names no slide: turned away before copying.
    if (text.size() > static_cast<qsizetype>(deck.id.size()) + 1 + 19) {
        return std::nullopt;
    }
    const std::string words = text.toStdString();
    const std::size_t mark = words.rfind('#');
    if (mark == std::string::npos || std::string_view(words).substr(0, mark) != deck.id) {
        return std::nullopt;
    }
    const std::string_view number = std::string_view(words).substr(mark + 1);
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t index = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), index);
    if (error != std::errc() || end != number.data() + number.size() ||
        index >= static_cast<std::int64_t>(deck.slides.size())) {
        return std::nullopt;
    }
    return index;
}

Filmstrip::Move Filmstrip::moveFor(DropTarget target, std::optional<std::int64_t> onto, const agent::Deck& deck) {
    switch (target) {
        case DropTarget::thumbnail: {
            const bool hidden = onto && *onto >= 0 && *onto < static_cast<std::int64_t>(deck.slides.size()) &&
                                deck.slides[static_cast<std::size_t>(*onto)].hidden;
            return {onto, hidden};
        }
        case DropTarget::pathEnd:
            return {std::nullopt, false};
        case DropTarget::backupLine:
            for (std::size_t i = 0; i < deck.slides.size(); ++i) {
                if (deck.slides[i].hidden) {
                    return {static_cast<std::int64_t>(i), true};
                }
            }
            return {std::nullopt, true};
        case DropTarget::backupsEnd:
            return {std::nullopt, true};
    }
    return {};
}

bool Filmstrip::drop(const QMimeData* data, DropTarget target, std::optional<std::int64_t> onto) {
    const std::optional<std::int64_t> slide = droppedSlide(data, deck_);
    if (!slide) {
        return false;
    }
    const Move move = moveFor(target, onto, deck_);
    commitNotes(draftSlide_);
    agent_.moveSlide(*slide, move.before, move.hidden);
    return true;
}

void Filmstrip::click(std::int64_t slide) {
    commitNotes(draftSlide_);
    if (onCamera() == slide) {
        agent_.takeSlideOff();
    } else {
        agent_.goToSlide(slide, session::AgentSession::Via::click);
    }
}

void Filmstrip::close() {
    commitNotes(draftSlide_);
    agent_.openDeckID.set(std::nullopt);
}

std::unique_ptr<QMenu> Filmstrip::menu(std::int64_t slide) {
    auto m = std::make_unique<QMenu>();
    if (!hasSlide(slide)) {
        return m;
    }
    const agent::Deck::Slide& s = deck_.slides[static_cast<std::size_t>(slide)];
    // Each item names the slide by index; the session ignores one the deck no longer has.
    m->addAction(QStringLiteral("Duplicate"), [this, slide] {
        commitNotes(draftSlide_);
        agent_.duplicateSlide(slide);
    });
    const bool hidden = s.hidden;
    m->addAction(hidden ? QStringLiteral("Put on the Path") : QStringLiteral("Make a Backup"), [this, slide, hidden] {
        commitNotes(draftSlide_);
        agent_.setBackup(slide, !hidden);
    });
    QAction* strip = m->addAction(QStringLiteral("Camera Strip"));
    strip->setCheckable(true);
    strip->setChecked(s.layout == agent::Deck::Layout::strip);
    connect(strip, &QAction::toggled, this, [this, slide](bool on) {
        commitNotes(draftSlide_);
        agent_.setLayout(slide, on ? agent::Deck::Layout::strip : agent::Deck::Layout::camera);
    });
    const std::vector<Showing> choices = agent_.showingChoices(slide);
    const std::optional<Showing> showing = agent::DeckEdit::showing(s);
    if (!choices.empty() && showing) {
        m->addSeparator();
        m->addSection(QStringLiteral("Show"));
        auto* group = new QActionGroup(m.get());
        group->setExclusive(true);
        for (const Showing choice : choices) {
            QAction* item = m->addAction(showingLabel(choice));
            item->setCheckable(true);
            item->setChecked(choice == *showing);
            group->addAction(item);
            connect(item, &QAction::triggered, this, [this, slide, choice] {
                commitNotes(draftSlide_);
                agent_.showSlide(slide, choice);
            });
        }
    }
    m->addSeparator();
    QAction* remove = m->addAction(QStringLiteral("Delete"), [this, slide] {
        commitNotes(draftSlide_);
        agent_.deleteSlide(slide);
    });
    // The destructive role, as the desktop's menus mark it.
    remove->setProperty("destructive", true);
    return m;
}

void Filmstrip::loadNotes(std::optional<std::int64_t> slide) {
    const std::optional<std::int64_t> s = hasSlide(slide) ? slide : std::nullopt;
    draftSlide_ = s;
    draft_ = s ? deck_.slides[static_cast<std::size_t>(*s)].notes : std::string();
    loaded_ = draft_;
    {
        const QSignalBlocker quiet(editor_);
        editor_->setPlainText(QString::fromStdString(draft_));
    }
    showNotesRow();
}

void Filmstrip::commitNotes(std::optional<std::int64_t> slide) {
    if (!slide || slide != draftSlide_ || draft_ == loaded_) {
        return;
    }
    // Named by the deck's id: the text lands here even when another deck opened meanwhile.
    loaded_ = draft_;
    agent_.setNotes(*slide, draft_, deck_.id);
}

void Filmstrip::showNotesRow() {
    if (draftSlide_) {
        notesLabel_->setText(QStringLiteral("Notes, slide %1").arg(*draftSlide_ + 1));
        editor_->setAccessibleName(QStringLiteral("Notes for slide %1").arg(*draftSlide_ + 1));
    } else {
        notesLabel_->setText(QStringLiteral("Notes"));
    }
    notesHint_->setVisible(!draftSlide_);
    editor_->setVisible(draftSlide_.has_value());
}

void Filmstrip::recolour() {
    for (QLabel* l : findChildren<QLabel*>()) {
        const QVariant shade = l->property("shade");
        if (shade.isValid()) {
            QPalette palette = l->palette();
            palette.setColor(QPalette::WindowText, Theme::shade(static_cast<Theme::Shade>(shade.toInt())));
            l->setPalette(palette);
        }
    }
}

void Filmstrip::refresh() {
    if (!ready_) {
        return;
    }
    // A commit republishes the deck from inside a refresh; that change is taken after it.
    if (refreshing_) {
        again_ = true;
        return;
    }
    refreshing_ = true;
    do {
        again_ = false;
        refreshOnce();
    } while (again_);
    refreshing_ = false;
}

void Filmstrip::refreshOnce() {
    bool deckChanged = false;
    for (const agent::Deck& d : agent_.published.decks()) {
        if (d.id == deck_.id) {
            if (!(d == deck_)) {
                deck_ = d;
                deckChanged = true;
            }
            break;
        }
    }
    const std::optional<std::int64_t> now = currentSlide();
    if (now != current_) {
        const std::optional<std::int64_t> before = current_;
        current_ = now;
        commitNotes(before);
        loadNotes(now);
        if (now) {
            scrollToSlide(*now);
        }
    } else if (deckChanged && !notesFocused_) {
        // An edit in progress is never replaced, also not by the republish its commit causes.
        loadNotes(now);
    }
    if (deckChanged) {
        name_->setFullText(QString::fromStdString(deck_.name));
        size_->setText(QString::fromStdString(deck_.sizeWords()));
        close_->setAccessibleName(QStringLiteral("Close ") + QString::fromStdString(deck_.name));
    }

    const std::size_t count = deck_.slides.size();
    while (slides_.size() < count) {
        auto* t = new FilmstripThumbnail(&handlers_, content_);
        t->show();
        slides_.push_back(t);
    }
    while (slides_.size() > count) {
        delete slides_.back();
        slides_.pop_back();
    }
    const std::vector<agent::CueRecord>& cues = agent_.published.cues();
    const std::string look = agent_.lookKey();
    const std::optional<std::int64_t> shown = onCamera();
    const int width = pictureWidth();
    for (std::size_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::int64_t>(i);
        const agent::Deck::Slide& s = deck_.slides[i];
        const std::vector<std::string> ids = session::SlideThumbnails::ids(deck_, index);
        const std::string key = session::SlideThumbnails::key(ids, cues, look, width);
        ThumbnailFace face;
        face.index = index;
        face.hidden = s.hidden;
        face.strip = s.layout == agent::Deck::Layout::strip;
        face.onCamera = shown == index;
        face.current = current_ == index;
        face.hasNotes = !s.notes.empty();
        face.showing = agent::DeckEdit::showing(s);
        face.picture = thumbnails_.image(dragText(deck_.id, index).toStdString(), key, ids, width);
        slides_[i]->setFace(std::move(face));
    }
    backupLine_->setShowsHint(backups().empty());
    layOutStrip();
}

void Filmstrip::layOutStrip() {
    int x = stripPadH;
    const int y = stripPadV;
    auto place = [&](QWidget* w, int width, int height) {
        w->setGeometry(x, y, width, height);
        x += width + spacing;
    };
    for (const std::int64_t i : path()) {
        place(slides_[static_cast<std::size_t>(i)], FilmstripThumbnail::boxWidth, FilmstripThumbnail::height);
    }
    place(pathEnd_, 24, FilmstripThumbnail::boxHeight);
    place(backupLine_, backupLine_->naturalWidth(), FilmstripThumbnail::boxHeight);
    for (const std::int64_t i : backups()) {
        place(slides_[static_cast<std::size_t>(i)], FilmstripThumbnail::boxWidth, FilmstripThumbnail::height);
    }
    place(backupsEnd_, 24, FilmstripThumbnail::boxHeight);
    content_->resize(x - spacing + stripPadH, FilmstripThumbnail::height + 2 * stripPadV);
}

FilmstripThumbnail* Filmstrip::thumbnail(std::int64_t slide) const {
    if (slide < 0 || slide >= static_cast<std::int64_t>(slides_.size())) {
        return nullptr;
    }
    return slides_[static_cast<std::size_t>(slide)];
}

void Filmstrip::scrollToSlide(std::int64_t slide) {
    FilmstripThumbnail* t = thumbnail(slide);
    if (!t) {
        return;
    }
    QScrollBar* bar = strip_->horizontalScrollBar();
    // From the scroll view's own size: a hidden one updates its viewport only when shown,
    // after this strip has heard of its new width.
    const int seen = strip_->maximumViewportSize().width();
    const int centre = t->geometry().center().x() - seen / 2;
    scrollTarget_ = std::clamp(centre, 0, std::max(0, content_->width() - seen));
    scroll_->stop();
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(scrollTarget_);
    views::Motion::run(scroll_);
}

void Filmstrip::hideEvent(QHideEvent* event) {
    commitNotes(draftSlide_);
    QWidget::hideEvent(event);
}

void Filmstrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Also while a scroll runs: its target was worked out for the old width.
    if (current_) {
        scrollToSlide(*current_);
    }
}

bool Filmstrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_) {
        if (event->type() == QEvent::FocusIn) {
            notesFocused_ = true;
        } else if (event->type() == QEvent::FocusOut) {
            notesFocused_ = false;
            commitNotes(draftSlide_);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Filmstrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::bar());
    p.fillRect(divider_->geometry(), Theme::shade(Theme::Shade::hairlineWhite));
}

}  // namespace dorediz::library
