#include "dorediz/Drive/Views/FileSourceMenu.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include "dorediz/Drive/Views/GoogleDrivePicture.h"
#include "dorediz/Views/Hover.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::drive {

namespace {

constexpr int side = 28;
constexpr int symbolSize = 12;
const char* deckHelp = "A deck from PowerPoint, PDF or Google Drive";
const char* deckUpload = "Upload PowerPoint or PDF";

}  // namespace

FileSourceMenu::FileSourceMenu(model::GoogleDriveImport& importer, Purpose purpose, std::string symbol,
                               const QString& help, const QString& upload, QFont::Weight weight,
                               bool disabled, std::function<void()> pickFile, QWidget* parent)
    : QToolButton(parent),
      importer_(importer),
      purpose_(purpose),
      symbol_(std::move(symbol)),
      weight_(weight),
      menu_(new QMenu(this)),
      hover_(new views::Hover(this, [this](bool) { update(); })) {
    setPopupMode(QToolButton::InstantPopup);
    setStyleSheet("QToolButton::menu-indicator { image: none; width: 0px; }");
    setFixedSize(side, side);
    setToolTip(help);
    setAccessibleName(help);
    setEnabled(!disabled);
    setCursor(Qt::PointingHandCursor);

    upload_ = menu_->addAction(views::Symbols::icon("arrow.up.doc", 16, views::Theme::ink()), upload);
    connect(upload_, &QAction::triggered, this, [pickFile = std::move(pickFile)] {
        if (pickFile) {
            pickFile();
        }
    });
    driveItem_ = menu_->addAction(googleDrivePicture(), "Google Drive");
    connect(driveItem_, &QAction::triggered, this, [this] { importer_.start(purpose_, std::nullopt); });
    setMenu(menu_);

    // Starting again while picking abandons the open pick; a fetch or a sheets offer stays.
    phase_ = importer_.phase.subscribe(
        [this](const model::GoogleDriveImport::Phase& phase) { driveItem_->setEnabled(!phase.busy()); });
}

FileSourceMenu* FileSourceMenu::cueList(model::GoogleDriveImport& importer, std::function<void()> pickFile,
                                        QWidget* parent) {
    return new FileSourceMenu(importer, Purpose::deck, "square.and.arrow.down", deckHelp, deckUpload,
                              QFont::Normal, false, std::move(pickFile), parent);
}

FileSourceMenu* FileSourceMenu::homeDecks(model::GoogleDriveImport& importer, std::function<void()> pickFile,
                                          QWidget* parent) {
    return new FileSourceMenu(importer, Purpose::deck, "square.and.arrow.down", deckHelp, deckUpload,
                              QFont::Normal, false, std::move(pickFile), parent);
}

FileSourceMenu* FileSourceMenu::composer(model::GoogleDriveImport& importer, std::function<void()> pickFile,
                                         QWidget* parent) {
    return new FileSourceMenu(importer, Purpose::attach, "plus", "Attach a file", "Upload file",
                              QFont::DemiBold, false, std::move(pickFile), parent);
}

void FileSourceMenu::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

bool FileSourceMenu::hovering() const {
    return hover_->hovering();
}

void FileSourceMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (hovering() && isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(views::Theme::hover());
        painter.drawEllipse(circle);
    }
    QColor ink = tint_.isValid() ? tint_ : views::Theme::ink();
    if (!isEnabled()) {
        ink.setAlphaF(0.38f);
    }
    painter.setPen(ink);
    const QRectF face((width() - symbolSize) / 2.0, (height() - symbolSize) / 2.0, symbolSize, symbolSize);
    views::Symbols::paint(painter, symbol_, face);
}

bool FileSourceMenu::hitButton(const QPoint& pos) const {
    // The whole circle takes clicks, and nothing outside it.
    const QPointF centre = QRectF(rect()).center();
    const QPointF d = QPointF(pos) - centre;
    return d.x() * d.x() + d.y() * d.y() <= (side / 2.0) * (side / 2.0);
}

}  // namespace dorediz::drive
