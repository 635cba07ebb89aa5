/*
 * Shows the controls for one deck: its position, step buttons, a slide menu, what comes next, the
 * speaker notes and a hint about the clicker. The widget keeps its own copy of the deck, and each
 * change it watches in the session, the model or the accessibility settings leads to one refresh
 * that takes the published deck again and rewrites the contents from it. User actions run the
 * other way: they call the session and then ask for the keyboard, and the display follows from the
 * state that results. Two slide numbers are in play and must not be mixed: the slide on camera,
 * and the session's current slide in the deck.
 */
#include "dorediz/Widget/DeckControls.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <unordered_map>

#include "dorediz/Session/DeckWatch.h"
#include "dorediz/Surfaces/NoMoveFramesKey.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::widget {

namespace {

using views::Theme;

// Labels take their colour from WindowText and buttons from ButtonText, so setting the three roles
// together lets one helper serve either kind.
void colour(QWidget* w, const QColor& c) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, c);
    palette.setColor(QPalette::ButtonText, c);
    palette.setColor(QPalette::Text, c);
    w->setPalette(palette);
}

QLabel* text(const QString& words, const QFont& font, const QColor& c, QWidget* parent) {
    auto* l = new QLabel(words, parent);
    l->setFont(font);
    colour(l, c);
    return l;
}

// The bordered small button of the widget: a hairline outline on a faint fill.
void bordered(QToolButton* b) {
    b->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid rgba(255,255,255,0.16); border-radius: 5px;"
                                    " background: rgba(255,255,255,0.06); padding: 1px 6px; color: %1; }"
                                    "QToolButton:disabled { color: rgba(255,255,255,0.28); }"
                                    "QToolButton::menu-indicator { image: none; width: 0; }")
                         .arg(Theme::ink().name()));
}

// The notes' back: white at 6 % in a radius-8 rounded rectangle.
class NotesBack final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 15));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// The brand dot of "Clicker on".
class Dot final : public QWidget {
  public:
    explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::brand());
        p.drawEllipse(QRectF(0, 0, 6, 6));
    }
};

// A plain button whose wrapped words take clicks over their whole rectangle.
class HintButton final : public QAbstractButton {
  public:
    // The words sit in a child label, and the button's size, minimum and height for a width are
    // all passed on from it. That way the clickable area grows with the wrapped text.
    explicit HintButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        auto* box = new QHBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        words = new QLabel(this);
        words->setWordWrap(true);
        words->setFont(views::Fonts::system(12));
        // The mouse passes through the label, so the press lands on the button around it.
        words->setAttribute(Qt::WA_TransparentForMouseEvents);
        box->addWidget(words);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // A layout looks at the item's height-for-width answer to give wrapped text its second
        // line; without it the words could be cut in a narrow widget.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return words->heightForWidth(w); }
    QSize sizeHint() const override { return words->sizeHint(); }
    QSize minimumSizeHint() const override { return words->minimumSizeHint(); }
    QLabel* words;

  protected:
    // QAbstractButton leaves painting to its subclasses, so an override is required. It stays
    // empty because the label draws the words.
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// Builds all rows once, empty where their content varies, then subscribes, and fills them through
// the first refresh. The deck is taken over by value, so it stays valid whatever happens to the
// caller's.
DeckControls::DeckControls(model::AppModel& model, session::AgentSession& agent, agent::Deck deck,
                           bool composerFocused, QWidget* parent)
    : QWidget(parent), model_(model), agent_(agent), deck_(std::move(deck)), composerFocused_(composerFocused) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    name_ = text(QString::fromStdString(deck_.name), views::Fonts::system(12, QFont::DemiBold), Theme::ink(), this);
    position_ = text({}, views::Fonts::monospaced(12), Theme::shade(Theme::Shade::mutedGrey), this);
    titleRow->addWidget(name_);
    titleRow->addSpacing(8);
    titleRow->addStretch(1);
    titleRow->addWidget(position_);
    column->addLayout(titleRow);

