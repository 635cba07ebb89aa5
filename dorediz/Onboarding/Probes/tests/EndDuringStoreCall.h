#pragma once

namespace dorediz::onboarding::testing {

// The test binary's second job ("--end-during-store-call"): an application that ends while the
// permission store's call is still unanswered, its caller's thread joined at exit as the
// process-wide pool does. 0 once that thread ended, 77 when the store's name is taken.
int endDuringStoreCall(int argc, char** argv);

}  // namespace dorediz::onboarding::testing
