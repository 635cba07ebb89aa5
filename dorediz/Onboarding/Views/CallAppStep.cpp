/*
 * Builds the tour page on which the person picks a call app and follows its steps until the camera
 * is seen in use there. The constructor makes every row once, and refresh alone decides from the
 * onboarding model which of them show and what they say. Clicks go to the model and come back as
 * changed values, each of which calls refresh. Colours that depend on the contrast setting are
 * gathered in one list that recolour goes through. Short entrance animations run only for changes
 * that happen after the first refresh.
 */
#include "dorediz/Onboarding/Views/CallAppStep.h"

#include <QGraphicsEffect>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>

#include "dorediz/Onboarding/CallApps.h"
#include "dorediz/Onboarding/Views/Spinner.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/BrandButton.h"
#include "dorediz/Views/Common/Kicker.h"
#include "dorediz/Views/Common/StepPanel.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/ControlSize.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Motion.h"
#include "dorediz/Views/Symbols.h"

namespace dorediz::onboarding {

namespace {

using views::Fonts;
using views::Theme;
using Shade = Theme::Shade;

bool contrast() {
    return views::Accessibility::shared().increaseContrast();
}

// Plain text keeps Qt from reading markup into words that are put together at run time, such as
// app names. The parent owns the label.
QLabel* text(const QString& words, QFont font, QWidget* parent, bool wrap = true) {
    auto* label = new QLabel(words, parent);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return label;
}

// Works on a copy of the label's palette and changes only the text role, so its other colours
// stay.
void colour(QLabel* label, const QColor& c) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, c);
    label->setPalette(palette);
}

// Installs the layout on the widget, which then owns it. The zero margins leave all spacing to the
// surrounding column, so rows line up at the panel's edge.
QHBoxLayout* row(QWidget* widget, int spacing, Qt::Alignment align = Qt::AlignVCenter) {
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(align);
    return layout;
}

// The instruction panel: the bar colour in a rounded rectangle of radius 12 and its outline.
class Panel final : public QWidget {
  public:
    explicit Panel(QWidget* parent) : QWidget(parent) { views::repaintOnAccessibilityChange(this); }
    QColor outline;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the centre of the 1 px pen inside the widget; on its very
        // edge, half of the line would be cut off.
        const QPainterPath shape =
            views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
        painter.fillPath(shape, Theme::bar());
        painter.setPen(QPen(outline, 1));
        painter.drawPath(shape);
    }
};

class Divider final : public QWidget {
  public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        views::repaintOnAccessibilityChange(this);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), Theme::shade(Shade::hairlineWhite));
    }
};

// The plain way out: its label spread over the width, outlined in white 36 % (70 % with more
// contrast), radius 7.
class LaterButton final : public QAbstractButton {
  public:
    LaterButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        views::repaintOnAccessibilityChange(this);
    }
    static QColor outline(bool increaseContrast) {
        QColor white(Qt::white);
        white.setAlphaF(increaseContrast ? 0.70f : 0.36f);
        return white;
    }
    QSize sizeHint() const override {
        // Measured in the font that paintEvent sets, not in the widget's own. The extra 24 and 16
        // leave 12 px at each side and 8 px above and below.
        const QFontMetrics metrics(Fonts::system(13, QFont::Medium));
        return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 16};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(outline(contrast()), 1));
        painter.drawPath(
            views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7));
        painter.setFont(Fonts::system(13, QFont::Medium));
        painter.setPen(Theme::shade(Shade::softGrey));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// How a row comes: faded in and either slid down from above its place (the panel) or grown
// from 96 % at its leading edge (the ticked row).
class Entrance final : public QGraphicsEffect {
  public:
    enum class Kind { fromTop, grow };
    Entrance(Kind kind, QObject* parent) : QGraphicsEffect(parent), kind_(kind) {}
    double progress() const { return progress_; }
    void setProgress(double progress) {
        progress_ = progress;
        update();
    }