    auto* controlRow = new QHBoxLayout;
    controlRow->setSpacing(8);
    auto makeStep = [this](std::string_view symbol, const QString& help) {
        auto* b = new QToolButton(this);
        b->setIcon(views::Symbols::icon(symbol, 12, Theme::ink()));
        b->setIconSize(QSize(12, 12));
        b->setFixedSize(18 + 14, 16 + 6);
        b->setToolTip(help);
        b->setAccessibleName(help);
        // Without a focus policy a click leaves the keyboard focus where it was; the keyboard is
        // asked for explicitly in takeKeyboard().
        b->setFocusPolicy(Qt::NoFocus);
        bordered(b);
        return b;
    };
    previous_ = makeStep("chevron.left", QStringLiteral("Previous slide (← or Page Up)"));
    next_ = makeStep("chevron.right", QStringLiteral("Next slide (→ or Page Down)"));
    connect(previous_, &QToolButton::clicked, this, [this] { previous(); });
    connect(next_, &QToolButton::clicked, this, [this] { next(); });
    slides_ = new QToolButton(this);
    slides_->setText(QStringLiteral("Slides"));
    slides_->setFont(views::Fonts::system(12));
    slides_->setToolTip(QStringLiteral("Put any slide on camera"));
    slides_->setPopupMode(QToolButton::InstantPopup);
    slides_->setFocusPolicy(Qt::NoFocus);
    bordered(slides_);
    menu_ = new QMenu(this);
    slides_->setMenu(menu_);
    // The entries are made each time the menu opens, so slide names and the check mark are current
    // without refresh() having to touch the menu.
    connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    controlRow->addWidget(previous_);
    controlRow->addWidget(next_);
    controlRow->addWidget(slides_);
    controlRow->addStretch(1);
    column->addLayout(controlRow);

    auto* nextRow = new QHBoxLayout;
    nextRow->setSpacing(8);
    nextWord_ = text(QStringLiteral("Next"), views::Fonts::system(12, QFont::Medium),
                     Theme::shade(Theme::Shade::mutedGrey), this);
    nextWord_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    upNext_ = text({}, views::Fonts::system(12), Theme::shade(Theme::Shade::softGrey), this);
    upNext_->setWordWrap(true);
    // A label has no line limit of its own, so its height is capped at two lines of its font.
    upNext_->setMaximumHeight(2 * QFontMetrics(upNext_->font()).lineSpacing());
    upNext_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    nextRow->addWidget(nextWord_, 0, Qt::AlignTop);
    nextRow->addWidget(upNext_, 1);
    column->addLayout(nextRow);

    notes_ = new QScrollArea(this);
    notes_->setFrameShape(QFrame::NoFrame);
    notes_->setWidgetResizable(true);
    notes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    notes_->setMaximumHeight(84);
    notes_->setAccessibleName(QStringLiteral("Speaker notes"));
    // The viewport, the inner widget and the scroll area each could paint a background; all three
    // are kept from it so that only the translucent rounded back shows.
    notes_->viewport()->setAutoFillBackground(false);
    auto* back = new NotesBack;
    auto* backBox = new QVBoxLayout(back);
    backBox->setContentsMargins(8, 8, 8, 8);
    notesText_ = text({}, views::Fonts::system(12), Theme::ink(), back);
    notesText_->setWordWrap(true);
    notesText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    notesText_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    backBox->addWidget(notesText_);
    notes_->setWidget(back);
    back->setAutoFillBackground(false);  // setWidget turns it on; the rounded back draws itself
    notes_->setAutoFillBackground(false);
    notes_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    column->addWidget(notes_);

