/*
 * Fills in the defaults of the report's target and facts source once, in the constructor, then
 * passes building and uploading on to DiagnosticsBundle and DiagnosticsUploader with what it
 * stored.
 */
#include "dorediz/Support/OverlayDiagnostics.h"

#include "dorediz/Account/DoredizBackend.h"

namespace dorediz::support {

OverlayDiagnostics::OverlayDiagnostics() : OverlayDiagnostics(Environment{}) {}

OverlayDiagnostics::OverlayDiagnostics(Environment environment) {
    target_.signInOrigin = environment.signInOrigin.isEmpty()
                               ? account::DoredizBackend::shared().signInOrigin()
                               : environment.signInOrigin;
    target_.network = environment.network;
    target_.clock = environment.clock ? environment.clock : &platform::Clock::system();
    // The default captures the clock pointer by value and not this, so it needs target_.clock
    // settled first. build calls facts_ for each report, so the facts are gathered when that
    // report is built.
    facts_ = environment.facts ? std::move(environment.facts)
                               : [clock = target_.clock] { return DiagnosticsBundle::Facts::current(*clock); };
}

model::Properties OverlayDiagnostics::build(const model::Properties& engine,
                                            const model::Properties& app) const {
    return DiagnosticsBundle::build(engine, app, facts_());
}

platform::Task<model::DiagnosticsReceipt> OverlayDiagnostics::upload(model::Properties report, std::string reason,
                                                                     std::string idToken) {
    return DiagnosticsUploader::upload(std::move(report), std::move(reason), std::move(idToken), target_);
}

}  // namespace dorediz::support