  protected:
    // Paints the widget's picture moved and faded by the progress. From the top, a box 200 px high
    // at progress 0.25 is drawn 150 px above its place. Growing, the scale at progress 0.5 is
    // 0.98. At progress 1 both give the widget in its place at full opacity.
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset);
        const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
        painter->save();
        painter->setOpacity(painter->opacity() * std::clamp(progress_, 0.0, 1.0));
        QTransform move;
        if (kind_ == Kind::fromTop) {
            move.translate(0, -(1 - progress_) * box.height());
        } else {
            const double scale = 0.96 + 0.04 * progress_;
            // Moves the middle of the leading edge to the origin for the scaling and back again,
            // so that this point stays still while the row grows.
            move.translate(box.left(), box.center().y());
            move.scale(scale, scale);
            move.translate(-box.left(), -box.center().y());
        }
        // Combined with the painter's present transform, which already places the widget, rather
        // than replacing it.
        painter->setWorldTransform(move, true);
        painter->drawPixmap(offset, picture);
        painter->restore();
    }

  private:
    Kind kind_;
    double progress_ = 1;
};

// The entrance of `widget`, a critically damped spring of 0.3 s. The effect lives only while it
// runs: a widget drawn through an effect at rest is offset in pictures of the page.
QVariantAnimation* entrance(QWidget* widget, QObject* parent) {
    // The animation belongs to the parent and can be run again for each entrance. It holds no
    // pointer to the effect but looks it up at every step, since setting another effect deletes
    // the one before; with no effect on the widget, a step does nothing.
    auto* animation = new views::SpringAnimation(0.3, 100, parent);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, widget,
                     [widget](const QVariant& v) {
                         if (auto* effect = dynamic_cast<Entrance*>(widget->graphicsEffect())) {
                             effect->setProgress(v.toDouble());
                         }
                     });
    QObject::connect(animation, &QVariantAnimation::finished, widget,
                     [widget] { widget->setGraphicsEffect(nullptr); });
    return animation;
}

// Brings `widget` in from nothing; at once under reduce motion.
void appear(QWidget* widget, Entrance::Kind kind, QVariantAnimation* animation) {
    if (views::Accessibility::shared().reduceMotion()) {
        widget->setGraphicsEffect(nullptr);
    } else {
        auto* effect = new Entrance(kind, widget);
        // Set before the effect is installed, as it starts out at 1 and could otherwise show one
        // full frame before the fade.
        effect->setProgress(0);
        widget->setGraphicsEffect(effect);
    }
    // Run under reduce motion too: no effect is set then, so its steps find nothing to change and
    // the widget simply stands there.
    views::Motion::run(animation);
}

}  // namespace

// --- Texts.

std::vector<QString> CallAppStep::steps(CallApp app) {
    // The order matters, because rebuildSteps numbers the texts as they come. The app without
    // steps of its own leaves the switch for the general ones below; the other text functions here
    // do the same.
    switch (app) {
        case CallApp::zoom:
            return {QStringLiteral("Open Zoom\u2019s Settings: the gear at the top right."),
                    QStringLiteral("Click Video & effects."),
                    QStringLiteral("Under Camera, choose Dorediz Camera.")};
        case CallApp::meet:
            return {QStringLiteral("Start a Meet in your browser, a call of your own."),
                    QStringLiteral("At the bottom, click \u2303 beside the camera, then the "
                                   "camera\u2019s name above it, "
                                   "and choose Dorediz Camera.")};
        case CallApp::teams:
            return {QStringLiteral("Start a meeting from Meet on the left. No need to join it."),
                    QStringLiteral("Under your picture, click \u2304 beside the camera and choose "
                                   "Dorediz Camera.")};
        case CallApp::other:
            break;
    }
    return {QStringLiteral("Open your call app\u2019s video or camera settings."),
            QStringLiteral("Choose Dorediz Camera as the camera.")};
}

QString CallAppStep::shortName(CallApp app) {
    switch (app) {
        case CallApp::zoom:
            return QStringLiteral("Zoom");
        case CallApp::meet:
            return QStringLiteral("Meet");
        case CallApp::teams:
            return QStringLiteral("Teams");
        case CallApp::other:
            break;
    }
    return QStringLiteral("your call app");
}

