/*
 * Offers the base looks as a grid of picture buttons that reflows with the width. A click goes out
 * through the callback or straight to the agent session, and the selected mark follows only when
 * the session publishes the new base. Changes to the theme or to the stored thumbnails make each
 * button ask for its picture again. The grid is placed by hand, so its size hints and its
 * placement must use the same column arithmetic.
 */
#include "dorediz/Settings/LookPicker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "DoredizAgent/Tools/Starters.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Views/Common/StarterThumbnail.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {

using views::Theme;

namespace {

constexpr int checkSize = 13;

// Without this a press on the picture or text would reach the child instead of the button around
// it.
void passClicks(QWidget* child) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

}  // namespace

const std::map<std::string, std::string> LookPicker::blurbs{
    {"glass", "The room shows through."},   {"bright", "Glass for a bright room."},
    {"cream", "Warm paper, serif titles."}, {"dark", "Charcoal, gold accent."},
    {"bold", "Broadcast lower-third."},
};

LookButton::LookButton(std::string base, const QString& title, const QString& blurb, QWidget* parent)
    : QAbstractButton(parent), base_(std::move(base)), contrast_(SettingsColors::increaseContrast()) {
    setObjectName("lookButton");
    // paintEvent() does not draw this text; the title label does.
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(blurb);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(padding, padding, padding, padding);
    row_->setSpacing(12);
    thumbnail_ = new views::StarterThumbnail(std::string(agent::Starters::lookSampleID), base_, thumbnailWidth,
                                             thumbnailHeight);
    passClicks(thumbnail_);
    row_->addWidget(thumbnail_, 0, Qt::AlignVCenter);

    auto* text = new QWidget;
    passClicks(text);
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    title_ = settingsLabel(title, views::Fonts::system(13, QFont::DemiBold), Theme::ink());
    blurb_ = settingsLabel(blurb, views::Fonts::system(12), SettingsColors::muted(contrast_));
    // Inside a button a label would take the button's text role, which these do not set.
    title_->setForegroundRole(QPalette::WindowText);
    blurb_->setForegroundRole(QPalette::WindowText);
    // A narrow column wraps the blurb rather than running under the picture.
    blurb_->setWordWrap(true);
    column->addWidget(title_);
    column->addWidget(blurb_);
    // Ignoring the text's preferred width keeps a long blurb from widening the button; the stretch
    // of 1 below gives it the room left over.
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row_->addWidget(text, 1, Qt::AlignVCenter);

    check_ = new QLabel;
    passClicks(check_);
    check_->setPixmap(views::Symbols::pixmap("checkmark.circle.fill", checkSize, Theme::brand(), 2));
    check_->setFixedSize(checkSize, checkSize);
    check_->hide();
    row_->addWidget(check_, 0, Qt::AlignVCenter);
}

void LookButton::setCurrent(bool current) {
    if (current == current_) {
        return;
    }
    current_ = current;
    check_->setVisible(current);
    // The blurb label keeps the original text, so the description can be restored when another
    // look is chosen.
    setAccessibleDescription(current ? "Selected" : blurb_->text());
    // The outline is painted by the button itself from current_, so it needs a repaint of its own.
    update();
}

void LookButton::setPicture(const std::optional<QImage>& picture) {
    // Two missing pictures count as the same. Present ones are compared by cache key, which copies
    // of one QImage share, so no pixels are read; an equal picture rendered anew has another key
    // and is replaced.
    const bool same = picture.has_value() == picture_.has_value() &&
                      (!picture || picture->cacheKey() == picture_->cacheKey());
    if (same) {
        return;
    }
    picture_ = picture;
    // The thumbnail takes its stored picture when it is made without one.
    auto* fresh = new views::StarterThumbnail(std::string(agent::Starters::lookSampleID), base_, thumbnailWidth,
                                              thumbnailHeight, picture_);
    passClicks(fresh);
    // replaceWidget() hands back the old layout item, which the caller must delete. The old
    // thumbnail itself is not deleted by this, so it is still valid on the next lines.
    delete row_->replaceWidget(thumbnail_, fresh);
    thumbnail_->deleteLater();
    thumbnail_->hide();
    thumbnail_ = fresh;
}

QColor LookButton::outline() const {
    return current_ ? Theme::brand() : SettingsColors::hairline(contrast_);
}

QSize LookButton::sizeHint() const {
    // The height is the same for each look, which lets heightForWidth() measure the first button
    // alone.
    return {LookPicker::minimumColumn, thumbnailHeight + 2 * padding};
}

QSize LookButton::minimumSizeHint() const {
    return {thumbnailWidth + 2 * padding, thumbnailHeight + 2 * padding};
}

void LookButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal line = outlineWidth();
    // A pen is centred on its path, so moving in by half its width keeps the stroke inside the
    // widget: a line of 2 moves each edge in by 1.
    const QRectF shape = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    const QPainterPath path = views::continuousRoundedRect(shape, 10);
    painter.fillPath(path, Theme::raised());
    painter.strokePath(path, QPen(outline(), line));
}

