// Every shared piece in each of its states, at both contrast settings, saved as
// test-artifacts/shared-views.png for people to look at.
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Common/AgentDot.h"
#include "dorediz/Views/Common/Kicker.h"
#include "dorediz/Views/Common/ListenSwitch.h"
#include "dorediz/Views/Common/MarkGlyph.h"
#include "dorediz/Views/Common/ReadingLines.h"
#include "dorediz/Views/Common/SendGlyph.h"
#include "dorediz/Views/Common/SoftPulse.h"
#include "dorediz/Views/Common/StarterBar.h"
#include "dorediz/Views/Common/StarterPill.h"
#include "dorediz/Views/Common/StarterPreview.h"
#include "dorediz/Views/Common/StarterThumbnail.h"
#include "dorediz/Views/Common/StepCard.h"
#include "dorediz/Views/Common/StepPanel.h"
#include "dorediz/Views/Common/TileBadge.h"
#include "dorediz/Views/Common/WidgetIconButton.h"
#include "dorediz/Views/Common/WidgetStatusLine.h"
#include "dorediz/Views/Common/tests/SharedViewsTesting.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Screenshot.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::views {
namespace {

using namespace std::chrono_literals;
using Health = core::LiveCaptureHealth::Status;
using Status = ListenSwitch::Status;

constexpr qreal scale = 2;
constexpr int gap = 16;

// Pictures laid out in rows, each under a caption.
class Sheet {
  public:
    // back() needs a row to exist, which the initial value of rows_ provides.
    void add(const QString& caption, QImage image) { rows_.back().push_back({caption, std::move(image)}); }
    // The widget is rendered at once, so a caller can change it and add it again to show its next
    // state.
    void add(const QString& caption, QWidget& widget) { add(caption, Screenshot::render(widget, scale, Theme::window())); }
    void row() { rows_.emplace_back(); }

    // Goes over the rows twice, first to measure and then to paint. Both passes must advance x and
    // y by the same sums, or pictures would overlap or run off the sheet.
    QImage draw() const {
        const QFont font = Fonts::system(10);
        const int captionHeight = QFontMetrics(font).height() + 4;
        int width = 0;
        int height = gap;
        for (const auto& row : rows_) {
            int x = gap;
            int tallest = 0;
            for (const auto& [caption, image] : row) {
                // Sizes are taken in points: a picture 72 pixels wide at ratio 2 counts as 36.
                const QSizeF size = image.deviceIndependentSize();
                // A column is as wide as the wider of picture and caption. A 36-point picture
                // under a 50-point caption takes 50 + 16 = 66.
                x += std::max(static_cast<int>(size.width()), QFontMetrics(font).horizontalAdvance(caption)) + gap;
                tallest = std::max(tallest, static_cast<int>(size.height()));
            }
            width = std::max(width, x);
            height += captionHeight + tallest + gap;
        }
        // The image is allocated in pixels, twice the measured points. With the ratio set below,
        // the painter then works in points.
        QImage sheet(QSize(width, height) * scale, QImage::Format_ARGB32_Premultiplied);
        sheet.setDevicePixelRatio(scale);
        sheet.fill(Theme::window());
        QPainter p(&sheet);
        p.setFont(font);
        int y = gap;
        for (const auto& row : rows_) {
            int x = gap;
            int tallest = 0;
            for (const auto& [caption, image] : row) {
                const QSizeF size = image.deviceIndependentSize();
                // The contrast argument is fixed, so the captions have the same grey on both
                // sheets.
                p.setPen(Theme::shade(Theme::Shade::dimGrey, false));
                // drawText() takes the baseline, here 6 points above the picture.
                p.drawText(QPointF(x, y + captionHeight - 6), caption);
                p.drawImage(QPointF(x, y + captionHeight), image);
                x += std::max(static_cast<int>(size.width()), QFontMetrics(font).horizontalAdvance(caption)) + gap;
                tallest = std::max(tallest, static_cast<int>(size.height()));
            }
            y += captionHeight + tallest + gap;
        }
        return sheet;
    }

  private:
    // The inner braces make one empty row, so add() works before the first call to row().
    std::vector<std::vector<std::pair<QString, QImage>>> rows_{{}};
};

// Gives a plain label the theme's ink and font, and returns it so that it can be built inside an
// argument list.
QLabel* inked(QLabel* label) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Theme::ink());
    label->setPalette(p);
    label->setFont(Fonts::system(12));
    return label;
}