// The name as used inside a sentence, as in "This ticks once your app uses Dorediz Camera."
QString CallAppStep::sentenceName(CallApp app) {
    return app == CallApp::other ? QStringLiteral("your app")
                                 : QString::fromUtf8(CallApps::title(app).data());
}

QString CallAppStep::mirrorNote(CallApp app) {
    switch (app) {
        case CallApp::zoom:
            return QStringLiteral(
                "Cues look backwards? Turn off \u201cMirror my video preview\u201d there. Everyone "
                "else sees them right.");
        case CallApp::meet:
            return QStringLiteral(
                "Meet mirrors your own preview, so cues look backwards to you. Everyone else sees "
                "them right.");
        case CallApp::teams:
            return QStringLiteral(
                "Cues look backwards? Turn off \u201cMirror my video\u201d in Teams\u2019 Settings "
                "\u203a Devices. Everyone else sees them right.");
        case CallApp::other:
            break;
    }
    return QStringLiteral(
        "Cues look backwards? Your app mirrors your own preview. Everyone else sees them right.");
}

// Says how to free the camera in the chosen app. refresh fills it in for any picked app but shows
// it only while the camera is in use and the tour leads on from here.
QString CallAppStep::footHint(CallApp app) {
    switch (app) {
        case CallApp::zoom:
            return QStringLiteral(
                "Close Zoom\u2019s Settings or leave the meeting first, so you can see yourself in "
                "dorediz.");
        case CallApp::meet:
            return QStringLiteral("Leave the Meet first, so you can see yourself in dorediz.");
        case CallApp::teams:
            return QStringLiteral(
                "Close Teams\u2019 meeting window first, so you can see yourself in dorediz.");
        case CallApp::other:
            break;
    }
    return QStringLiteral("Close its camera preview first, so you can see yourself in dorediz.");
}

// The name may begin in lower case, and here it opens the sentence, so it goes through
// sentenceStart.
QString CallAppStep::inUseTitle(const std::string& name) {
    return QString::fromStdString(CallApps::sentenceStart(name)) + QStringLiteral(" is using Dorediz Camera");
}

// --- The page.