LookPicker::LookPicker(session::AgentSession& agent, session::SlideThumbnails& thumbnails,
                       std::function<void(const std::string&)> onPick, QWidget* parent)
    : QWidget(parent), agent_(agent), thumbnails_(thumbnails), onPick_(std::move(onPick)) {
    setObjectName("lookPicker");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    for (const auto& [base, title] : agent::Workspace::styleBaseChoices) {
        const auto blurb = blurbs.find(std::string(base));
        auto* button = new LookButton(std::string(base), QString::fromUtf8(title),
                                      blurb == blurbs.end() ? QString() : QString::fromUtf8(blurb->second), this);
        // The click handler outlives this loop, so it captures its own string.
        const std::string name(base);
        connect(button, &QAbstractButton::clicked, this, [this, name] { pick(name); });
        looks_.push_back(button);
    }
    // The handlers walk looks_, so the buttons are made before anything is subscribed.
    subscriptions_.push_back(
        agent_.published.styleBase.subscribe([this](const std::string& base) { showCurrent(base); }));
    subscriptions_.push_back(agent_.published.themeCSS.subscribe([this](const std::string&) { showPictures(); },
                                                                 {.dropDuplicates = true}));
    subscriptions_.push_back(
        thumbnails_.images.subscribe([this](const std::map<std::string, QImage>&) { showPictures(); }));
}

LookPicker::~LookPicker() {
    // Ends the notifications before the other members go, so no handler can walk looks_ during
    // destruction.
    subscriptions_.clear();
}

std::optional<QImage> LookPicker::branded(const std::string& base) {
    const std::string& theme = agent_.published.themeCSS();
    // Without a brand there is no picture to pass on, and the button falls back to the stored one
    // for its look.
    if (agent::Workspace::brand(theme).empty()) {
        return std::nullopt;
    }
    return thumbnails_.lookImage(base, theme, previewWidth);
}

LookButton* LookPicker::look(const std::string& base) const {
    for (LookButton* button : looks_) {
        if (button->base() == base) {
            return button;
        }
    }
    return nullptr;
}

void LookPicker::pick(const std::string& base) {
    if (onPick_) {
        onPick_(base);
    } else {
        agent_.setStyleBase(base);
    }
}

int LookPicker::columns(int width) {
    // The last column needs no gap after it, so one spacing is added to the width before dividing.
    // With a minimum of 200 and a spacing of 10, 410 gives 420 / 210 = 2 columns and 409 gives 1.
    // Even a width of 0 gives one column, so later divisions by this count hold.
    return std::max(1, (width + spacing) / (minimumColumn + spacing));
}

int LookPicker::heightForWidth(int width) const {
    const int perRow = columns(width);
    // Rounds up: five looks in two columns give (5 + 1) / 2 = 3 rows, with two gaps between them.
    // No looks give no rows and a height of 0.
    const int rows = (static_cast<int>(looks_.size()) + perRow - 1) / perRow;
    const int rowHeight = looks_.empty() ? 0 : looks_.front()->sizeHint().height();
    return rows * rowHeight + std::max(0, rows - 1) * spacing;
}

QSize LookPicker::sizeHint() const {
    // Until laid out, two columns; then the rows the width gives.
    const int width = laidWidth_ > 0 ? laidWidth_ : 2 * minimumColumn + spacing;
    return {minimumColumn, heightForWidth(width)};
}

QSize LookPicker::minimumSizeHint() const {
    // The rows of the width it has: a one-column minimum would stretch the section around it.
    return {LookButton::thumbnailWidth + 2 * LookButton::padding, sizeHint().height()};
}

void LookPicker::resizeEvent(QResizeEvent*) {
    // Must be compared before laidWidth_ changes, because sizeHint() still answers for the old
    // width here. The parent layout is asked to run again only if the height differs.
    const bool rowsChanged = heightForWidth(width()) != sizeHint().height();
    laidWidth_ = width();
    place();
    if (rowsChanged) {
        updateGeometry();
    }
}

void LookPicker::showCurrent(const std::string& base) {
    for (LookButton* button : looks_) {
        button->setCurrent(button->base() == base);
    }
}

void LookPicker::showPictures() {
    for (LookButton* button : looks_) {
        button->setPicture(branded(button->base()));
    }
}

void LookPicker::place() {
    const int perRow = columns(width());
    // Whole pixels only: 643 wide with three columns and a spacing of 10 gives 207 each and leaves
    // 2 over, so the grid starts 1 in.
    const int columnWidth = (width() - (perRow - 1) * spacing) / perRow;
    // Columns that share the width evenly leave at most a pixel or two: centred.
    const int left = (width() - (perRow * columnWidth + (perRow - 1) * spacing)) / 2;
    for (std::size_t i = 0; i < looks_.size(); ++i) {
        // Fills row by row: with three columns, index 4 lands in the second column of the second
        // row.
        const int column = static_cast<int>(i) % perRow;
        const int row = static_cast<int>(i) / perRow;
        const int height = looks_[i]->sizeHint().height();
        looks_[i]->setGeometry(left + column * (columnWidth + spacing), row * (height + spacing), columnWidth, height);
    }
}

}  // namespace dorediz::settings