    hintOn_ = new QWidget(this);
    auto* onRow = new QHBoxLayout(hintOn_);
    onRow->setContentsMargins(0, 0, 0, 0);
    onRow->setSpacing(4);
    auto* dotBox = new QVBoxLayout;
    dotBox->setContentsMargins(0, 5, 0, 0);
    dotBox->addWidget(new Dot(hintOn_));
    dotBox->addStretch(1);
    onRow->addLayout(dotBox);
    onWords_ = text(QStringLiteral("Clicker on: → ← Home End move the slides."), views::Fonts::system(12),
                         Theme::shade(Theme::Shade::softGrey), hintOn_);
    onWords_->setWordWrap(true);
    onRow->addWidget(onWords_, 1);
    // Read as one element.
    hintOn_->setAccessibleName(onWords_->text());
    onWords_->setAccessibleName(onWords_->text());
    column->addWidget(hintOn_);

    auto* hint = new HintButton(this);
    hintButton_ = hint;
    hintWords_ = hint->words;
    hintButton_->setToolTip(QStringLiteral("The clicker's → and ← reach dorediz while the widget has the keyboard, "
                                           "as they reach a slideshow in front"));
    connect(hintButton_, &QAbstractButton::clicked, this, [this] { takeKeyboard(); });
    column->addWidget(hintButton_);

    surfaces::markNoMove(this);
    views::repaintOnAccessibilityChange(this);
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { refresh(); });

    watches_ = session::watchDeckState(agent_, [this] { refresh(); });
    // A generic lambda, since the observed values have different types and their content does not
    // matter here: refresh() reads the state itself.
    auto again = [this](const auto&) { refresh(); };
    watches_.push_back(model_.widgetHasKeyboard.subscribe(again));
    watches_.push_back(model_.clickerKeysHeld.subscribe(again));
    // Until this is set refresh() returns at once, so a callback that fires during the setup above
    // does no work on a half-made widget.
    ready_ = true;
    refresh();
}

DeckControls::~DeckControls() = default;

void DeckControls::setComposerFocused(bool focused) {
    // Only a real change refreshes; the focus matters to the hint alone.
    if (focused != composerFocused_) {
        composerFocused_ = focused;
        refresh();
    }
}

std::optional<std::int64_t> DeckControls::onCamera() const { return agent_.deckSlideOnCamera(deck_.id); }

std::optional<std::int64_t> DeckControls::currentSlide() const { return agent_.currentSlide(deck_.id); }

QString DeckControls::position() const {
    const auto count = static_cast<qint64>(deck_.slides.size());
    if (const auto shown = onCamera()) {
        // Slides count from 0 inside and from 1 on screen: index 2 of 12 reads "3 / 12". With
        // nothing on camera, a dash takes the number's place.
        return QStringLiteral("%1 / %2").arg(*shown + 1).arg(count);
    }
    return QStringLiteral("\u2013 / %1").arg(count);
}

QString DeckControls::accessiblePosition() const {
    const auto shown = onCamera();
    if (!shown) {
        return QStringLiteral("No slide on camera");
    }
    QString words = QStringLiteral("Slide %1 of %2 on camera").arg(*shown + 1).arg(deck_.slides.size());
    // The index comes from the session while the slides are this widget's copy, so it is checked
    // against the copy's size before the lookup.
    if (*shown >= 0 && *shown < static_cast<std::int64_t>(deck_.slides.size()) &&
        deck_.slides[static_cast<std::size_t>(*shown)].hidden) {
        words += QStringLiteral(", a backup");
    }
    return words;
}

// Names a slide by its cues, joined with commas. A cue missing from the list is shown by its id:
// one named "Pricing" and an unknown "q3" give "Pricing, q3". An index outside the deck reads the
// same as a slide without cues.
QString DeckControls::label(const agent::Deck& deck, std::int64_t slide, const std::vector<agent::CueRecord>& cues) {
    if (slide < 0 || slide >= static_cast<std::int64_t>(deck.slides.size())) {
        return QStringLiteral("Empty slide");
    }
    const agent::Deck::Slide& s = deck.slides[static_cast<std::size_t>(slide)];
    if (s.cues.empty()) {
        return QStringLiteral("Empty slide");
    }
    QStringList names;
    for (const agent::Deck::CueRef& ref : s.cues) {
        const auto found = std::find_if(cues.begin(), cues.end(), [&](const agent::CueRecord& c) { return c.id == ref.id; });
        names << QString::fromStdString(found != cues.end() ? found->name : ref.id);
    }
    return names.join(QStringLiteral(", "));
}

