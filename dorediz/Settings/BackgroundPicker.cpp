/*
 * Arranges the live view and the settings rows, and keeps the rows in step with the model's
 * background. Config changes and setError() both end in refresh(), which compares a key of what
 * the rows depend on, then either rebuilds them or just moves the slider. The style and strength
 * controls write to the model and let the subscription bring the change back; the picture button
 * reports its outcome through setError(). resizeEvent() switches between the two layouts through
 * arrange().
 */
#include "dorediz/Settings/BackgroundPicker.h"

#include <QBoxLayout>
#include <QGraphicsBlurEffect>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>

#include <algorithm>

#include "dorediz/Camera/BackgroundPicture.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Settings/BackgroundLiveView.h"
#include "dorediz/Settings/BackgroundModePicker.h"
#include "dorediz/Settings/SegmentedPicker.h"
#include "dorediz/Settings/SettingsButton.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsNote.h"
#include "dorediz/Settings/SettingsRow.h"
#include "dorediz/Upkeep/PreviewEngine.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Symbols.h"

namespace dorediz::settings {
namespace {

using core::BackgroundMode;
using core::BackgroundSetting;
using core::BlurStyle;

// The switch names each style without a default; the empty text after it is for a value outside
// the enumerators.
QString styleDetail(BlurStyle style) {
    switch (style) {
        case BlurStyle::soft: return "An even blur.";
        case BlurStyle::lens: return "Like a lens: lights become soft discs.";
        case BlurStyle::frosted: return "Brighter, as through frosted glass.";
    }
    return {};
}

double clamped(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// Carries the mode, picture and style over unchanged, so a strength step cannot alter them. A
// strength of 1.2 is stored as 1.0.
BackgroundSetting withStrength(const BackgroundSetting& s, double strength) {
    return BackgroundSetting(s.mode(), s.image(), s.blur(), clamped(strength));
}

// The chosen picture stretched into 64 × 36, clipped rounded 5 and outlined.
class PictureThumbnail final : public QWidget {
  public:
    PictureThumbnail(QImage image, bool increaseContrast) : image_(std::move(image)), contrast_(increaseContrast) {
        setFixedSize(64, 36);
        setObjectName("pictureThumbnail");
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // The half pixel inset puts the path's centre line at 0.5 to 63.5 across the 64 wide box,
        // so the 1 wide outline lies wholly inside the widget.
        const QPainterPath shape = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5);
        painter.setClipPath(shape);
        painter.drawImage(QRectF(rect()), image_);
        // The clip ends before the outline is drawn; with it on, the outer half of the pen's width
        // would be cut away.
        painter.setClipping(false);
        QColor outline(255, 255, 255);
        outline.setAlphaF(contrast_ ? 0.4f : 0.14f);
        painter.setPen(QPen(outline, 1));
        painter.drawPath(shape);
    }

  private:
    QImage image_;
    bool contrast_;
};

QImage thumbnailImage(const std::filesystem::path& path) {
    QImageReader reader(QString::fromStdString(path.string()));
    // Applies the orientation stored in the file, so a photo taken sideways shows upright.
    reader.setAutoTransform(true);
    // Pictures are 1920 × 1080: a small decode is all the 64 × 36 box needs.
    if (const QSize size = reader.size(); size.isValid() && size.width() > 256) {
        // Must be set before read(). 1920 × 1080 becomes 256 × 144, four times the box's width,
        // which leaves detail for high density screens. An image whose size the reader can't tell,
        // or one at most 256 wide, is decoded in full.
        reader.setScaledSize(size.scaled(256, 256, Qt::KeepAspectRatio));
    }
    // A failed read gives a null image, which rebuildRows() checks for before it makes a
    // thumbnail.
    return reader.read();
}

}  // namespace

BackgroundPicker::BackgroundPicker(model::AppModel& model, views::FilePicker* files, QWidget* parent)
    : QWidget(parent), model_(model), files_(files), increaseContrast_(SettingsColors::increaseContrast()) {
    setObjectName("backgroundPicker");
    box_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    box_->setContentsMargins(0, 0, 0, 0);
    // The cast gives null when the model's preview is of another type, and the live view then
    // draws no picture.
    live_ = new BackgroundLiveView(model_, dynamic_cast<upkeep::PreviewEngine*>(&model_.preview()));
    rowsHolder_ = new QWidget;
    rowsColumn_ = new QVBoxLayout(rowsHolder_);
    rowsColumn_->setContentsMargins(0, 0, 0, 0);
    rowsColumn_->setSpacing(12);
    mode_ = new BackgroundModePicker(model_, [this](const std::optional<QString>& error) { setError(error); }, true,
                                     files_);
    modeRow_ = new SettingsRow("Background", QString("On your camera in every call app."), mode_);
    rowsColumn_->addWidget(modeRow_);
    box_->addWidget(live_);
    box_->addWidget(rowsHolder_);
    // Needed here because resizeEvent() calls arrange() only when wide_ flips: a widget that
    // starts out narrow would otherwise never get its stacked layout.
    arrange();
    subscriptions_.push_back(model_.config.subscribe([this](const auto&) { refresh(); }));
    refresh();
}

BackgroundPicker::~BackgroundPicker() = default;

void BackgroundPicker::setError(const std::optional<QString>& error) {
    error_ = error;
    refresh();
}

std::vector<SettingsRow*> BackgroundPicker::rows() const {
    std::vector<SettingsRow*> out{modeRow_};
    if (varying_) {
        // Direct children only, in the order they were made, which is also their order from the
        // top. The mode's row lives outside varying_ and is put in front by hand.
        for (SettingsRow* row : varying_->findChildren<SettingsRow*>(QString(), Qt::FindDirectChildrenOnly)) {
            out.push_back(row);
        }
    }
    return out;
}

// All that decides which rows exist and what they say. The strength is left out on purpose: each
// drag step changes the config, and a key with the strength in it would rebuild the rows and take
// the slider away from under the pointer. The file's presence is in it because a picture can
// vanish while its name in the config stays the same.
BackgroundPicker::RowsKey BackgroundPicker::rowsKey() const {
    const BackgroundSetting& s = model_.config().background;
    const bool pictureThere =
        camera::BackgroundPicture::url(s.image(), model_.backgroundPictureFolder()).has_value();
    return {s.mode(), s.blur(), s.image(), pictureThere, error_};
}

void BackgroundPicker::refresh() {
    // shownKey_ is empty until the first build, and an empty optional differs from any key, so the
    // constructor's refresh() always builds the rows.
    if (shownKey_ != rowsKey()) {
        rebuildRows();
        return;
    }
    // Only the strength moved: the slider follows, never under the pointer's drag.
    if (strength_ && !strength_->isSliderDown()) {
        // Without the blocker setValue() would report back through valueChanged and write the
        // rounded value to the model: a strength of 0.3337 shows as step 334 and would come back
        // as 0.334.
        const QSignalBlocker quiet(strength_);
        strength_->setValue(static_cast<int>(std::lround(model_.config().background.strength() * sliderSteps)));
    }
}

void BackgroundPicker::rebuildRows() {
    shownKey_ = rowsKey();
    if (varying_) {
        varying_->hide();
        // Deleted later, not here: a pick in the style row changes the config and can lead to this
        // rebuild while that row's signal is still being handled. Hiding it at once keeps the old
        // rows out of the layout until then.
        varying_->deleteLater();
    }
    // The old controls are on their way out, so the accessors must not hand them on. Those whose
    // row is not made again below stay null.
    style_ = nullptr;
    strength_ = nullptr;
    pictureButton_ = nullptr;
    thumbnail_ = nullptr;
    note_ = nullptr;
    varying_ = new QWidget;
    auto* column = new QVBoxLayout(varying_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    const BackgroundSetting& s = model_.config().background;
    const QColor muted = SettingsColors::muted(increaseContrast_);

    if (s.mode() == BackgroundMode::blur) {
        style_ = new SegmentedPicker({"Soft", "Lens", "Frosted"}, "Style");
        // The index doubles as the segment's number, so the three labels must keep the order of
        // core::allBlurStyles.
        for (std::size_t i = 0; i < core::allBlurStyles.size(); ++i) {
            if (core::allBlurStyles[i] == s.blur()) {
                style_->setSelected(static_cast<int>(i));
            }
        }
        connect(style_, &SegmentedPicker::picked, this, [this](int index) {
            // Read at the pick, not taken from the build: the strength may have moved since
            // without a rebuild, and an older copy would undo that.
            const BackgroundSetting& now = model_.config().background;
            model_.applyBackground(BackgroundSetting(now.mode(), now.image(),
                                                     core::allBlurStyles.at(static_cast<std::size_t>(index)),
                                                     now.strength()),
                                   true, true);
        });
        column->addWidget(new SettingsRow("Style", styleDetail(s.blur()), style_, varying_));

        auto* strength = new QWidget;
        auto* line = new QHBoxLayout(strength);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* weak = new QLabel;
        weak->setPixmap(views::Symbols::pixmap("circle.dotted", 12, muted, devicePixelRatioF()));
        strength_ = new QSlider(Qt::Horizontal);
        strength_->setAccessibleName("Strength");
        strength_->setRange(0, sliderSteps);
        strength_->setFixedWidth(160);
        // Set before valueChanged is connected, so filling in the first value writes nothing to
        // the model. 0.35 becomes step 350.
        strength_->setValue(static_cast<int>(std::lround(s.strength() * sliderSteps)));
        connect(strength_, &QSlider::valueChanged, this, [this](int value) {
            // The cast matters: whole number division would give 0 for every step below 1000.
            strengthMoved(static_cast<double>(value) / sliderSteps);
            // During a drag the end is reported by sliderReleased instead, so the steps between
            // pass false for both flags.
            if (!strength_->isSliderDown()) {
                strengthReleased();  // a keyboard step ends where it lands
            }
        });
        connect(strength_, &QSlider::sliderReleased, this, [this] { strengthReleased(); });
        auto* strong = new QLabel;
        QPixmap filled = views::Symbols::pixmap("circle.fill", 12, muted, devicePixelRatioF());
        strong->setPixmap(filled);
        auto* blur = new QGraphicsBlurEffect(strong);
        blur->setBlurRadius(1.5);
        strong->setGraphicsEffect(blur);
        line->addWidget(weak);
        line->addWidget(strength_);
        line->addWidget(strong);
        column->addWidget(new SettingsRow("Strength", std::nullopt, strength, varying_));
    }

    if (s.mode() == BackgroundMode::image) {
        auto* picture = new QWidget;
        auto* line = new QHBoxLayout(picture);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        // Goes by the name in the setting, not by the file, so it still says "Change" when the
        // named picture has gone from disk.
        pictureButton_ = settingsButton(s.image() ? "Change Picture\u2026" : "Choose Picture\u2026");
        connect(pictureButton_, &QPushButton::clicked, this, [this] {
            views::FilePicker& files = files_ ? *files_ : BackgroundModePicker::dialogFiles();
            // Runs on every outcome: a cancel or a good import passes none and so clears an
            // earlier error.
            setError(BackgroundModePicker::choosePicture(model_, files, window()));
        });
        line->addWidget(pictureButton_);
        // Read afresh each time the rows are made: the file may have changed or gone.
        if (const auto url = camera::BackgroundPicture::url(s.image(), model_.backgroundPictureFolder())) {
            // A file that is there but can't be decoded leaves just the button.
            if (QImage image = thumbnailImage(*url); !image.isNull()) {
                thumbnail_ = new PictureThumbnail(std::move(image), increaseContrast_);
                line->addWidget(thumbnail_);
            }
        }
        column->addWidget(new SettingsRow("Picture", QString("One at a time, behind you."), picture, varying_));
    }

    // Outside the mode branches, so a failed import is told even while the mode is still none or
    // blur.
    if (error_) {
        note_ = new SettingsNote(*error_, muted, varying_);
        column->addWidget(note_);
    }
    // With no background and no error the column is empty; hidden, it adds no spacing under the
    // mode's row.
    varying_->setVisible(column->count() > 0);
    rowsColumn_->addWidget(varying_);
}

void BackgroundPicker::strengthMoved(double strength) {
    model_.applyBackground(withStrength(model_.config().background, strength), false, false);
}

// Takes the strength from the model rather than the slider, so the last strengthMoved() must have
// come first.
void BackgroundPicker::strengthReleased() {
    const BackgroundSetting& now = model_.config().background;
    model_.applyBackground(withStrength(now, now.strength()), true, true);
}

// Each branch has to undo what the other set, as the same widgets are reused. At 940 the live view
// is left 940 - 440 - 24 = 476, close to the 480 it may have when stacked.
void BackgroundPicker::arrange() {
    if (wide_) {
        box_->setDirection(QBoxLayout::LeftToRight);
        box_->setSpacing(24);
        box_->setAlignment(live_, Qt::AlignTop);
        box_->setAlignment(rowsHolder_, Qt::AlignTop);
        live_->setMaximumWidth(QWIDGETSIZE_MAX);
        rowsHolder_->setFixedWidth(rowsWidth);
    } else {
        box_->setDirection(QBoxLayout::TopToBottom);
        box_->setSpacing(12);
        live_->setMaximumWidth(stackedLiveWidth);
        box_->setAlignment(live_, Qt::AlignHCenter);
        box_->setAlignment(rowsHolder_, {});
        // setFixedWidth() pinned both the minimum and the maximum, so both are released here.
        rowsHolder_->setMinimumWidth(0);
        rowsHolder_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void BackgroundPicker::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (const bool wide = wideAt(width()); wide != wide_) {
        wide_ = wide;
        arrange();
    }
}

}  // namespace dorediz::settings
