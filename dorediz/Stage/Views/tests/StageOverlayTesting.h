#pragma once

// A stage view of 960 × 540 (half the canvas) with the selection overlay over a real selection,
// session and workspace; cards are added before `openStage`.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include "dorediz/Stage/tests/StageTesting.h"
#include "dorediz/Stage/Views/StageSelectionOverlay.h"
#include "dorediz/Stage/Views/StageToolbar.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Screenshot.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::stage::testing {

class OverlayTest : public session::testing::StageTest {
  protected:
    void TearDown() override {
        overlay.reset();
        host.reset();
    }
    void openStage(QSize size = QSize(960, 540)) {
        views::Accessibility::shared().setReduceMotion(false);
        views::Accessibility::shared().setIncreaseContrast(false);
        // Quick edits the tests start finish at once with a plain answer.
        server.play({tools::ScriptedAnswer::responsesText("Done."), tools::ScriptedAnswer::responsesText("Done."),
                     tools::ScriptedAnswer::responsesText("Done.")});
        turnURL = QUrl(QString::fromStdString(server.url("/v1/agent/turn")));
        open();
        host = std::make_unique<QWidget>();
        host->resize(size);
        overlay = std::make_unique<StageSelectionOverlay>(*stage, *agent, host.get());
        host->show();
        platform::testing::settle();
    }
    // The card's rectangle on the half-size stage view.
    static QRectF view(const agent::CueScale::Box& b) { return {b.x / 2, b.y / 2, b.width / 2, b.height / 2}; }
    QRectF viewOf(const std::string& id) const { return view(*stage->shownBox(id)); }
    void working(std::set<std::string> ids) { session->published.quickEdits.set(std::move(ids)); }
    static bool shown(const QWidget* w) { return w->isVisible(); }
    // A mouse event with an explicit global point, so a widget that moves under the pointer
    // sees the pointer's real travel.
    static void mouse(QWidget* target, QEvent::Type type, QPointF global, Qt::MouseButtons held) {
        const QPointF local = target->mapFromGlobal(global);
        QMouseEvent event(type, local, local, global,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
    QImage shot(const char* name) {
        const QImage image = views::Screenshot::render(*host, 1, QColor(38, 40, 46));
        EXPECT_FALSE(views::Screenshot::save(image, DOREDIZ_TEST_BINARY_DIR, name).isEmpty());
        return image;
    }

    tools::ScriptedModelServer server;
    std::unique_ptr<QWidget> host;
    std::unique_ptr<StageSelectionOverlay> overlay;
};

}  // namespace dorediz::stage::testing
