#include "dorediz/Home/HomeNotice.h"

namespace dorediz::home {

using Kind = Notice::Kind;
using Action = Notice::Action;
using UpdateKind = core::UpdatePolicy::Kind;

std::string checkWord(model::CallApp app) {
    switch (app) {
        case model::CallApp::zoom: return "Zoom";
        case model::CallApp::meet: return "Meet";
        case model::CallApp::teams: return "Teams";
        case model::CallApp::other: break;
    }
    return "your call app";
}

namespace {

std::string reopenBody(const NoticeInputs& in) {
    const bool one = in.reopen.size() == 1;
    std::string body = std::string("dorediz updated its camera while ") + (one ? "it was" : "they were") + " open, so " +
                       (one ? "it" : "they") + " can\u2019t see it yet.";
    for (const NoticeInputs::ReopenApp& app : in.reopen) {
        if (app.restartPage) {
            body += " In " + app.name + ", type " + *app.restartPage + " in the address bar. Your tabs come back.";
            break;
        }
    }
    return body;
}

std::string readyBody(const NoticeInputs::Ready& ready) {
    switch (ready.kind) {
        case UpdateKind::app: return "Restart now, or it installs while you\u2019re away.";
        case UpdateKind::camera:
            return "Restart now, or it installs while you\u2019re away. The new Dorediz Camera goes in once no app "
                   "you\u2019ve used it in is open.";
        case UpdateKind::required: {
            std::string body = "Required. It installs once no call uses Dorediz Camera.";
            if (ready.replacesCamera) {
                body += " Reopen any open call app: it updates Dorediz Camera too.";
            }
            return body;
        }
    }
    return {};
}

}  // namespace

std::optional<Notice> pickNotice(const NoticeInputs& in) {
    if (in.cameraNeedsRestart) {
        return Notice{Kind::cameraRestart, "Dorediz Camera didn\u2019t restart after the update",
                      "Restart your computer to bring it back.", {}, false, std::nullopt};
    }
    if (!in.reopen.empty()) {
        return Notice{Kind::reopen,
                      "Reopen " + in.reopenJoined + " to use Dorediz Camera",
                      reopenBody(in),
                      {{Action::closeReopen, "", "Close until the camera next updates"}},
                      false,
                      std::nullopt};
    }
    if (in.cameraActive) {
        return Notice{Kind::onCall, "On a call", in.cameraUsageLabel + ". Your cues are in the widget.",
                      {{Action::openStudio, "Open studio", ""}}, true, std::nullopt};
    }
    if (in.ready) {
        return Notice{Kind::updateReady,
                      "dorediz " + in.ready->version + " is ready",
                      readyBody(*in.ready),
                      {{Action::later, "Later", ""}, {Action::installNow, "Restart now", ""}},
                      false,
                      std::nullopt};
    }
    if (in.cameraWaiting && !in.cameraNoticeClosed) {
        return Notice{Kind::cameraWaiting,
                      "A new Dorediz Camera is ready",
                      "It goes in once no app you\u2019ve used it in is open. Update now and reopen those apps.",
                      {{Action::swapCamera, "Update camera", ""},
                       {Action::closeCameraNotice, "", "Close until dorediz next opens"}},
                      false,
                      std::nullopt};
    }
    if (in.uncheckedCallApp) {
        const auto& app = *in.uncheckedCallApp;
        return Notice{Kind::callApp,
                      app.name + " is new here",
                      "Check it shows your cues whole: a test card and one question.",
                      {{Action::checkCallApp, "Check " + checkWord(app.app), ""},
                       {Action::closeCallApp, "", "Don\u2019t offer this for " + app.name + " again"}},
                      false,
                      app.app};
    }
    return std::nullopt;
}

}  // namespace dorediz::home