class SharedViewsGallery : public testing::ModelHarness {
  protected:
    // Starts from a default state and sets only the active flag, so nothing carries over from the
    // state before.
    void setActive(bool active) {
        core::ActivityState state;
        state.active = active;
        model->activity.set(state);
    }

    // Draws each piece under the contrast setting in force when it is called. It sets the model
    // and session states as it goes and ends with no call and an inactive camera, so a second run
    // begins where the first did apart from contrast.
    QImage column() {
        Sheet sheet;
        // The mark in the widget and the menu-bar images, on a light panel.
        for (bool lit : {false, true}) {
            MarkGlyph mark(36, lit);
            sheet.add(lit ? "mark lit" : "mark unlit", mark);
        }
        MarkGlyph badged(36, true, false, true);
        sheet.add("mark with badge", badged);
        for (bool badge : {false, true}) {
            for (bool lit : {false, true}) {
                // The menu-bar images are black on transparent, so each is laid on an opaque light
                // panel of the same pixel size.
                QImage panel(MarkGlyph::menuBarImage(lit, badge).size(), QImage::Format_ARGB32_Premultiplied);
                panel.setDevicePixelRatio(MarkGlyph::menuBarScale);
                panel.fill(QColor(235, 235, 235));
                // The temporary painter ends with this statement, before the panel is copied into
                // the sheet.
                QPainter(&panel).drawImage(QPointF(0, 0), MarkGlyph::menuBarImage(lit, badge));
                sheet.add(QString("menu bar%1%2").arg(lit ? " lit" : "").arg(badge ? " badge" : ""), panel);
            }
        }

        sheet.row();
        WidgetStatusLine status(*model, 16);
        // The start is put 75 minutes and 3 seconds back on the harness clock, so the drawn time
        // shows a call of over an hour.
        model->callStartedAt.set(clock.now() - (75min + 3s));
        setActive(true);
        // Walks down the order of precedence: the warning hides a running call, clearing it shows
        // the call clock, dropping the call leaves the camera text, and an inactive camera gives
        // "Ready".
        status.setAttentionLabel("Camera needs a restart");
        sheet.add("attention", status);
        status.setAttentionLabel(std::nullopt);
        sheet.add("call clock", status);
        model->callStartedAt.set(std::nullopt);
        sheet.add("camera in use", status);
        setActive(false);
        sheet.add("ready", status);
        for (bool can : {false, true}) {
            SendGlyph glyph;
            glyph.setCanSend(can);
            sheet.add(can ? "send" : "nothing to send", glyph);
        }
        // These buttons have no parent, so the pointers own them. They also have no action, as
        // they are only drawn.
        std::unique_ptr<WidgetIconButton> open(iconButton("arrow.up.left.and.arrow.down.right", "Open the full app", {}));
        std::unique_ptr<WidgetIconButton> collapse(iconButton("chevron.down", "Collapse", {}));
        sheet.add("open", *open);
        sheet.add("collapse", *collapse);

        sheet.row();
        const std::pair<const char*, Status> statuses[] = {
            {"listening", Status::listening(Health::healthy)},
            {"reconnecting", Status::listening(Health::reconnecting)},
            {"mic only", Status::listening(Health::degraded)},
            {"starting", Status::starting()},
            {"failed", Status::failed("No audio.")},
            {"idle", Status::idle()},
        };
        ListenSwitch listen(*model, *listening);
        for (const auto& [name, s] : statuses) {
            listening->status.set(s);
            sheet.add(name, listen);
        }
        for (auto [name, mode] : {std::pair{"dot idle", AgentDot::Mode::idle},
                                  std::pair{"listening", AgentDot::Mode::listening},
                                  std::pair{"thinking", AgentDot::Mode::thinking},
                                  std::pair{"pending", AgentDot::Mode::pending}}) {
            AgentDot dot(mode);
            // Lets the dot count as shown, which starts its animation, without a window appearing
            // on the screen.
            dot.setAttribute(Qt::WA_DontShowOnScreen);
            dot.show();
            // The idle and listening dots have no animation to move.
            if (dot.animation()) {
                // Fixed times make the picture independent of how long the test runs: 1600 ms is
                // the thinking dot's dimmest point, and 700 ms is about a third of the way through
                // the pending ring's loop.
                dot.animation()->setCurrentTime(mode == AgentDot::Mode::thinking ? 1600 : 700);
            }
            sheet.add(name, dot);
        }

        sheet.row();
        Kicker kicker("Step two");
        sheet.add("kicker", kicker);
        for (auto [name, done, locked] : {std::tuple{"card", false, false}, std::tuple{"done", true, false},
                                          std::tuple{"locked", false, true}}) {
            // A new host for each card; the layout makes the card its child, so the card goes when
            // the host does.
            QWidget host;
            auto* layout = new QVBoxLayout(&host);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new StepCard(2, "Choose a look", "It sets the colours of your cues.", done, locked,
                                           new StarterPill("Show my agenda", false, {})));
            Screenshot::fit(host, 260);
            sheet.add(name, host);
        }
        QWidget pills;
        auto* pillRow = new QHBoxLayout(&pills);
        pillRow->setContentsMargins(10, 10, 10, 10);
        auto* ringed = new StarterPill("Show my agenda", true, {}, &pills);
        pillRow->addWidget(ringed);
        pillRow->addWidget(new StarterPill("Ask for questions", false, {}, &pills));
        pills.setAttribute(Qt::WA_DontShowOnScreen);
        pills.show();
        // The pulse is moved to a fixed time only if it is running, so the sheet can still be
        // drawn when it isn't.
        if (ringed->pulse()->running()) {
            ringed->pulse()->animation()->setCurrentTime(600);
        }
        sheet.add("starter pills (ringed, pulsing; plain)", pills);

