#include "dorediz/Drive/Views/GoogleDriveStatusView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "dorediz/Drive/Views/GoogleDrivePicture.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::drive {

namespace {

using Import = model::GoogleDriveImport;
using Kind = Import::Phase::Kind;

constexpr int spacing = 8;

QString sheetWord(int sheets) {
    return sheets == 1 ? "sheet" : "sheets";
}

}  // namespace

GoogleDriveStatusView::GoogleDriveStatusView(Import& importer, Purpose purpose, QString draft, QWidget* parent)
    : QWidget(parent), importer_(importer), purpose_(purpose), draft_(std::move(draft)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    views::setControlSize(this, views::ControlSize::small);
    auto again = [this](const auto&) { rebuild(); };
    // Each subscription delivers at once; the last one builds the row.
    watching_.push_back(importer_.phase.subscribe(again));
    watching_.push_back(importer_.purpose.subscribe(again));
    watching_.push_back(importer_.offered.subscribe(again));
    watching_.push_back(importer_.settled.subscribe(again));
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { restyle(); });
}

void GoogleDriveStatusView::setDraft(const QString& draft) {
    if (draft != draft_) {
        draft_ = draft;
        rebuild();
    }
}

QString GoogleDriveStatusView::offerText(const Import::Offer& offer) {
    QString text = offer.charts == 1 ? QString("1 chart in this deck comes")
                                     : QString::number(offer.charts) + " charts in this deck come";
    text += " from Google Sheets. Share ";
    text += offer.sheets == 1 ? "that sheet" : "those sheets";
    text += " for the exact numbers, or the charts stay pictures.";
    return text;
}

QString GoogleDriveStatusView::text() const {
    return label_ ? label_->text() : QString();
}

std::vector<QAbstractButton*> GoogleDriveStatusView::buttons() const {
    return buttons_;
}

void GoogleDriveStatusView::clear() {
    // Children go on the next turn: a button may be the one whose click brought us here.
    for (QObject* child : children()) {
        if (auto* widget = qobject_cast<QWidget*>(child)) {
            widget->hide();
            widget->deleteLater();
        }
    }
    label_ = nullptr;
    busy_ = nullptr;
    buttons_.clear();
}

QAbstractButton* GoogleDriveStatusView::addButton(const QString& title, std::function<void()> action) {
    auto* button = new QPushButton(title);
    button->setFont(views::Fonts::system(11));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    buttons_.push_back(button);
    return button;
}

void GoogleDriveStatusView::restyle() {
    if (!label_) {
        return;
    }
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText,
                     views::Theme::shade(views::Theme::Shade::mutedGrey,
                                         views::Accessibility::shared().increaseContrast()));
    label_->setPalette(palette);
}

void GoogleDriveStatusView::rebuild() {
    clear();
    const Import::Phase phase = importer_.phase();
    QString text;
    bool rowOfOne = false;  // the fetching row: indicator, text, space and button in one line
    std::vector<std::pair<QString, std::function<void()>>> actions;
    QIcon firstIcon;

    std::optional<agent::GoogleFileLink> link;
    if (purpose_ == Purpose::attach && phase.kind == Kind::idle) {
        link = importer_.offer(draft_.toStdString());
    }
    if (link) {
        text = "dorediz reads a " + QString::fromUtf8(link->kind.noun().data(), static_cast<int>(link->kind.noun().size())) +
               " whole when you get it from your Drive.";
        actions.emplace_back("Get it from Google Drive",
                             [this, l = *link] { importer_.start(Purpose::attach, l); });
        actions.emplace_back("Not now", [this, l = *link] { importer_.dismissOffer(l); });
        firstIcon = googleDrivePicture();
    } else if (importer_.purpose() == purpose_) {
        const auto cancel = [this] { importer_.cancel(); };
        const auto share = [this] { importer_.shareSheets(); };
        const auto skip = [this] { importer_.skipSheets(); };
        switch (phase.kind) {
            case Kind::idle: break;
            case Kind::picking:
                text = purpose_ == Purpose::deck ? "Pick your deck in the browser." : "Pick your files in the browser.";
                actions.emplace_back("Cancel", cancel);
                break;
            case Kind::fetching:
                text = QString::fromStdString(phase.text);
                rowOfOne = true;
                actions.emplace_back("Cancel", cancel);
                break;
            case Kind::offeringSheets:
                text = offerText(phase.offer);
                actions.emplace_back("Share the " + sheetWord(phase.offer.sheets) + "\u2026", share);
                actions.emplace_back("Use the pictures", skip);
                break;
            case Kind::pickingSheets:
                text = "Pick the " + sheetWord(phase.offer.sheets) + " in the browser.";
                actions.emplace_back("Open again", share);
                actions.emplace_back("Use the pictures", skip);
                break;
            case Kind::failed:
                text = QString::fromStdString(phase.text);
                actions.emplace_back("Dismiss", cancel);
                break;
        }
    }
    if (text.isEmpty()) {
        setVisible(false);
        updateGeometry();
        return;
    }

    auto* content = new QWidget(this);
    label_ = new QLabel(text);
    label_->setFont(views::Fonts::system(12));
    label_->setWordWrap(!rowOfOne);
    label_->setTextFormat(Qt::PlainText);
    restyle();
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(spacing);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    for (auto& [title, action] : actions) {
        buttonRow->addWidget(addButton(title, std::move(action)), 0, Qt::AlignVCenter);
    }
    if (!firstIcon.isNull() && !buttons_.empty()) {
        buttons_.front()->setIcon(firstIcon);
        buttons_.front()->setIconSize(QSize(12, 12));
    }
    if (rowOfOne) {
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, spacing, 0, spacing);
        row->setSpacing(spacing);
        auto* indicator = new QProgressBar;
        indicator->setRange(0, 0);  // busy
        indicator->setTextVisible(false);
        indicator->setFixedSize(16, 6);
        busy_ = indicator;
        row->addWidget(indicator, 0, Qt::AlignVCenter);
        row->addWidget(label_, 0, Qt::AlignVCenter);
        row->addStretch(1);
        row->addLayout(buttonRow);
    } else {
        auto* stack = new QVBoxLayout(content);
        stack->setContentsMargins(0, spacing, 0, spacing);
        stack->setSpacing(spacing);
        stack->addWidget(label_);
        buttonRow->addStretch(1);
        stack->addLayout(buttonRow);
    }
    layout()->addWidget(content);
    content->show();
    setVisible(true);
    updateGeometry();
}

}  // namespace dorediz::drive
