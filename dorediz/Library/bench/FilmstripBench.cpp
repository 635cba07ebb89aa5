// Figures for the filmstrip of a 150-slide deck (the limit) over a started session on a real
// workspace, drawn offscreen: building it with every picture still pending and with every
// picture cached, one frame of scrolling it end to end, and one accepted drop from the drop
// to the redrawn strip (notes commit, move, the session's write and republish, the redraw),
// and the frames painted a second while horizontal wheel steps scroll it for two seconds,
// beside the same strip repainted without moving.
// Goals: a build at most 120 ms, a scroll frame at most 16 ms, a drop to redraw at most 50 ms,
// at least 60 frames a second while the wheel scrolls it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QLayout>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <filesystem>
#include <map>
#include <memory>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Library/Filmstrip.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "dorediz/Views/bench/WheelScroll.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"

namespace {

namespace fs = std::filesystem;
using dorediz::library::Filmstrip;
using dorediz::session::AgentSession;
using dorediz::session::SlideThumbnails;

constexpr int slideCount = 150;

class Deck150 {
  public:
    Deck150() {
        dorediz::views::benchApplication();
        const fs::path root = folder_.path();
        fs::create_directories(root / "page");
        const dorediz::agent::Workspace w(root / "workspace", clock_);
        w.prepare();
        dorediz::agent::Deck deck;
        deck.id = "big";
        deck.name = "All hands";
        for (int i = 0; i < slideCount; ++i) {
            const std::string id = "card-" + std::to_string(i);
            w.writeCue(dorediz::agent::CueRecord(id, "Point " + std::to_string(i), "", 64, 144, false, std::nullopt,
                                                 std::nullopt, {}, {}),
                       "<div class=\"card\"><h1>" + id + "</h1></div>", std::nullopt);
            dorediz::agent::Deck::Slide slide;
            slide.cues.push_back({id, {}});
            slide.hidden = i >= slideCount - 20;
            deck.slides.push_back(slide);
        }
        w.writeDeck(deck);
        AgentSession::Environment env;
        env.clock = &clock_;
        env.agentResources = root / "agent";
        env.agentTurnURL = QUrl("http://127.0.0.1:9/v1/agent/turn");
        env.signInOrigin = QUrl("http://127.0.0.1:9");
        env.log = [](const std::string&) {};
        session_ = std::make_unique<AgentSession>(root / "page", root / "workspace", nullptr, std::move(env));
        session_->start();
        session_->openDeckID.set(std::string("big"));
        session_->goToSlide(3, AgentSession::Via::click);
    }
    AgentSession& session() { return *session_; }
    // Every slide's picture as the cache publishes a finished render.
    void cacheEveryPicture() {
        const dorediz::agent::Deck deck = *session_->openDeck();
        const int width = dorediz::library::Filmstrip::pictureWidthAt(1);
        QImage picture(width, width * 9 / 16, QImage::Format_RGB32);
        picture.fill(QColor(40, 40, 48));
        std::map<std::string, QImage> images;
        for (int i = 0; i < slideCount; ++i) {
            const std::vector<std::string> ids = SlideThumbnails::ids(deck, i);
            images[SlideThumbnails::key(ids, session_->published.cues(), session_->lookKey(), width)] = picture;
        }
        session_->thumbnails().images.set(std::move(images));
    }

  private:
    dorediz::platform::testing::TestFolder folder_;
    dorediz::platform::ManualClock clock_;
    std::unique_ptr<AgentSession> session_;
};

Deck150& fixture() {
    static Deck150* made = new Deck150;
    return *made;
}

// Builds, lays out and draws one filmstrip.
void buildAndDraw(benchmark::State& state, bool cached) {
    Deck150& f = fixture();
    if (cached) {
        f.cacheEveryPicture();
    }
    QImage frame(1280, 260, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        Filmstrip strip(f.session(), f.session().thumbnails(), *f.session().openDeck());
        strip.resize(1280, 260);
        strip.layout()->activate();
        QPainter p(&frame);
        strip.render(&p);
    }
}

void BM_BuildWithEveryPicturePending(benchmark::State& state) { buildAndDraw(state, false); }
void BM_BuildWithEveryPictureCached(benchmark::State& state) { buildAndDraw(state, true); }

// One frame: the strip moves 48 px on and redraws; it runs from end to end and back.
void BM_ScrollFrame(benchmark::State& state) {
    Deck150& f = fixture();
    f.cacheEveryPicture();
    Filmstrip strip(f.session(), f.session().thumbnails(), *f.session().openDeck());
    strip.resize(1280, 260);
    strip.show();
    strip.layout()->activate();
    QScrollBar* bar = strip.strip()->horizontalScrollBar();
    QImage frame(1280, 260, QImage::Format_ARGB32_Premultiplied);
    int step = 48;
    for (auto _ : state) {
        if (bar->value() + step > bar->maximum() || bar->value() + step < 0) {
            step = -step;
        }
        bar->setValue(bar->value() + step);
        QPainter p(&frame);
        strip.render(&p);
    }
    state.counters["strip px"] = static_cast<double>(bar->maximum());
}

void BM_WheelScrollRate(benchmark::State& state) {
    Deck150& f = fixture();
    f.cacheEveryPicture();
    Filmstrip strip(f.session(), f.session().thumbnails(), *f.session().openDeck());
    strip.resize(1280, 260);
    strip.show();
    strip.layout()->activate();
    dorediz::views::benchScrollRate(state, *strip.strip(), Qt::Horizontal);
    state.counters["strip_px"] = static_cast<double>(strip.strip()->horizontalScrollBar()->maximum());
}

// One accepted drop: the first path slide to the path's end (and so on round), then a redraw.
void BM_AcceptedDropToRedraw(benchmark::State& state) {
    Deck150& f = fixture();
    Filmstrip strip(f.session(), f.session().thumbnails(), *f.session().openDeck());
    strip.resize(1280, 260);
    strip.show();
    strip.layout()->activate();
    QImage frame(1280, 260, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QMimeData data;
        data.setText("big#0");
        QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(strip.pathEnd(), &enter);
        QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(strip.pathEnd(), &drop);
        if (!drop.isAccepted()) {
            state.SkipWithError("the drop was refused");
            break;
        }
        QPainter p(&frame);
        strip.render(&p);
    }
}

// The same move through the session with no filmstrip watching: the session's own share.
void BM_SessionMoveAlone(benchmark::State& state) {
    Deck150& f = fixture();
    for (auto _ : state) {
        f.session().moveSlide(0, std::nullopt, false);
    }
}

BENCHMARK(BM_BuildWithEveryPicturePending)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildWithEveryPictureCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WheelScrollRate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AcceptedDropToRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionMoveAlone)->Unit(benchmark::kMillisecond);

}  // namespace
