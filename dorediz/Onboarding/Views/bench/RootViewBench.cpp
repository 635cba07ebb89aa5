// The launch routing's cost on the main thread: one evaluation after a published change that
// leaves the page as it is (goal under 1 ms), and, for scale, one that swaps the page.
// Offscreen, over a model on virtual time.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "dorediz/Onboarding/Views/RootView.h"
#include "dorediz/Views/bench/BenchModel.h"

namespace {

using namespace dorediz;
using Kind = model::AccountState::Kind;

struct World {
    views::bench::BenchModel base;
    std::unique_ptr<onboarding::OnboardingModel> tour;
    std::unique_ptr<onboarding::RootView> view;

    World() {
        onboarding::OnboardingModel::Environment environment;
        environment.setup.cameraAuthorisation = [] { return onboarding::OnboardingModel::Authorisation::authorised; };
        tour = std::make_unique<onboarding::OnboardingModel>(*base.model, std::move(environment));
        base.model->account.set({Kind::signedOut, std::nullopt});
        onboarding::RootView::Parts parts;
        // The real reading of the install place, as every evaluation makes it.
        parts.links = onboarding::SignInView::Links{QUrl("https://site.example/terms"), QUrl("https://site.example/privacy")};
        view = std::make_unique<onboarding::RootView>(*base.model, *tour, std::move(parts));
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(1180, 640);
        view->show();
    }
    ~World() {
        view.reset();
        tour.reset();
    }
};

void BM_EvaluationThatKeepsThePage(benchmark::State& state) {
    World world;
    for (auto _ : state) {
        world.view->evaluate();
        benchmark::DoNotOptimize(world.view->pageWidget());
    }
}
BENCHMARK(BM_EvaluationThatKeepsThePage)->Unit(benchmark::kMicrosecond);

void BM_EvaluationThatSwapsThePage(benchmark::State& state) {
    World world;
    bool restoring = false;
    for (auto _ : state) {
        restoring = !restoring;
        world.base.model->account.set({restoring ? Kind::restoring : Kind::signedOut, std::nullopt});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
BENCHMARK(BM_EvaluationThatSwapsThePage)->Unit(benchmark::kMicrosecond);

}  // namespace