        sheet.row();
        TileBadge plainBadge("Live");
        TileBadge markedBadge("On camera", "video.fill");
        sheet.add("badge", plainBadge);
        sheet.add("badge with symbol", markedBadge);
        ReadingLines reading({"Reading the deck", "Finding the numbers", "Writing the cue"}, "Finding the numbers");
        sheet.add("reading lines", reading);
        // The blank lines make the text tall, to give the panel something to scroll.
        auto* content = inked(new QLabel("The step's content scrolls above the footer.\n\n\n\n\n\n\n\nMore below."));
        StepPanel panel(content, {new StarterPill("Next", true, {}), inked(new QLabel("Skip this step"))});
        panel.resize(300, 220);
        sheet.add("step panel", panel);

        sheet.row();
        QWidget barHost;
        StarterBar::Hovered hovered(std::optional<std::string>("questions"));
        auto* bar = new StarterBar(nullptr, hovered, {}, clock, &barHost);
        bar->resize(360, 24);
        barHost.resize(360, 24);
        sheet.add("starter strip (fading, one hovered)", barHost);
        StarterPreview preview(agent::Starters::all().front(), "glass");
        QWidget previewHost;
        auto* previewLayout = new QVBoxLayout(&previewHost);
        previewLayout->setContentsMargins(16, 8, 16, 24);
        previewLayout->addWidget(&preview);
        sheet.add("preview", previewHost);
        // Adding the preview to the layout made it a child of the host. It lives on the stack and
        // the host is destroyed first, which would delete it, so it is taken out of the layout and
        // detached here.
        previewLayout->removeWidget(&preview);
        preview.setParent(nullptr);
        // 180 × 101.25 is a 16:9 frame.
        StarterThumbnail bare("agenda", "look-without-pictures", 180, 101.25);
        sheet.add("thumbnail without picture", bare);
        StarterThumbnail numbers("numbers", "cream", 180, 101.25);
        sheet.add("thumbnail, cream", numbers);
        return sheet.draw();
    }
};

TEST_F(SharedViewsGallery, EveryPieceIsDrawnInEachStateAtBothContrastsAndSaved) {
    const QImage normal = column();
    // The setting is shared by the process, so it is switched back as soon as the second column is
    // drawn.
    Accessibility::shared().setIncreaseContrast(true);
    const QImage contrast = column();
    Accessibility::shared().setIncreaseContrast(false);
    // width() and height() are pixels here, as the image size must be. The offset of the second
    // picture below is in points, so a first picture 1400 pixels high puts the second at 700.
    QImage sheet(QSize(std::max(normal.width(), contrast.width()), normal.height() + contrast.height()),
                 QImage::Format_ARGB32_Premultiplied);
    sheet.setDevicePixelRatio(scale);
    sheet.fill(Theme::window());
    {
        // The block ends the painter before the image is saved.
        QPainter p(&sheet);
        p.drawImage(QPointF(0, 0), normal);
        p.drawImage(QPointF(0, normal.deviceIndependentSize().height()), contrast);
    }
    const QString path = Screenshot::save(sheet, DOREDIZ_TEST_BINARY_DIR, "shared-views");
    ASSERT_FALSE(path.isEmpty());
    // In pixels, so this asks for more than 300 points of content.
    EXPECT_GT(sheet.width(), 600);
}

}  // namespace
}  // namespace dorediz::views