// Without a current slide the deck has yet to begin, so its first slide is next. No value means
// that nothing follows the current slide or that the deck is empty; upNextText() words both as the
// deck's end.
std::optional<std::int64_t> DeckControls::upNextSlide() const {
    if (const auto slide = currentSlide()) {
        return deck_.slideAfter(*slide);
    }
    if (!deck_.slides.empty()) {
        return deck_.firstSlide();
    }
    return std::nullopt;
}

QString DeckControls::upNextText() const {
    const auto slide = upNextSlide();
    if (!slide) {
        return QStringLiteral("end of the deck");
    }
    return QStringLiteral("%1, %2").arg(*slide + 1).arg(label(deck_, *slide, agent_.published.cues()));
}

// Follows the current slide, not the one on camera, so the notes can stay when the camera shows no
// slide. Trimming turns notes of mere blanks into an empty string, which makes refresh() hide the
// box.
QString DeckControls::notesText() const {
    const auto slide = currentSlide();
    if (!slide || *slide < 0 || *slide >= static_cast<std::int64_t>(deck_.slides.size())) {
        return {};
    }
    return QString::fromStdString(deck_.slides[static_cast<std::size_t>(*slide)].notes).trimmed();
}

DeckControls::Hint DeckControls::hint() const {
    // A focused composer rules this out even when the widget has the keyboard, because the keys
    // then go to the text being written.
    if (model_.widgetHasKeyboard() && !composerFocused_) {
        return Hint::clickerOn;
    }
    const std::optional<bool> held = model_.clickerKeysHeld();
    // No value means it is not known whether the keys are held. That counts as held, so the
    // blocked message appears only on a definite false.
    return held.value_or(true) ? Hint::clickerWaiting : Hint::clickerBlocked;
}

// With a current slide the deck decides, so the button goes grey where nothing comes before it.
// Without one it stays enabled.
bool DeckControls::previousEnabled() const {
    if (const auto slide = currentSlide()) {
        return deck_.slideBefore(*slide).has_value();
    }
    return true;
}

bool DeckControls::nextEnabled() const {
    if (const auto slide = currentSlide()) {
        return deck_.slideAfter(*slide).has_value();
    }
    return !deck_.slides.empty();
}

void DeckControls::previous() {
    agent_.previousSlide(session::AgentSession::Via::click);
    takeKeyboard();
}

void DeckControls::next() {
    agent_.nextSlide(session::AgentSession::Via::click);
    takeKeyboard();
}

// Works as a toggle: picking the slide already on camera takes it off, and another one goes on. An
// empty optional equals no number, so with nothing on camera the pick always goes to the slide.
void DeckControls::pick(std::int64_t slide) {
    if (onCamera() == slide) {
        agent_.takeSlideOff();
    } else {
        agent_.goToSlide(slide, session::AgentSession::Via::click);
    }
    takeKeyboard();
}

// Every step, pick and click on the hint ends here, so that the clicker's arrow keys reach the
// widget afterwards.
void DeckControls::takeKeyboard() { model_.takeWidgetKeyboardForDeck(); }

QAbstractButton* DeckControls::previousButton() const { return previous_; }
QAbstractButton* DeckControls::nextButton() const { return next_; }

QMenu* DeckControls::slidesMenu() {
    // Fills the menu for callers that read its entries without opening it.
    rebuildMenu();
    return menu_;
}

