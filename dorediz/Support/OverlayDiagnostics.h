#pragma once

// The model's diagnostics service: the overlay report from the control folder, sent to the
// backend's sign-in origin.

#include <QNetworkAccessManager>
#include <QUrl>

#include <functional>

#include "dorediz/Model/Services.h"
#include "dorediz/Support/DiagnosticsBundle.h"
#include "dorediz/Support/DiagnosticsUploader.h"

namespace dorediz::support {

class OverlayDiagnostics final : public model::Diagnostics {
  public:
    struct Environment {
        QUrl signInOrigin;                         // default DoredizBackend::shared().signInOrigin()
        QNetworkAccessManager* network = nullptr;  // default the shared session
        platform::Clock* clock = nullptr;          // default Clock::system()
        // What the report says of the machine; default DiagnosticsBundle::Facts::current.
        std::function<DiagnosticsBundle::Facts()> facts;
    };

    OverlayDiagnostics();
    explicit OverlayDiagnostics(Environment environment);

    model::Properties build(const model::Properties& engine, const model::Properties& app) const override;
    platform::Task<model::DiagnosticsReceipt> upload(model::Properties report, std::string reason,
                                                     std::string idToken) override;

  private:
    DiagnosticsUploader::Target target_;
    std::function<DiagnosticsBundle::Facts()> facts_;
};

}  // namespace dorediz::support
