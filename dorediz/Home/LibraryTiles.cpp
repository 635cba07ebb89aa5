/*
 * Draws library headings and the thumbnail tiles under them, for decks and for cues. A new deck or
 * cue goes in through setDeck or setCue, which call refresh; refresh gets a picture from the
 * subclass's ask and schedules a repaint, and paintEvent then draws the picture well through
 * TileFrame and the name row below it. A tile out of view only marks itself stale and asks once it
 * is back in view. Whether a cue is on camera is never stored here: colours, symbol and labels
 * read it from the agent session when they are needed.
 */
#include "dorediz/Home/LibraryTiles.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/SlideThumbnails.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Home/HomeLibraryState.h"

namespace dorediz::home {

namespace {

using views::Theme;
using Shade = Theme::Shade;

constexpr int rowSpacing = 8;
constexpr int namePadding = 4;
constexpr int deckSpacer = 4;
// A cue's name stops 32 px short of the row's end (rowSpacing plus cueSpacer). The eye takes the
// last 26 of them, which leaves 6 px clear between the two.
constexpr int cueSpacer = 24;
constexpr int eyeWidth = 26;
constexpr int eyeHeight = 24;
constexpr int eyeFromTrailing = 12;
constexpr int eyeFromBottom = 8;

bool contrast() {
    return views::Accessibility::shared().increaseContrast();
}

// shownName measures with this font and paintEvent draws with it, so both must keep using the same
// one or a cut name would no longer fit its room.
QFont tileNameFont() {
    return views::Fonts::system(13, QFont::DemiBold);
}

QFont detailFont() {
    return views::Fonts::system(12);
}

// The taller of the row's two fonts, measured on the first call and then kept, so heightFor and
// paintEvent work with the same number.
int deckRowHeight() {
    static const int height = std::max(QFontMetrics(tileNameFont()).height(), QFontMetrics(detailFont()).height());
    return height;
}

// Adds up padding, well, spacing, name row and padding. The well's height is rounded up so the row
// never overlaps it: a width of 200 leaves 184 inside, the well is 103.5 high and counts as 104,
// and a 24 px row gives 8 + 104 + 8 + 24 + 8 = 152.
int tileHeight(int width, int rowHeight) {
    const qreal inner = std::max(0, width - 2 * LibraryTile::padding);
    return LibraryTile::padding + static_cast<int>(std::ceil(TileFrame::height(inner))) + rowSpacing + rowHeight +
           LibraryTile::padding;
}

// The eye over a cue tile's trailing corner.
class EyeButton final : public QAbstractButton {
  public:
    // Runs inside CueTile's initializer list, before that constructor's body, so it only stores
    // the tile and reads nothing from it. The tile is also the Qt parent and deletes the button.
    explicit EyeButton(CueTile& tile) : QAbstractButton(&tile), tile_(tile) {
        setFixedSize(eyeWidth, eyeHeight);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill = tile_.eyeFill();
        // A hidden cue gives a fully transparent fill, and then no plate is drawn behind the
        // symbol.
        if (fill.alpha() > 0) {
            painter.fillPath(views::continuousRoundedRect(QRectF(rect()), 6), fill);
        }
        library::LibraryRow::paintSymbol(painter, tile_.eyeSymbol(), tile_.eyeColour(),
                                         QRectF((width() - 12) / 2.0, (height() - 12) / 2.0, 12, 12));
    }

  private:
    CueTile& tile_;
};

}  // namespace

// ---- Section title

SectionTitle::SectionTitle(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    title_ = new QLabel(title, this);
    title_->setFont(views::Fonts::system(12, QFont::DemiBold));
    // Keeps a title that contains tags from being shown as rich text.
    title_->setTextFormat(Qt::PlainText);
    count_ = new QLabel(this);
    count_->setFont(views::Fonts::system(12));
    count_->setTextFormat(Qt::PlainText);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addWidget(count_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    setCount(0);
    restyle();
    // Shades are looked up when restyle runs, so the palettes must be set again when the
    // accessibility settings change.
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { restyle(); });
}

void SectionTitle::setCount(std::size_t count) {
    count_->setText(QStringLiteral(" \u00b7 ") + QString::number(static_cast<qlonglong>(count)));
}

QString SectionTitle::text() const {
    return title_->text() + count_->text();
}

void SectionTitle::restyle() {
    for (auto [label, shade] : {std::pair{title_, Shade::mutedGrey}, std::pair{count_, Shade::dimGrey}}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::shade(shade));
        label->setPalette(palette);
    }
}

