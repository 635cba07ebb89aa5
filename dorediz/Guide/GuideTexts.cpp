#include "dorediz/Guide/GuideTexts.h"

namespace dorediz::guide::texts {

using Answer = agent::CallCheck::Answer;

std::optional<std::string> titleName(CallApp app) {
    if (app == CallApp::other) {
        return std::nullopt;
    }
    return std::string(onboarding::CallApps::title(app));
}

std::string questionName(CallApp app) {
    switch (app) {
        case CallApp::zoom: return "Zoom";
        case CallApp::meet: return "Meet";
        case CallApp::teams: return "Teams";
        case CallApp::other: break;
    }
    return "your call app";
}

std::string waitingName(CallApp app) {
    return app == CallApp::other ? "your app" : std::string(onboarding::CallApps::title(app));
}

const std::vector<std::string>& steps(CallApp app) {
    static const std::vector<std::string> zoom{
        "Open Settings: Ctrl+, or the gear at the bottom left.",
        "Click Video & effects.",
        "Under Camera, choose Dorediz Camera.",
    };
    static const std::vector<std::string> meet{
        "Start a Meet in your browser, a call of your own.",
        "At the bottom, click \u2303 beside the camera, then the camera\u2019s name above it, and choose Dorediz "
        "Camera.",
    };
    static const std::vector<std::string> teams{
        "Start a meeting from Meet on the left. No need to join it.",
        "Under your picture, click \u2304 beside the camera and choose Dorediz Camera.",
    };
    static const std::vector<std::string> other{
        "Open your call app\u2019s video or camera settings.",
        "Choose Dorediz Camera as the camera.",
    };
    switch (app) {
        case CallApp::zoom: return zoom;
        case CallApp::meet: return meet;
        case CallApp::teams: return teams;
        case CallApp::other: break;
    }
    return other;
}

std::string mirrorNote(CallApp app) {
    // The same sentence the check's advice gives, from the one table that holds it.
    const std::vector<onboarding::CheckNote> notes = onboarding::CallApps::checkAfter(app);
    const std::size_t index = app == CallApp::zoom || app == CallApp::meet ? 1 : 0;
    return index < notes.size() ? notes[index].text : std::string();
}

std::string letGoNote(CallApp app) {
    switch (app) {
        case CallApp::zoom:
            return "Close Zoom\u2019s Settings or leave the meeting first, so you can see yourself in dorediz.";
        case CallApp::meet: return "Leave the Meet first, so you can see yourself in dorediz.";
        case CallApp::teams: return "Close Teams\u2019 meeting window first, so you can see yourself in dorediz.";
        case CallApp::other: break;
    }
    return "Close its camera preview first, so you can see yourself in dorediz.";
}

std::string checkQuestion(CallApp app) {
    if (app == CallApp::other) {
        return "Does your call app show your cues whole?";
    }
    return "Does " + questionName(app) + " show your cues whole?";
}

std::string checkInstruction(CallApp app) {
    switch (app) {
        case CallApp::zoom: return "In Zoom\u2019s Settings, click Video & effects. Your picture is at the top.";
        case CallApp::meet: return "Start a Meet. Your own picture fills the call.";
        case CallApp::teams:
            return "Start a meeting from Meet. The screen before you join shows your picture.";
        case CallApp::other: break;
    }
    return "Open your call app\u2019s camera preview.";
}

std::string wholeTitle(CallApp app) {
    if (app == CallApp::other) {
        return "Your call app shows your cues whole";
    }
    return questionName(app) + " shows your cues whole";
}

std::vector<std::string> tips(CallApp app, Answer answer) {
    static const std::string ownBackground =
        "To hide your room, use Settings \u203a Camera \u203a Background. It keeps cues sharp.";
    if (answer == Answer::blurred) {
        switch (app) {
            case CallApp::zoom:
                return {"On that page, under Backgrounds, choose None.",
                        "Its blur or background treats your cues as background too.", ownBackground};
            case CallApp::meet:
                return {"Click the arrow beside the camera and turn off Blur background. Or open Backgrounds and "
                        "effects and click \u201cTurn off visual effects\u201d.",
                        "A blurred or replaced background treats your cues as background.", ownBackground};
            case CallApp::teams:
                return {"On the screen before you join, open Background filters and choose None.",
                        "A blurred or replaced background treats your cues as background.", ownBackground};
            case CallApp::other: break;
        }
        return {"Turn off background blur and virtual backgrounds in your call app.",
                "They treat your cues as background too.", ownBackground};
    }
    if (answer == Answer::cut) {
        switch (app) {
            case CallApp::zoom:
                return {"On that page, turn off Auto-framing.", "It zooms in on your face and crops your cues."};
            case CallApp::meet:
                return {"Open Backgrounds and effects, then Appearance, and turn off Framing.",
                        "\u201cTurn off visual effects\u201d leaves Framing on, so turn it off there."};
            case CallApp::teams:
                return {"Teams does not crop your picture on its own, so this is one we have not seen.",
                        "Tell Vuda what you see, from Talk to Vuda in the rail."};
            case CallApp::other: break;
        }
        return {"Turn off auto-framing, or whatever your call app calls keeping you centred.",
                "It crops the whole picture, your cues with it."};
    }
    return {};
}

}  // namespace dorediz::guide::texts
