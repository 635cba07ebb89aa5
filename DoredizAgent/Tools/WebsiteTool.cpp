// inspect_website: the app's look at a page turned into the model's report, the screenshot as
// extra input, the pictures saved for cues, and a note for links to Google files.
#include <QByteArray>

#include <exception>
#include <string>

#include "DoredizAgent/Text/Base64.h"
#include "DoredizAgent/Tools/ChatToolExecutor.h"
#include "DoredizAgent/Website/Facts.h"

namespace dorediz::agent {

namespace {

// The length is passed explicitly, so the copy does not stop at a zero byte, and it is made while
// `bytes` still owns the data.
std::string utf8(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Where the user gets each kind of file from by hand.
std::string_view downloadAdvice(GoogleFileLink::Kind kind) {
    switch (kind) {
        case GoogleFileLink::Kind::slides:
            return "download it from Google Slides (File \u203a Download, as PowerPoint or PDF)";
        case GoogleFileLink::Kind::docs:
            return "download it from Google Docs (File \u203a Download, as PDF)";
        case GoogleFileLink::Kind::sheets:
            return "download it from Google Sheets (File \u203a Download, as CSV)";
        // Leaves the switch for the general advice below it, which also gives the function a
        // return value for a kind that matches no case.
        case GoogleFileLink::Kind::drive:
            break;
    }
    return "download it from Google Drive";
}

// Builds a user-role item because it carries an image, and has its text say that the app sent it,
// so the model does not take the screenshot for something the user attached or has seen. The
// picture travels as a base64 data URL, the form AnthropicTransport::dataURL takes apart again.
JSONValue screenshotItem(const std::string& host, const std::vector<std::uint8_t>& jpeg) {
    JSONValue::Object text{{"type", "input_text"},
                           {"text", "From the app, not the user: the screenshot inspect_website "
                                    "took of " +
                                        host + ". The user has not seen it."}};
    JSONValue::Object picture{{"type", "input_image"},
                              {"detail", "auto"},
                              {"image_url", "data:image/jpeg;base64," + text::encodeBase64(jpeg)}};
    return JSONValue::Object{{"role", "user"},
                             {"content", JSONValue::Array{std::move(text), std::move(picture)}}};
}

}  // namespace

// Writes the advice for a link to a Google file: what the loaded page is worth, then how to get
// the whole file. The second half depends on whether the app really offered its button, so the
// model does not tell the user to click something that is not there.
platform::Task<std::string> ChatToolExecutor::googleFileNote(GoogleFileLink link) const {
    std::string note = "This is a " + std::string(link.kind.noun()) +
                       " in the user's Drive. Loading it as a page shows Google's editor, not the "
                       "file: some of it, never all of it. If a picture saved above already shows "
                       "what the user wants, use it.";
    bool offered = false;
    // Without this service `offered` stays false and the note falls back to downloading by hand.
    if (services.offerGoogleFile) {
        auto pending = services.offerGoogleFile(link);
        try {
            offered = co_await std::move(pending);
        } catch (const std::exception&) {
            offered = false;  // no offer made: the user gets the file by hand
        }
    }
    if (offered) {
        note += " For anything more (the whole file, another slide or page, its text), the app now "
                "shows the user a button above the message box that gets this file from their "
                "Google Drive. Tell them to click it and send; the whole file then comes attached. "
                "Do not ask for screenshots, slide numbers or an export.";
    } else {
        note += " For anything more (the whole file, another slide or page, its text), ask the "
                "user to " +
                std::string(downloadAdvice(link.kind)) +
                " and drop it here. Do not ask for screenshots or slide numbers.";
    }
    co_return note;
}

// Takes the executor and the call by value, so both live in the coroutine's frame and stay valid
// across each co_await, even if the caller's objects are gone. `text` points into that `call`, and
// the googleFileNote tasks run on that `self`.
platform::Task<ToolResult> ChatToolExecutor::inspectWebsite(ChatToolExecutor self,
                                                            FunctionCall call) {
    // Arguments that are no object, a missing url and text that gives no address all end in the
    // same error to the model.
    const std::string* text = call.arguments.object() ? call.arguments.stringMember("url") : nullptr;
    const std::optional<QUrl> address = text ? WebsiteInspection::urlFrom(*text) : std::nullopt;
    if (!address) {
        co_return ToolResult::error(inspectWebsiteNeedsURL);
    }
    if (!self.services.inspectWebsite) {
        co_return ToolResult::error(inspectWebsiteUnavailable);
    }
    const std::optional<GoogleFileLink> link = GoogleFileLink::parse(*address);
    const std::string host = utf8(address->host());

    // Stays empty when the inspection throws; that, not the failure text, is what the code below
    // tests.
    std::optional<WebsiteInspection> inspection;
    std::string failure;
    try {
        auto pending = self.services.inspectWebsite(*address, self.cancel);
        inspection.emplace(co_await std::move(pending));
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "the inspection failed.";
    }
    // Failure is handled here and not in the catch blocks because C++ forbids co_await inside a
    // handler, and the Google note has to be awaited. The note matters on this path too: a page
    // that did not load may still be a file the user can fetch.
    if (!inspection) {
        std::string message = "Could not load " + host + ": " + failure;
        if (link) {
            auto note = self.googleFileNote(*link);
            message += "\n\n" + co_await std::move(note);
        }
        co_return ToolResult::error(message);
    }

    std::string output = inspection->report();
    std::vector<JSONValue> extraInput;
    if (inspection->screenshot) {
        output += "\n\nScreenshot: the page top to bottom";
        if (const auto& size = inspection->screenshotSize) {
            output += " (" + std::to_string(size->first) + "\u00d7" +
                      std::to_string(size->second) + ")";
        }
        output += ", attached as an image after this result.";
        // The text just added promises an image after the result, so the item has to be queued in
        // this same branch.
        extraInput.push_back(screenshotItem(host, *inspection->screenshot));
    } else {
        output += "\n\nNo screenshot could be taken; go by the facts above.";
    }
    if (!inspection->saved.empty()) {
        output += "\n\nSaved to the workspace, the real thing, ready to show as <img "
                  "src=\"files/NAME\">:";
        for (const WebsiteInspection::SavedImage& picture : inspection->saved) {
            output += "\n- " + picture.name + " (" + std::to_string(picture.width) + "\u00d7" +
                      std::to_string(picture.height) + "): " + picture.what;
        }
    }
    // Comes after the list of saved pictures because the note speaks of "a picture saved above".
    if (link) {
        auto note = self.googleFileNote(*link);
        output += "\n\n" + co_await std::move(note);
    }
    co_return ToolResult(std::move(output), false, {}, std::move(extraInput), std::nullopt, false);
}

}  // namespace dorediz::agent
