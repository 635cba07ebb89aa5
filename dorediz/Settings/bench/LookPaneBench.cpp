// The look pane's two paints that follow the user, offscreen with the app's fonts on the main
// thread: a keystroke into style notes of 300 lines until the editor is painted again (goal:
// 8 ms), and the look grid's first paint with the five branded previews already cached
// (goal: 20 ms). The previews come from a stand-in renderer: only the paint is timed.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>

#include <memory>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Settings/LookPicker.h"
#include "dorediz/Settings/StyleEditor.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

using dorediz::session::AgentSession;
using dorediz::session::SlideThumbnails;

// GLib picks its settings backend once, at first use, so the variable is set before the
// application is asked for. The memory backend leaves the user's own desktop settings unread and
// unwritten.
QApplication& app() {
    qputenv("GSETTINGS_BACKEND", "memory");
    return dorediz::views::benchApplication();
}

// Answers every look at once with a card-sized picture.
struct InstantRenderer final : dorediz::session::ThumbnailRenderer {
    // Its coroutines suspend on nothing of their own, so a result is ready as soon as one runs.
    // Slide and cue pictures answer empty; only looks get an image.
    dorediz::platform::Task<std::optional<QImage>> picture(dorediz::agent::Workspace, std::vector<std::string>,
                                                           int) override {
        co_return std::nullopt;
    }
    dorediz::platform::Task<std::optional<QImage>> cuePicture(dorediz::agent::Workspace, std::string, int) override {
        co_return std::nullopt;
    }
    dorediz::platform::Task<std::optional<QImage>> lookPicture(std::string, std::string, int width) override {
        // Integer division gives the height: a width of 300 makes a picture of 300 × 100.
        QImage image(width, width / 3, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(40, 120, 200, 220));
        co_return image;
    }
};

// The session keeps a pointer to clock_ and works in folder_, so both are declared before it and
// outlive it.
class Fixture {
  public:
    Fixture() {
        app();
        const auto root = folder_.path();
        std::filesystem::create_directories(root / "page");
        AgentSession::Environment env;
        env.clock = &clock_;
        env.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
        env.signInOrigin = QUrl("http://127.0.0.1:9");
        env.log = [](const std::string&) {};
        session_ = std::make_unique<AgentSession>(
            root / "page", root / "workspace",
            [](dorediz::platform::CancelToken) -> dorediz::platform::Task<std::string> { co_return std::string("t"); },
            env);
        session_->start();
    }
    // The thumbnails were made from the session's workspace, so they go first. The resets are
    // written out so that the event loop can settle after both are gone but while the clock and
    // the folder still exist.
    ~Fixture() {
        thumbnails_.reset();
        session_.reset();
        dorediz::platform::testing::settle();
    }
    AgentSession& session() { return *session_; }
    const std::filesystem::path& root() const { return folder_.path(); }

    // A picture cache holding the five branded looks.
    SlideThumbnails& cachedLooks() {
        // The same text goes to the theme file and to each lookImage call below, so the cached
        // pictures belong to the theme the session has just read.
        const std::string theme = ":root { --brand-accent: #ff3366; }";
        dorediz::agent::Workspace::writeDocument(root() / "workspace" / "theme.css", theme);
        session_->refresh();
        thumbnails_ = std::make_unique<SlideThumbnails>(
            session_->workspace(), std::string(), SlideThumbnails::PresetCSS{},
            [](const std::string&, const SlideThumbnails::PresetCSS&) { return std::make_shared<InstantRenderer>(); });
        // The return value is dropped because the call is made for its request; the pictures are
        // then waited for in images().
        for (const auto& [base, title] : dorediz::agent::Workspace::styleBaseChoices) {
            (void)thumbnails_->lookImage(std::string(base), theme, dorediz::settings::LookPicker::previewWidth);
        }
        // The wait is for exactly five, one for each base choice, so this number has to change
        // together with the list of choices.
        dorediz::platform::testing::spinUntil([&] { return thumbnails_->images().size() == 5; });
        return *thumbnails_;
    }

  private:
    dorediz::platform::testing::TestFolder folder_;
    dorediz::platform::ManualClock clock_;
    std::unique_ptr<AgentSession> session_;
    std::unique_ptr<SlideThumbnails> thumbnails_;
};

void BM_StyleKeystrokeToPaint(benchmark::State& state) {
    Fixture fixture;
    std::string notes = "base: glass\n";
    // Starts at 1 because the "base" line is already there: 1 + 299 = 300 lines.
    for (int i = 1; i < 300; ++i) {
        notes += "Line " + std::to_string(i) + ": titles in the brand face, short words, warm tone.\n";
    }
    dorediz::agent::Workspace::writeDocument(fixture.root() / "workspace" / "style.md", notes);
    // The notes are on disk before this refresh, and the editor is made after it, so it opens on
    // the long text.
    fixture.session().refresh();
    dorediz::settings::StyleEditor editor(fixture.session());
    editor.resize(680, editor.sizeHint().height());
    editor.show();
    editor.editor()->setFocus();
    editor.editor()->moveCursor(QTextCursor::End);
    QApplication::processEvents();
    // Twice the pixels with a device pixel ratio of 2: the editor still paints in its own units,
    // 680 wide, onto 1360 pixels.
    QImage frame(editor.size() * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    for (auto _ : state) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        // sendEvent returns only when the key has been handled, so the render below already sees
        // the new letter. The session's clock is never advanced here, so the editor's delayed save
        // does not come due inside the timing.
        QApplication::sendEvent(editor.editor(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");
        QApplication::sendEvent(editor.editor(), &release);
        QPainter painter(&frame);
        editor.render(&painter);
    }
}
BENCHMARK(BM_StyleKeystrokeToPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookGridFirstPaintWithCachedPreviews(benchmark::State& state) {
    Fixture fixture;
    SlideThumbnails& looks = fixture.cachedLooks();
    QImage frame(QSize(712, 300) * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    for (auto _ : state) {
        // A new picker on every pass keeps this a first paint; the cache is shared by all passes.
        // Building the picker and working out its height are part of the measured time.
        auto picker = std::make_unique<dorediz::settings::LookPicker>(fixture.session(), looks);
        picker->resize(712, picker->heightForWidth(712));
        QPainter painter(&frame);
        picker->render(&painter);
        // Ended by hand so that the painting is finished before the timer pauses.
        painter.end();
        state.PauseTiming();
        picker.reset();
        // No event loop runs between passes, so objects left to deleteLater are deleted here,
        // outside the timing, rather than piling up.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LookGridFirstPaintWithCachedPreviews)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