// ---- Picture well

QColor TileFrame::outline(bool increaseContrast) {
    return Theme::shade(Shade::hairlineWhite, increaseContrast);
}

// Scales by the larger ratio to fill and by the smaller to fit, then centres. For a 160 x 90 well
// and a 100 x 100 picture, fill takes 1.6 and gives 160 x 160, with 35 px over at top and bottom;
// fit has 136 x 66 of room, takes 0.66 and gives 66 x 66. An empty picture, or a well too small
// for the inset, gives an empty rectangle, which paint treats as no picture.
QRectF TileFrame::target(const QRectF& well, const QSizeF& picture, Content content) {
    if (picture.isEmpty()) {
        return {};
    }
    const QRectF room = content == Content::fill ? well : well.adjusted(fitInset, fitInset, -fitInset, -fitInset);
    if (room.isEmpty()) {
        return {};
    }
    const qreal across = room.width() / picture.width();
    const qreal down = room.height() / picture.height();
    const qreal scale = content == Content::fill ? std::max(across, down) : std::min(across, down);
    QRectF placed(0, 0, picture.width() * scale, picture.height() * scale);
    placed.moveCenter(room.center());
    return placed;
}

// With a Scaled, the well is composed into its pixmap only when something it depends on changed,
// by calling this function again without one. The content mode is not part of that check, so one
// Scaled must stay with one mode, as each tile's does.
void TileFrame::paint(QPainter& painter, const QRectF& well, const std::optional<QImage>& picture, Content content,
                      bool increaseContrast, Scaled* scaled) {
    if (scaled) {
        // The whole well drawn once for its picture, size and contrast; frames copy it.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1;
        // Device pixels, rounded up: a 184 x 103.5 well takes 184 x 104 at ratio 1 and 368 x 207
        // at ratio 2. Comparing this size also catches a move to a screen with another ratio.
        const QSize pixels(static_cast<int>(std::ceil(well.width() * dpr)), static_cast<int>(std::ceil(well.height() * dpr)));
        // Doubling the image's cache key frees the lowest bit for the contrast setting, so the two
        // cannot be mixed up. No picture gives 0 or 1.
        const qint64 key = (picture && !picture->isNull() ? picture->cacheKey() : 0) * 2 + (increaseContrast ? 1 : 0);
        // A fresh Scaled has key 0, the same as no picture at normal contrast, so the null check
        // is what makes the first paint compose.
        if (scaled->key != key || scaled->size != pixels || scaled->pixmap.isNull()) {
            scaled->pixmap = QPixmap(pixels);
            scaled->pixmap.setDevicePixelRatio(dpr);
            scaled->pixmap.fill(Qt::transparent);
            QPainter composer(&scaled->pixmap);
            // Composed at the origin, so the pixmap stays good wherever the well lies in its tile.
            paint(composer, QRectF(QPointF(0, 0), well.size()), picture, content, increaseContrast, nullptr);
            scaled->key = key;
            scaled->size = pixels;
        }
        painter.drawPixmap(well.topLeft(), scaled->pixmap);
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPainterPath shape = views::continuousRoundedRect(well, radius);
    QLinearGradient gradient(well.topLeft(), well.bottomRight());
    gradient.setColorAt(0, QColor::fromRgbF(0.22f, 0.22f, 0.22f));
    gradient.setColorAt(1, QColor::fromRgbF(0.11f, 0.11f, 0.11f));
    painter.fillPath(shape, gradient);
    // In fill mode the picture reaches past the well; this clip crops it to the rounded shape.
    painter.setClipPath(shape);
    const QRectF placed = picture && !picture->isNull() ? target(well, picture->size(), content) : QRectF();
    if (!placed.isEmpty()) {
        painter.drawImage(placed, *picture);
    } else {
        // The small busy mark: a three-quarter ring in the muted grey.
        QPen pen(Theme::shade(Shade::mutedGrey, increaseContrast), 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        QRectF ring(0, 0, 14, 14);
        ring.moveCenter(well.center());
        // Qt counts arcs in sixteenths of a degree from three o'clock, and negative spans run
        // clockwise: this one starts at twelve and ends at nine.
        painter.drawArc(ring, 90 * 16, -270 * 16);
    }
    // The outline is drawn unclipped, or the clip's edge would cut into its smoothed pixels. The
    // restore below brings back the caller's own clip.
    painter.setClipping(false);
    QPen line(outline(increaseContrast), 1);
    // Half a pixel in, the 1 px line lies wholly inside the well and is not cut off at the
    // pixmap's border.
    painter.strokePath(views::continuousRoundedRect(well.adjusted(0.5, 0.5, -0.5, -0.5), radius), line);
    painter.restore();
}

// ---- Tiles

LibraryTile::LibraryTile(session::AgentSession& agent, session::SlideThumbnails& thumbnails, std::function<void()> open,
                         QWidget* parent)
    : LibraryRow(parent), agent_(agent), thumbnails_(thumbnails) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // The callback may be empty; a click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [open = std::move(open)] {
        if (open) {
            open();
        }
    });
}

