/*
 * Turns the feedback model's published state into plain view values, so the panel can redraw from
 * one snapshot. Control enters at feedbackPanelView, which reads the model without changing it,
 * branches on admin or user, and fills the rows through feedbackMessageRow and inboxRow. Those
 * take their texts from threadTitle, timestampText and relativeTimeText. The current time is
 * passed in rather than read from a clock, so relative times depend on the arguments and the
 * locale alone. timestampText keeps a static cache without a lock, so calls belong on one thread.
 */
#include "dorediz/Support/Views/FeedbackPanelState.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>

#include "DoredizAgent/Text/Unicode.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::support::views {

using dorediz::views::Theme;
using Sender = FeedbackModel::Sender;

// The flag picks the variant inside Theme for five of the colours; the composer outline alone is
// set here, as white at 36 % or 70 % opacity.
FeedbackColours FeedbackColours::of(bool increaseContrast) {
    FeedbackColours c;
    c.hintGrey = Theme::shade(Theme::Shade::mutedGrey, increaseContrast);
    c.dimGrey = Theme::shade(Theme::Shade::dimGrey, increaseContrast);
    c.softGrey = Theme::shade(Theme::Shade::softGrey, increaseContrast);
    c.hairline = Theme::shade(Theme::Shade::hairlineWhite, increaseContrast);
    c.strongHairline = Theme::shade(Theme::Shade::dividerWhite, increaseContrast);
    c.composerOutline = QColor::fromRgbF(1, 1, 1, increaseContrast ? 0.70f : 0.36f);
    return c;
}

namespace {

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU's UDate is a double of milliseconds since 1970, so this relies on Time counting from the
// same epoch. Anything finer than a millisecond is cut off.
UDate icuDate(FeedbackModel::Time time) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

}  // namespace

std::string timestampText(const std::optional<FeedbackModel::Time>& at) {
    if (!at) {
        return {};
    }
    // Made once: ICU's formatters are costly to build and the locale does not change in a run.
    static const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
    // A formatter that could not be made stays null for the whole run; messages then go without a
    // time text.
    if (!format) {
        return {};
    }
    // Every reload asks again for the same messages' times; formatting is the costly part.
    static std::unordered_map<FeedbackModel::Time::rep, std::string> formatted;
    // The raw tick count is the key, so two instants in the same minute take two entries although
    // their texts are equal.
    const auto key = at->time_since_epoch().count();
    if (const auto found = formatted.find(key); found != formatted.end()) {
        return found->second;
    }
    icu::UnicodeString text;
    format->format(icuDate(*at), text);
    // The whole cache is dropped at 4096 entries, before the new one goes in, which bounds its
    // size. Callers hold copies of the strings, so clearing leaves them no dangling reference.
    if (formatted.size() >= 4096) {
        formatted.clear();
    }
    return formatted.emplace(key, utf8(text)).first->second;
}

