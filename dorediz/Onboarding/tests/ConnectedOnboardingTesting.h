#pragma once

// The onboarding fixture with the account's backend at the sign-in stand-in, whose
// connections route lists the outside assistants connected to the account; increased
// contrast off and motion reduced, so pictures and timers are the plain ones.

#include <string>

#include "dorediz/Account/DoredizBackend.h"
#include "dorediz/Model/tests/StandinBackend.h"
#include "dorediz/Onboarding/tests/OnboardingTesting.h"
#include "dorediz/Views/Accessibility.h"
#include "platform/runtime/tests/EventLoop.h"
#include "tools/signin-standin/ConnectionsStandin.h"
#include "tools/signin-standin/SigninStandin.h"

namespace dorediz::onboarding::testing {

class ConnectedOnboardingTest : public OnboardingTest {
  protected:
    void SetUp() override {
        OnboardingTest::SetUp();
        views::Accessibility::shared().setIncreaseContrast(false);
        views::Accessibility::shared().setReduceMotion(true);
        storeStage("done");
        standin.route(connections.route());
        backend = model::testing::standinBackend(standin);
        adjustEnvironment = [this](model::AppModel::Environment& env) { env.accountEnvironment.backend = &backend; };
    }
    // Views made by the test go first: a held answer is let go before the model goes.
    void TearDown() override {
        connections.release();
        platform::testing::settle();
        OnboardingTest::TearDown();
    }
    void signIn(const std::string& uid = "uid-ada") { signInSession(uid, standin.issueIDToken(uid)); }

    tools::SigninStandin standin;
    tools::ConnectionsStandin connections;
    account::DoredizBackend backend;
};

}  // namespace dorediz::onboarding::testing
