// Figures for the folded row, drawn offscreen at 2x: one frame of the pill's pulse (the 216
// frames of three rings over 3.6 s at 60 Hz, each its own time) and one repaint of the whole
// row with a suggestion chip, a change notice and a call-start offer.
// Goals: at most 1 ms a pulse frame, at most 3 ms a row repaint.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QVariantAnimation>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "dorediz/Changes/ChangeNoticeView.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/CallOfferView.h"
#include "dorediz/Widget/SuggestionChipView.h"
#include "dorediz/Widget/PillPulse.h"
#include "dorediz/Widget/PillRow.h"
#include "dorediz/Widget/WidgetPill.h"
#include "dorediz/Widget/tests/WidgetSession.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"

namespace {

namespace fs = std::filesystem;
using namespace dorediz;

struct NextCallWithOffer final : model::NextCall {
    model::CalendarConnection calendarPart;
    model::CallReminder reminderPart;
    model::CalendarConnection& calendar() override { return calendarPart; }
    model::CallReminder& reminder() override { return reminderPart; }
    bool preparing() const override { return false; }
};

class Row {
  public:
    Row() {
        views::benchApplication();
        root_ = fs::temp_directory_path() / ("dorediz-pill-bench-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "control");
        fs::create_directories(root_ / "page");
        const agent::Workspace w(root_ / "workspace", clock_);
        w.prepare();
        defaults_ = std::make_unique<platform::Defaults>(std::string(model::AppModel::bundleID), root_ / "defaults");
        auto made = widget::testing::makeSession(root_, clock_);
        agent_ = made.get();
        auto next = std::make_unique<NextCallWithOffer>();
        next_ = next.get();
        model::AppModel::Environment env;
        env.clock = &clock_;
        env.defaults = defaults_.get();
        env.controlFolder = root_ / "control";
        env.tempFolder = root_ / "temp";
        env.accountEnvironment.secrets = &secrets_;
        env.accountEnvironment.defaults = defaults_.get();
        env.accountEnvironment.clock = &clock_;
        env.signInOrigin = "http://127.0.0.1:9/";
        env.log = [](const std::string&) {};
        env.activityParts.cameraAuthorization = [] { return core::CameraAccessResponder::Authorization::authorized; };
        env.services.agent = std::move(made);
        env.services.nextCall = std::move(next);
        model_ = std::make_unique<model::AppModel>(std::move(env));
        agent_->start();
        row_ = std::make_unique<widget::PillRow>(*model_, *agent_, *next_);

        session::AgentSession::SuggestionChip chip;
        chip.suggestion.id = "s1";
        chip.suggestion.card.target = agent::LiveCard::Cue{"pricing"};
        chip.suggestion.card.title = "Pricing";
        chip.suggestion.quote = "So what would the yearly plan cost for the whole team?";
        agent_->published.suggestion.set(chip);
        agent::ConversationEntry notice;
        notice.id = "n1";
        notice.text = "Added \u201cPricing\u201d";
        agent_->published.notice.set(notice);
        next_->offer.set(model::NextCall::Offer{{}, "Quarterly talk", "Cues backwards? Turn off Zoom\u2019s mirror."});
        settle();
        row_->resize(row_->sizeHint());
        frame_ = QImage(row_->size() * 2, QImage::Format_ARGB32_Premultiplied);
        frame_.setDevicePixelRatio(2);
    }
    ~Row() {
        row_.reset();
        model_.reset();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void settle() {
        for (QVariantAnimation* a : row_->findChildren<QVariantAnimation*>()) {
            if (a->state() == QAbstractAnimation::Running && a->loopCount() > 0) {
                a->setCurrentTime(a->totalDuration());
            }
        }
    }
    void repaint() {
        frame_.fill(views::Theme::window());
        QPainter painter(&frame_);
        row_->render(&painter);
    }
    platform::ManualClock& clock() { return clock_; }
    widget::PillRow& row() { return *row_; }

  private:
    fs::path root_;
    platform::ManualClock clock_;
    platform::InMemorySecretStore secrets_;
    std::unique_ptr<platform::Defaults> defaults_;
    session::AgentSession* agent_ = nullptr;
    NextCallWithOffer* next_ = nullptr;
    std::unique_ptr<model::AppModel> model_;
    std::unique_ptr<widget::PillRow> row_;
    QImage frame_;
};

Row& row() {
    static Row* instance = new Row();
    return *instance;
}

void BM_PulseFrame(benchmark::State& state) {
    Row& r = row();
    widget::WidgetPill& pill = *r.row().pill();
    widget::PillPulse& pulse = *pill.pulse();
    QImage frame(pill.size() * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    const platform::Clock::WallTime start = r.clock().now();
    pill.setPulseAt(start);
    int n = 0;
    for (auto _ : state) {
        r.clock().setNow(start + std::chrono::microseconds(n * 1000000 / 60));
        n = (n + 1) % 216;
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        pulse.render(&painter);
        benchmark::DoNotOptimize(frame.bits());
    }
    pill.setPulseAt(std::nullopt);
}
BENCHMARK(BM_PulseFrame)->Unit(benchmark::kMicrosecond);

void BM_RowRepaintWithChipNoticeAndOffer(benchmark::State& state) {
    Row& r = row();
    for (auto _ : state) {
        r.repaint();
    }
}
BENCHMARK(BM_RowRepaintWithChipNoticeAndOffer)->Unit(benchmark::kMicrosecond);

// Each piece alone, to see where a row repaint goes: 0 chip, 1 notice, 2 offer, 3 pill.
void BM_PieceRepaint(benchmark::State& state) {
    Row& r = row();
    widget::PillRow& pills = r.row();
    QWidget* pieces[] = {static_cast<QWidget*>(pills.chip()), static_cast<QWidget*>(pills.notice()),
                         static_cast<QWidget*>(pills.offer()), static_cast<QWidget*>(pills.pill())};
    QWidget* piece = pieces[state.range(0)];
    QImage frame(piece->size() * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2);
    for (auto _ : state) {
        frame.fill(views::Theme::window());
        QPainter painter(&frame);
        piece->render(&painter);
        benchmark::DoNotOptimize(frame.bits());
    }
}
BENCHMARK(BM_PieceRepaint)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