CallAppStep::CallAppStep(model::AppModel& model, OnboardingModel& onboarding, QWidget* parent)
    : QWidget(parent), model_(model), onboarding_(onboarding) {
    // The window colour is filled in by the page itself, which needs both the palette role and
    // autoFillBackground.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::window());
    setPalette(palette);
    setAutoFillBackground(true);
    // Made without a parent, like the foot further down; both are handed to the StepPanel once
    // they are filled.
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* heading = new QWidget(content);
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 0, 0, 0);
    headingColumn->setSpacing(8);
    headingColumn->addWidget(new views::Kicker(QStringLiteral("Your call app"), heading));
    QLabel* title = text(QStringLiteral("Now put it in your call app."),
                         Fonts::system(20, QFont::DemiBold), heading);
    colour(title, Theme::ink());
    headingColumn->addWidget(title);
    QLabel* line = text(
        QStringLiteral("Pick Dorediz Camera once. From then on, the call sees you with your cues."),
        Fonts::system(13), heading);
    // An entry without a symbol name has its text coloured by recolour; one with a name has that
    // symbol drawn at the given size. A new grey label must be added to this list, or it will not
    // follow the contrast setting.
    greys_.push_back({line, Shade::softGrey, nullptr, 0});
    headingColumn->addWidget(line);
    column->addWidget(heading);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Two tiles to a row: index 2 lands in row 1, column 0, and index 3 beside it.
    for (std::size_t i = 0; i < CallApps::allCases.size(); ++i) {
        const CallApp app = CallApps::allCases[i];
        auto* tile = new CallAppTile(app, content);
        // The click only tells the model. The tile looks picked once pickedCallApp changes and
        // refresh goes over all the tiles.
        connect(tile, &QAbstractButton::clicked, this,
                [this, app] { onboarding_.pickCallApp(app); });
        tiles_[i] = tile;
        grid->addWidget(tile, int(i / 2), int(i % 2));
    }
    column->addLayout(grid);

    // The instruction panel.
    panel_ = new Panel(content);
    panel_->setObjectName("panel");
    // Made once beside the panel and kept, so each later appearance runs the same animation.
    panelIn_ = entrance(panel_, this);
    auto* panelColumn = new QVBoxLayout(panel_);
    panelColumn->setContentsMargins(16, 16, 16, 16);
    panelColumn->setSpacing(12);

    steps_ = new QWidget(panel_);
    steps_->setObjectName("steps");
    stepsColumn_ = new QVBoxLayout(steps_);
    stepsColumn_->setContentsMargins(0, 0, 0, 0);
    stepsColumn_->setSpacing(8);
    panelColumn->addWidget(steps_);

    openRow_ = new QWidget(panel_);
    openRow_->setObjectName("openRow");
    QHBoxLayout* openLayout = row(openRow_, 12);
    openButton_ = new views::BrandButton(QString(), openRow_);
    views::setControlSize(openButton_, views::ControlSize::small);
    connect(openButton_, &QAbstractButton::clicked, this, [this] {
        // The app is read at the click, because this one button serves whichever app is picked at
        // that moment. With none picked the click does nothing.
        if (const std::optional<CallApp> app = onboarding_.pickedCallApp()) {
            onboarding_.openCallApp(*app);
        }
    });
    openLayout->addWidget(openButton_);
    openText_ = text(QString(), Fonts::system(12), openRow_);
    greys_.push_back({openText_, Shade::mutedGrey, nullptr, 0});
    openLayout->addWidget(openText_, 1);
    panelColumn->addWidget(openRow_);

    divider_ = new Divider(panel_);
    divider_->setObjectName("divider");
    panelColumn->addWidget(divider_);

    inUseRow_ = new QWidget(panel_);
    inUseRow_->setObjectName("inUseRow");
    inUseIn_ = entrance(inUseRow_, this);
    QHBoxLayout* inUseLayout = row(inUseRow_, 8);
    auto* tick = new QLabel(inUseRow_);
    // Drawn once here and not listed in greys_, so a change of contrast does not redraw it.
    tick->setPixmap(
        views::Symbols::pixmap("checkmark.circle.fill", 15, Theme::brand(), devicePixelRatioF()));
    inUseLayout->addWidget(tick);
    auto* inUseColumn = new QVBoxLayout();
    inUseColumn->setSpacing(4);
    inUseTitle_ = text(QString(), Fonts::system(13, QFont::DemiBold), inUseRow_);
    colour(inUseTitle_, Theme::ink());
    inUseText_ = text(QString(), Fonts::system(12), inUseRow_);
    greys_.push_back({inUseText_, Shade::softGrey, nullptr, 0});
    inUseColumn->addWidget(inUseTitle_);
    inUseColumn->addWidget(inUseText_);
    inUseLayout->addLayout(inUseColumn, 1);
    panelColumn->addWidget(inUseRow_);

    checked_ = new QWidget(panel_);
    checked_->setObjectName("checked");
    QHBoxLayout* checkedLayout = row(checked_, 6);
    auto* checkedMark = new QLabel(checked_);
    // Gets its picture from recolour, which runs before the constructor ends; until then the label
    // is empty.
    greys_.push_back({checkedMark, Shade::softGrey, "checkmark", 12});
    checkedLayout->addWidget(checkedMark);
    checkedText_ = text(QString(), Fonts::system(12, QFont::Medium), checked_);
    greys_.push_back({checkedText_, Shade::softGrey, nullptr, 0});
    checkedLayout->addWidget(checkedText_, 1);
    panelColumn->addWidget(checked_);

    checkRow_ = new QWidget(panel_);
    checkRow_->setObjectName("checkRow");
    QHBoxLayout* checkLayout = row(checkRow_, 12);
    checkButton_ = new QPushButton(checkRow_);
    checkButton_->setFont(Fonts::system(12));
    connect(checkButton_, &QAbstractButton::clicked, this, [this] {
        if (const std::optional<CallApp> app = onboarding_.pickedCallApp()) {
            onboarding_.startCallCheck(*app, "tour");
        }
    });
    checkLayout->addWidget(checkButton_);
    QLabel* checkText = text(QStringLiteral("A test card shows whether your cues arrive whole."),
                             Fonts::system(12), checkRow_);
    greys_.push_back({checkText, Shade::mutedGrey, nullptr, 0});
    checkLayout->addWidget(checkText, 1);
    panelColumn->addWidget(checkRow_);

    // The counterpart of the in-use row: refresh shows this one until the camera is seen in the
    // app, and the other from then on.
    waitingRow_ = new QWidget(panel_);
    waitingRow_->setObjectName("waitingRow");
    QHBoxLayout* waitingLayout = row(waitingRow_, 8);
    waitingLayout->addWidget(new Spinner(waitingRow_));
    waitingText_ = text(QString(), Fonts::system(12), waitingRow_);
    greys_.push_back({waitingText_, Shade::softGrey, nullptr, 0});
    waitingLayout->addWidget(waitingText_, 1);
    panelColumn->addWidget(waitingRow_);

    mirrorRow_ = new QWidget(panel_);
    mirrorRow_->setObjectName("mirrorNote");
    QHBoxLayout* mirrorLayout = row(mirrorRow_, 8, Qt::AlignTop);
    auto* mirrorMark = new QLabel(mirrorRow_);
    greys_.push_back({mirrorMark, Shade::mutedGrey, "arrow.left.and.right", 12});
    mirrorLayout->addWidget(mirrorMark, 0, Qt::AlignTop);
    mirrorText_ = text(QString(), Fonts::system(12), mirrorRow_);
    greys_.push_back({mirrorText_, Shade::mutedGrey, nullptr, 0});
    mirrorLayout->addWidget(mirrorText_, 1);
    panelColumn->addWidget(mirrorRow_);
    column->addWidget(panel_);
    // Height the column is given beyond its rows stays below them.
    column->addStretch(1);

    // The foot.
    auto* foot = new QWidget();
    foot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* footColumn = new QVBoxLayout(foot);
    footColumn->setContentsMargins(0, 0, 0, 0);
    footColumn->setSpacing(8);
    hint_ = text(QString(), Fonts::system(12), foot);
    hint_->setObjectName("hint");
    greys_.push_back({hint_, Shade::softGrey, nullptr, 0});
    footColumn->addWidget(hint_);
    continue_ = new views::BrandButton(QStringLiteral("Continue"), foot);
    continue_->setObjectName("continue");
    views::setControlSize(continue_, views::ControlSize::large);
    continue_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(continue_, &QAbstractButton::clicked, this, [this] { onboarding_.finishCallApp(); });
    footColumn->addWidget(continue_);
    later_ = new LaterButton(QStringLiteral("I\u2019ll do this later"), foot);
    later_->setObjectName("later");
    // Does the same as Continue. Only the wording differs, and refresh shows one of the two at a
    // time.
    connect(later_, &QAbstractButton::clicked, this, [this] { onboarding_.finishCallApp(); });
    footColumn->addWidget(later_);
    QLabel* note =
        text(QStringLiteral("Your practice cues leave the camera here and stay in your library."),
             Fonts::system(12), foot);
    note->setObjectName("footNote");
    greys_.push_back({note, Shade::dimGrey, nullptr, 0});
    footColumn->addWidget(note);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    stepPanel_ = new views::StepPanel(content, {foot}, this);
    // An empty alignment lets the foot fill the cell the footer gives it; with a set one, Qt would
    // keep it at its preferred width, and the buttons would not span the panel.
    stepPanel_->footer()->layout()->setAlignment(foot, Qt::Alignment());
    page->addWidget(stepPanel_);

    // Gives the listed labels their first colours. built_ is still false, so this call does not go
    // on to refresh.
    recolour();
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this,
            [this] { recolour(); });

    // One generic lambda serves properties of different types, since refresh ignores the value
    // passed and reads all of them again. A property that refresh comes to depend on needs a
    // subscription here too.
    auto redraw = [this](const auto&) { refresh(); };
    watching_.push_back(onboarding_.pickedCallApp.subscribe(redraw));
    watching_.push_back(onboarding_.callAppTicked.subscribe(redraw));
    watching_.push_back(onboarding_.gettingStarted.subscribe(redraw));
    watching_.push_back(onboarding_.callCheck.subscribe(redraw));
    watching_.push_back(onboarding_.cameraPickedIn.subscribe(redraw));
    watching_.push_back(onboarding_.reopenedFor.subscribe(redraw));
    watching_.push_back(onboarding_.currentStage.subscribe(redraw));
    watching_.push_back(model_.activity.subscribe(redraw));
    // Set only now that every widget exists. Until then refresh returns at once, so a callback
    // during construction cannot reach a missing row.
    built_ = true;
    refresh();
}

