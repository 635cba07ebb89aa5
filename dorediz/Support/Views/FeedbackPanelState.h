#pragma once

// What the feedback panel and its rows show, worked out from the feedback model's state,
// the notification permission and the increase-contrast flag, without widgets.

#include <QColor>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "dorediz/Support/FeedbackModel.h"
#include "dorediz/Support/VudaNotifications.h"

namespace dorediz::support::views {

// The panel's colours of one contrast setting.
struct FeedbackColours {
    QColor hintGrey;
    QColor dimGrey;
    QColor softGrey;
    QColor hairline;        // white at 7 %, 40 % under increase contrast
    QColor strongHairline;  // white at 14 %, 40 % under increase contrast
    QColor composerOutline; // while the composer has no focus
    static FeedbackColours of(bool increaseContrast);
};

struct FeedbackMessageRowView {
    std::string id;
    FeedbackModel::Sender from = FeedbackModel::Sender::user;
    std::string text;
    int leadingPadding = 0;   // 48 for the user's bubble outside the admin view
    int trailingPadding = 0;  // 24 for Vuda's text
    bool detailsToggle = false;
    bool showsDetails = false;
    std::string toggleName;   // "Show details" / "Hide details"
    std::string context;      // the lines joined, shown while showsDetails
    std::string help;         // the timestamp text
    bool operator==(const FeedbackMessageRowView&) const = default;
};

struct InboxRowView {
    std::string id;
    std::string title;
    bool unread = false;      // the dot is drawn; it keeps its place either way
    bool semibold = false;    // else medium
    bool internalAccount = false;
    std::string time;         // empty without `updated`
    std::string preview;
    bool selected = false;
};

struct ThreadHeaderView {
    std::string title;
    bool internalAccount = false;
    std::optional<std::string> email;  // only under a name
};

struct FeedbackPanelView {
    bool admin = false;
    FeedbackColours colours;
    // The inbox column (admin).
    std::optional<std::string> unreadText;
    bool noMessages = false;
    std::vector<InboxRowView> inbox;
    std::optional<ThreadHeaderView> thread;
    // The transcript and composer: always for a user, with an open thread for an admin.
    bool conversation = false;
    bool intro = false;
    bool offersNotifications = false;
    std::vector<FeedbackMessageRowView> rows;
    int transcriptPadding = 16;
    std::optional<int> transcriptMaxWidth;  // 720 for an admin
    std::optional<int> composerMaxWidth;    // 720 for an admin
    std::string placeholder;
    bool canSend = false;
    std::string sendName;
    std::optional<std::string> error;
};

// The open-detail rows, kept by message id across reloads.
using OpenDetails = std::vector<std::string>;

// The timestamp text: medium date with short time in the person's locale; empty without one.
std::string timestampText(const std::optional<FeedbackModel::Time>& at);
// How long ago, numeric with abbreviated units ("5 min. ago").
std::string relativeTimeText(FeedbackModel::Time then, FeedbackModel::Time now);
// Blank after trimming white space and line breaks at both ends.
bool isBlank(std::string_view text);
std::string threadTitle(const FeedbackModel::Thread& thread);

FeedbackMessageRowView feedbackMessageRow(const FeedbackModel::Message& message, bool showsContext,
                                          bool showsDetails);
InboxRowView inboxRow(const FeedbackModel::Thread& thread, bool selected, FeedbackModel::Time now);

FeedbackPanelView feedbackPanelView(const FeedbackModel& model, VudaNotifications::Permission permission,
                                    bool increaseContrast, FeedbackModel::Time now,
                                    const OpenDetails& openDetails = {});

}  // namespace dorediz::support::views