std::string relativeTimeText(FeedbackModel::Time then, FeedbackModel::Time now) {
    static const std::unique_ptr<icu::RelativeDateTimeFormatter> format = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale::getDefault(), nullptr,
                                                                     UDAT_STYLE_SHORT,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!format) {
        return {};
    }
    // The sign is kept, negative for the past: formatNumeric words the direction from it. Five
    // minutes ago is -300.
    const double seconds = std::chrono::duration<double>(then - now).count();
    const double magnitude = std::abs(seconds);
    // The largest unit that gives at least one, as the platform's formatter chooses.
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    // Must stay sorted from largest to smallest, because the loop stops at the first unit that
    // fits. Years and months have fixed lengths of 365 and 30 days. For 45 days ago, 3888000 s
    // misses the year, reaches the month's 2592000 s, and -1.5 is cut to -1 month.
    static constexpr Unit units[] = {{365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH},
                                     {7 * 86400.0, UDAT_REL_UNIT_WEEK},   {86400.0, UDAT_REL_UNIT_DAY},
                                     {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE}};
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    // Stands when no unit fits, that is below 60 s. Truncating goes towards zero in both
    // directions, so 119 s ago counts as 1 minute and not 2.
    double count = std::trunc(seconds);
    for (const Unit& u : units) {
        if (magnitude >= u.seconds) {
            unit = u.unit;
            count = std::trunc(seconds / u.seconds);
            break;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text;
    format->formatNumeric(count, unit, text, status);
    return U_SUCCESS(status) ? utf8(text) : std::string();
}

bool isBlank(std::string_view text) {
    return text::trimmed(text).empty();
}

// The first field that is present wins. feedbackPanelView relies on this order when it adds the
// email line only under a name.
std::string threadTitle(const FeedbackModel::Thread& thread) {
    if (thread.name) {
        return *thread.name;
    }
    if (thread.email) {
        return *thread.email;
    }
    return thread.id;
}

FeedbackMessageRowView feedbackMessageRow(const FeedbackModel::Message& message, bool showsContext,
                                          bool showsDetails) {
    FeedbackMessageRowView row;
    row.id = message.id;
    row.from = message.from;
    row.text = message.text;
    row.help = timestampText(message.at);
    // Vuda's messages return here, so they have no details toggle even in the admin view and even
    // when their id is among the open ones.
    if (message.from == Sender::vuda) {
        row.trailingPadding = 24;
        return row;
    }
    row.leadingPadding = showsContext ? 0 : 48;
    row.detailsToggle = showsContext && !message.context.empty();
    if (row.detailsToggle) {
        // An open id has no effect on a message without context, since this is reached only with a
        // toggle.
        row.showsDetails = showsDetails;
        row.toggleName = showsDetails ? "Hide details" : "Show details";
        // The text is filled for closed rows too; showsDetails decides whether it is seen.
        for (const std::string& line : message.context) {
            if (!row.context.empty()) {
                row.context += '\n';
            }
            row.context += line;
        }
    }
    return row;
}

InboxRowView inboxRow(const FeedbackModel::Thread& thread, bool selected, FeedbackModel::Time now) {
    InboxRowView row;
    row.id = thread.id;
    row.title = threadTitle(thread);
    row.unread = thread.unread;
    row.semibold = thread.unread;
    row.internalAccount = thread.internalAccount;
    if (thread.updated) {
        row.time = relativeTimeText(*thread.updated, now);
    }
    // An admin replies as Vuda, hence "You: ". An absent sender compares unequal to Sender::vuda
    // and gets no prefix.
    row.preview = thread.lastFrom == Sender::vuda ? "You: " + thread.last : thread.last;
    row.selected = selected;
    return row;
}

FeedbackPanelView feedbackPanelView(const FeedbackModel& model, VudaNotifications::Permission permission,
                                    bool increaseContrast, FeedbackModel::Time now,
                                    const OpenDetails& openDetails) {
    FeedbackPanelView view;
    view.admin = model.isAdmin();
    view.colours = FeedbackColours::of(increaseContrast);
    const std::vector<FeedbackModel::Message>& messages = model.messages();
    if (view.admin) {
        if (model.unread() >= 1) {
            view.unreadText = std::to_string(model.unread()) + " unread";
        }
        // Waits for the load, so an inbox still being fetched is not reported as empty.
        view.noMessages = model.loaded() && model.inbox().empty();
        const std::optional<FeedbackModel::Thread>& open = model.openThread();
        for (const FeedbackModel::Thread& thread : model.inbox()) {
            // Compared by id, so the selection holds when a reload replaces the thread objects.
            view.inbox.push_back(inboxRow(thread, open && open->id == thread.id, now));
        }
        if (open) {
            ThreadHeaderView header{threadTitle(*open), open->internalAccount, std::nullopt};
            // Without a name the email is already the title, and a second line would repeat it.
            if (open->name && open->email) {
                header.email = *open->email;
            }
            view.thread = std::move(header);
        }
        view.conversation = open.has_value();
        view.transcriptPadding = 24;
        view.transcriptMaxWidth = 720;
        view.composerMaxWidth = 720;
        view.placeholder = "Reply as Vuda\u2026";
        view.sendName = "Send reply";
    } else {
        view.conversation = true;
        view.intro = model.loaded() && messages.empty();
        // The emptiness check must come first, because back() on an empty vector is undefined.
        view.offersNotifications = !messages.empty() && messages.back().from == Sender::user &&
                                   permission == VudaNotifications::Permission::notAsked;
        view.placeholder = model.flag() ? "What was off about that reply?" : "Message Vuda\u2026";
        view.sendName = "Send to Vuda";
    }
    if (view.conversation) {
        view.rows.reserve(messages.size());
        for (const FeedbackModel::Message& message : messages) {
            const bool open = std::find(openDetails.begin(), openDetails.end(), message.id) != openDetails.end();
            view.rows.push_back(feedbackMessageRow(message, view.admin, open));
        }
    }
    view.canSend = !model.sending() && !isBlank(model.draft());
    view.error = model.error();
    return view;
}

}  // namespace dorediz::support::views