CallAppStep::~CallAppStep() = default;

QColor CallAppStep::panelOutline() const {
    // The pointer is kept as a plain QWidget because Panel is local to these sources; the
    // constructor puts nothing else there, which is what makes the static cast valid.
    return static_cast<Panel*>(panel_)->outline;
}

double CallAppStep::panelOpacity() const {
    // The effect is there only while the entrance runs, so having none means the panel is fully
    // shown.
    const auto* effect = dynamic_cast<const Entrance*>(panel_->graphicsEffect());
    return effect ? effect->progress() : 1;
}

void CallAppStep::recolour() {
    const bool more = contrast();
    for (const Grey& grey : greys_) {
        const QColor c = Theme::shade(grey.shade, more);
        if (grey.symbol) {
            grey.label->setPixmap(
                views::Symbols::pixmap(grey.symbol, grey.size, c, devicePixelRatioF()));
        } else {
            colour(grey.label, c);
        }
    }
    // The panel's outline is not in the list but is worked out in refresh, which therefore has to
    // run after a change of contrast as well.
    if (built_) {
        refresh();
    }
}

void CallAppStep::rebuildSteps(CallApp app) {
    // takeAt hands over the layout item but does not delete its widget, so both are deleted here.
    // Without the first delete, the old steps would stay on the page as loose children.
    while (QLayoutItem* item = stepsColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int number = 1;
    for (const QString& words : steps(app)) {
        auto* step = new QWidget(steps_);
        QHBoxLayout* layout = row(step, 12, Qt::AlignTop);
        QLabel* digit =
            text(QString::number(number++), Fonts::monospaced(12, QFont::DemiBold), step, false);
        // The number keeps its own width, and the words take the rest through their stretch of 1,
        // so wrapped lines stay beside the number rather than under it.
        digit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        colour(digit, Theme::brand());
        // The number's baseline on the step's first line: 1 px for the larger type.
        digit->setContentsMargins(0, 1, 0, 0);
        layout->addWidget(digit, 0, Qt::AlignTop);
        QLabel* label = text(words, Fonts::system(13), step);
        colour(label, Theme::ink());
        layout->addWidget(label, 1);
        stepsColumn_->addWidget(step);
        // A layout shows new children only on the next turn; the page shows them now.
        step->show();
    }
}

// Brings the whole page in line with the model and may be called at any time. Without a tick the
// panel has the open row and the waiting row; with one it has the in-use row and either the passed
// check or the offer to run it.
void CallAppStep::refresh() {
    if (!built_) {
        return;
    }
    const std::optional<CallApp> app = onboarding_.pickedCallApp();
    const std::optional<std::string>& ticked = onboarding_.callAppTicked();
    for (CallAppTile* tile : tiles_) {
        // With no app picked the optional equals no tile's app, which clears every tile.
        tile->setPicked(app == tile->app());
    }

    // Read before setVisible changes it, as the entrances below depend on the state before this
    // call. Asking relative to the page gives the right answer even while the page itself is
    // hidden.
    const bool panelWas = panel_->isVisibleTo(this);
    panel_->setVisible(app.has_value());
    if (app) {
        // The steps are rebuilt only for another app; other refreshes, such as a tick, leave the
        // rows in place.
        if (app != shownApp_) {
            rebuildSteps(*app);
        }
        static_cast<Panel*>(panel_)->outline =
            ticked ? [] {
                QColor brand = Theme::brand();
                brand.setAlphaF(0.6f);
                return brand;
            }()
                   : Theme::shade(Shade::hairlineWhite);
        panel_->update();

        // The row and its button are hidden separately: an app without an open title loses the
        // button but keeps the sentence beside it until the tick.
        openRow_->setVisible(!ticked);
        const std::optional<std::string> openTitle = CallApps::openTitle(*app);
        openButton_->setVisible(openTitle.has_value());
        openButton_->setText(QString::fromStdString(openTitle.value_or("")));
        openText_->setText(QStringLiteral("These steps come along, beside ") + sentenceName(*app) +
                           ".");

        inUseRow_->setVisible(ticked.has_value());
        if (ticked) {
            inUseTitle_->setText(inUseTitle(*ticked));
            inUseText_->setText(
                onboarding_.callAppLeadsOn()
                    ? QStringLiteral("Your camera\u2019s set. Next: something for your next call.")
                    : QStringLiteral("That\u2019s it. Every call from now on."));
        }
        // The passed check is looked up in the progress kept by the model, so a check passed
        // earlier shows as soon as the app is ticked.
        const bool passed = onboarding_.gettingStarted().count(Step::check) > 0;
        checked_->setVisible(ticked && passed);
        checkedText_->setText(QStringLiteral("Checked: ") + shortName(*app) +
                              QStringLiteral(" shows your cues whole."));
        checkRow_->setVisible(ticked && !passed);
        const bool checking = onboarding_.callCheck().has_value();
        checkButton_->setText(checking ? QStringLiteral("Checking\u2026")
                                       : QStringLiteral("Check ") + shortName(*app));
        // Disabled while any check is running, so a second click cannot start another.
        checkButton_->setEnabled(!checking);
        waitingRow_->setVisible(!ticked);
        waitingText_->setText(QStringLiteral("This ticks once ") + sentenceName(*app) +
                              QStringLiteral(" uses Dorediz Camera."));
        mirrorText_->setText(mirrorNote(*app));
    }
    // The panel fades in as it comes; the ticked row as the camera is seen in use.
    if (settled_ && app && !panelWas) {
        appear(panel_, Entrance::Kind::fromTop, panelIn_);
    }
    // Only if the panel was already showing: when both come at once, the row arrives with the
    // panel and needs no movement of its own.
    if (settled_ && app && ticked && !shownTicked_ && panelWas) {
        appear(inUseRow_, Entrance::Kind::grow, inUseIn_);
    }
    // Remembered only after the comparisons above; any earlier, each change would look as if it
    // had been shown already.
    shownApp_ = app;
    shownTicked_ = ticked.has_value();
    settled_ = true;

    // A tick is not required to go on: the camera having been picked in an app is enough to swap
    // the way out for Continue.
    const bool pickedIn = ticked || onboarding_.cameraPickedIn();
    // All four must hold. The hint speaks of seeing oneself in dorediz next, which applies only
    // when the tour leads on and the camera is still active in a known app.
    hint_->setVisible(ticked && onboarding_.callAppLeadsOn() && model_.activity().active && app);
    if (app) {
        hint_->setText(footHint(*app));
    }
    continue_->setVisible(pickedIn);
    continue_->setText(onboarding_.reopenedFor() ? QStringLiteral("Finish")
                                                 : QStringLiteral("Continue"));
    later_->setVisible(!pickedIn);
}

}  // namespace dorediz::onboarding