void DeckControls::rebuildMenu() {
    // Clearing deletes the actions the menu owns, and their connections go with them, so repeated
    // rebuilds do not pile up handlers.
    menu_->clear();
    const std::vector<agent::CueRecord>& cues = agent_.published.cues();
    const std::optional<std::int64_t> shown = onCamera();
    auto item = [&](std::int64_t slide) {
        QAction* a = menu_->addAction(QStringLiteral("%1  %2").arg(slide + 1).arg(label(deck_, slide, cues)));
        if (shown == slide) {
            a->setIcon(views::Symbols::icon("checkmark", 12, Theme::ink()));
            a->setCheckable(true);
            a->setChecked(true);
        }
        // The index is captured by value because the action outlives this call. Whether the pick
        // shows or removes the slide is decided when it is triggered.
        connect(a, &QAction::triggered, this, [this, slide] { pick(slide); });
    };
    // Two passes put hidden slides last under their own heading while they keep their deck
    // numbers. If the second of three is hidden, the menu lists 1 and 3, then 2 under "Backups".
    bool anyHidden = false;
    for (std::size_t i = 0; i < deck_.slides.size(); ++i) {
        if (deck_.slides[i].hidden) {
            anyHidden = true;
        } else {
            item(static_cast<std::int64_t>(i));
        }
    }
    if (anyHidden) {
        menu_->addSeparator();
        menu_->addSection(QStringLiteral("Backups"));
        for (std::size_t i = 0; i < deck_.slides.size(); ++i) {
            if (deck_.slides[i].hidden) {
                item(static_cast<std::int64_t>(i));
            }
        }
    }
}

void DeckControls::refresh() {
    if (!ready_) {
        return;
    }
    // Must come first, since the texts below read the copy. If the deck is no longer published,
    // the last copy stays in use.
    for (const agent::Deck& d : agent_.published.decks()) {
        if (d.id == deck_.id) {
            deck_ = d;
            break;
        }
    }
    name_->setText(QString::fromStdString(deck_.name));
    position_->setText(position());
    position_->setAccessibleName(accessiblePosition());
    // Tests whether there is a slide, not its number, so slide 0 on camera gets the brighter grey
    // too.
    colour(position_, Theme::shade(onCamera() ? Theme::Shade::softGrey : Theme::Shade::mutedGrey));
    // The greys become ink under increased contrast.
    colour(nextWord_, Theme::shade(Theme::Shade::mutedGrey));
    colour(upNext_, Theme::shade(Theme::Shade::softGrey));
    colour(onWords_, Theme::shade(Theme::Shade::softGrey));
    previous_->setEnabled(previousEnabled());
    next_->setEnabled(nextEnabled());
    upNext_->setText(upNextText());
    const QString notes = notesText();
    notesText_->setText(notes);
    notes_->setVisible(!notes.isEmpty());
    const Hint h = hint();
    hintOn_->setVisible(h == Hint::clickerOn);
    hintButton_->setVisible(h != Hint::clickerOn);
    // When the clicker is on neither branch runs; the button is hidden then and its old words do
    // no harm.
    if (h == Hint::clickerWaiting) {
        hintWords_->setText(
            QStringLiteral("Clicker sends → ←? Click here first. Page Up and Page Down work anywhere."));
        colour(hintWords_, Theme::shade(Theme::Shade::mutedGrey));
    } else if (h == Hint::clickerBlocked) {
        hintWords_->setText(QStringLiteral("Another app holds Page Up and Page Down. Click here for the clicker."));
        colour(hintWords_, Theme::shade(Theme::Shade::softGrey));
    }
    hintButton_->setAccessibleName(hintWords_->text());
    // The notes box's height follows its text, up to 84.
    if (notes_->isVisibleTo(this)) {
        // Takes off the box's two 8-pixel margins and the scroll bar, and wraps at 40 or more so a
        // widget not yet laid out gives a usable width. At 300 wide with a 14-pixel bar the text
        // wraps at 270; 40 high makes the box 56, while 90 would make 106 and is held at 84,
        // leaving the rest to scrolling.
        const int inner = notesText_->heightForWidth(std::max(40, width() - 16 - notes_->verticalScrollBar()->width()));
        notes_->setFixedHeight(std::min(84, inner + 16));
    }
    // Rows may have appeared, gone or changed height, so the parent layout is told to ask for the
    // size again.
    updateGeometry();
}

}  // namespace dorediz::widget
