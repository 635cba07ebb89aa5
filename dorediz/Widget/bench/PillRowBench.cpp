// Figures for the folded row, drawn offscreen at 2x: one frame of the pill's pulse (the 216
// frames of three rings over 3.6 s at 60 Hz, each its own time) and one repaint of the whole
// row with a suggestion chip, a change notice and a call-start offer.
// Goals: at most 1 ms a pulse frame, at most 3 ms a row repaint.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QVariantAnimation>

#include <filesystem>
#include <memory>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Changes/ChangeNoticeView.h"
#include "dorediz/Views/Theme.h"
#include "dorediz/Widget/CallOfferView.h"
#include "dorediz/Widget/SuggestionChipView.h"
#include "dorediz/Widget/PillPulse.h"
#include "dorediz/Widget/PillRow.h"
#include "dorediz/Widget/WidgetPill.h"
#include "dorediz/Views/bench/BenchModel.h"
#include "dorediz/Widget/tests/WidgetSession.h"
#include "platform/system/ManualClock.h"

namespace {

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
        agent_->start();
        row_ = std::make_unique<widget::PillRow>(*base_.model, *agent_, *next_);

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
    ~Row() { row_.reset(); }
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
    platform::ManualClock& clock() { return base_.clock; }
    widget::PillRow& row() { return *row_; }

  private:
    NextCallWithOffer* next_ = nullptr;  // the model's
    session::AgentSession* agent_ = nullptr;
    views::bench::BenchModel base_{[this](model::AppModel::Environment& env, const std::filesystem::path& root) {
        agent_ = widget::testing::addSession(env, root);
        auto next = std::make_unique<NextCallWithOffer>();
        next_ = next.get();
        env.services.nextCall = std::move(next);
    }};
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