// Calls the pure virtual ask, so it must not run from this class's constructor; the subclasses
// call it from theirs, through setDeck and setCue.
void LibraryTile::refresh() {
    if (!inView_) {
        stale_ = true;
        return;
    }
    stale_ = false;
    // A tile that has a picture keeps it when the cache has none for it now.
    if (std::optional<QImage> asked = ask(); asked || !picture_) {
        picture_ = std::move(asked);
    }
    update();
}

void LibraryTile::setInView(bool inView) {
    // Must be set before refresh, which would otherwise see the tile as out of view and only mark
    // it stale again.
    inView_ = inView;
    if (inView_ && stale_) {
        refresh();
    }
}

std::unique_ptr<QMenu> LibraryTile::contextMenu() {
    return nullptr;
}

// An invalid colour means no plate; paintTile tests for it.
QColor LibraryTile::fill() const {
    return hovering() ? Theme::bar() : QColor();
}

QRectF LibraryTile::well() const {
    const qreal inner = std::max(0, width() - 2 * padding);
    return QRectF(padding, padding, inner, TileFrame::height(inner));
}

void LibraryTile::paintTile(QPainter& painter, TileFrame::Content content) const {
    painter.setRenderHint(QPainter::Antialiasing);
    if (const QColor plate = fill(); plate.isValid()) {
        painter.fillPath(views::continuousRoundedRect(QRectF(rect()), radius), plate);
    }
    // scaled_ is mutable because this const method fills it while painting.
    TileFrame::paint(painter, well(), picture_, content, contrast(), &scaled_);
}

DeckTile::DeckTile(session::AgentSession& agent, session::SlideThumbnails& thumbnails, agent::Deck deck,
                   std::function<void()> open, QWidget* parent)
    : LibraryTile(agent, thumbnails, std::move(open), parent), deck_(std::move(deck)) {
    // The parameter is taken by value, so this passes a copy, and moving it back into deck_ is
    // harmless.
    setDeck(deck_);
}

void DeckTile::setDeck(agent::Deck deck) {
    deck_ = std::move(deck);
    const QString name = QString::fromStdString(deck_.name);
    setAccessibleName(name);
    setToolTip(QStringLiteral("Open ") + name + QStringLiteral(" in the studio"));
    refresh();
}

std::optional<QImage> DeckTile::ask() {
    const std::vector<std::string> ids = session::SlideThumbnails::ids(deck_, 0);
    // The key is built from the slide ids, the published cues, the look and the width. That width
    // is fixed, so resizing a tile asks for no new picture; TileFrame scales the one it has.
    const std::string key =
        session::SlideThumbnails::key(ids, agent_.published.cues(), agent_.lookKey(), pictureWidth);
    return thumbnails_.image("home:" + deck_.id, key, ids, pictureWidth);
}

QString DeckTile::slideText() const {
    return HomeLibraryState::slideCount(deck_.slides.size());
}

int DeckTile::heightFor(int width) {
    return tileHeight(width, deckRowHeight());
}

// The count keeps its full width and the name gets what is left. At a width of 200 the row is 176
// px, and 20 px of spacing leave 156 minus the count's width.
QString DeckTile::shownName() const {
    const int count = QFontMetrics(detailFont()).horizontalAdvance(slideText());
    const int room = width() - 2 * padding - 2 * namePadding - count - 2 * rowSpacing - deckSpacer;
    return oneLine(QString::fromStdString(deck_.name), tileNameFont(), room);
}

void DeckTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintTile(painter, TileFrame::Content::fill);
    // Measured up from the bottom edge. Name and count share this rectangle, one aligned to each
    // side, and stay apart only because shownName has already cut the name.
    const QRectF row(padding + namePadding, height() - padding - deckRowHeight(),
                     width() - 2 * padding - 2 * namePadding, deckRowHeight());
    painter.setFont(tileNameFont());
    painter.setPen(Theme::ink());
    painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName());
    painter.setFont(detailFont());
    painter.setPen(Theme::shade(Shade::dimGrey));
    painter.drawText(row, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, slideText());
}

CueTile::CueTile(session::AgentSession& agent, session::SlideThumbnails& thumbnails, agent::CueRecord cue,
                 std::function<void()> open, QWidget* parent)
    : LibraryTile(agent, thumbnails, std::move(open), parent), cue_(std::move(cue)), eye_(new EyeButton(*this)) {
    // The eye is the tile's child, so the pointer over it keeps the tile's hover.
    connect(eye_, &QAbstractButton::clicked, this, [this] {
        // A copy, so the id stays good even if the call leads back to setCue, which replaces cue_.
        const std::string id = cue_.id;
        const bool on = onCamera();
        agent_.setVisible(id, !on);
    });
    setCue(cue_);
}

void CueTile::setCue(agent::CueRecord cue) {
    cue_ = std::move(cue);
    const QString name = QString::fromStdString(cue_.name);
    setAccessibleName(name);
    setToolTip(name + '\n' + QString::fromStdString(cue_.summary));
    // Out of view, refresh returns without a repaint, so restate follows to bring the eye's labels
    // up to date and repaint in either case.
    refresh();
    restate();
}

std::optional<QImage> CueTile::ask() {
    return thumbnails_.cueImage(cue_, agent_.lookKey(), pictureWidth);
}

// The eye is a widget of its own, so it needs its own update beside the tile's. Its labels name
// what a click will do, while accessibleValue tells the present state.
void CueTile::restate() {
    const bool on = onCamera();
    const QString name = QString::fromStdString(cue_.name);
    eye_->setToolTip(on ? QStringLiteral("Hide cue from camera") : QStringLiteral("Show cue on camera"));
    eye_->setAccessibleName((on ? QStringLiteral("Hide ") : QStringLiteral("Show ")) + name +
                            QStringLiteral(" on camera"));
    update();
    eye_->update();
}

bool CueTile::onCamera() const {
    return agent_.published.onCamera().count(cue_.id) > 0;
}

QString CueTile::accessibleValue() const {
    return onCamera() ? QStringLiteral("On camera") : QStringLiteral("Hidden");
}

QColor CueTile::nameColour() const {
    return onCamera() ? Theme::ink() : Theme::shade(Shade::softGrey);
}

QColor CueTile::eyeColour() const {
    return onCamera() ? Theme::brand() : Theme::shade(Shade::mutedGrey);
}

QColor CueTile::eyeFill() const {
    if (!onCamera()) {
        return QColor(Qt::transparent);
    }
    QColor tint = Theme::brand();
    tint.setAlphaF(0.14f);
    return tint;
}

QString CueTile::shownName() const {
    const int room = width() - 2 * padding - 2 * namePadding - rowSpacing - cueSpacer;
    return oneLine(QString::fromStdString(cue_.name), tileNameFont(), room);
}

int CueTile::heightFor(int width) {
    return tileHeight(width, nameRowHeight);
}

// The eye has no layout and must be moved on each resize. In a tile of 200 x 152 it lands at x
// 162, y 120, level with the name row and ending where the row ends, at 188.
void CueTile::resizeEvent(QResizeEvent* event) {
    LibraryTile::resizeEvent(event);
    eye_->move(width() - eyeFromTrailing - eyeWidth, height() - eyeFromBottom - eyeHeight);
}

void CueTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintTile(painter, TileFrame::Content::fit);
    const QRectF row(padding + namePadding, height() - padding - nameRowHeight, width() - 2 * padding - 2 * namePadding,
                     nameRowHeight);
    painter.setFont(tileNameFont());
    painter.setPen(nameColour());
    painter.drawText(row, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName());
}

}  // namespace dorediz::home
