// The calendar connection's and the reminder's callbacks that act: prepared material follows
// its call as the calendar moves or cancels it, and the reminder card's join and open.

#include <algorithm>
#include <utility>

#include "dorediz/Calls/NextCallModel.h"
#include "dorediz/Model/AppModel.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::calls {

void NextCallModel::follow(const std::vector<UpcomingCall>& calls, const std::set<std::string>& off) {
    const std::vector<PreparedCall> updated = agent::CallList::follow(prepared(), calls, off, now());
    if (updated != prepared()) {
        prepared.set(updated);
        store(prepared(), PreparedCall::readyKey);
        if (offer()) {
            const PreparedCall& offered = offer()->item;
            const auto sameStart = [&](const PreparedCall& record) {
                if (record.itemID != offered.itemID) {
                    return false;
                }
                if (!record.call || !offered.call) {
                    return !record.call && !offered.call;
                }
                return record.call->start == offered.call->start;
            };
            // An offer for a call that moved or went is withdrawn.
            if (std::none_of(updated.begin(), updated.end(), sameStart)) {
                endOffer();
            }
        }
        if (guide() && guide()->made) {
            const PreparedCall made = *guide()->made;
            const auto same = std::find_if(updated.begin(), updated.end(),
                                           [&](const PreparedCall& record) { return record.itemID == made.itemID; });
            if (same != updated.end()) {
                Guide next = *guide();
                next.made = *same;
                next.call = same->call;
                guide.set(std::move(next));
            } else if (made.call && off.count(made.call->id)) {
                closeGuide();
            }
        }
    }
    reminder_->check();
}

void NextCallModel::joined(const UpcomingCall& joinedCall) {
    if (stage() != model::OnboardingStage::done || cameraInUse()) {
        return;
    }
    const std::optional<PreparedCall> record = readyItem(joinedCall);
    if (!record || !item(*record)) {
        return;
    }
    // A deck is opened ahead of the call; a cue waits for the call-start offer.
    if (record->kind == PreparedCall::Kind::deck && agent_.openDeckID() != record->itemID) {
        agent_.toggleDeck(record->itemID);
    }
}

void NextCallModel::reminderOpened(const UpcomingCall& openedCall) {
    const std::optional<PreparedCall> record = readyItem(openedCall);
    if (record && item(*record)) {
        open(*record);
        return;
    }
    app_.openMainWindow();
    if (stage() == model::OnboardingStage::done) {
        app_.show(model::AppPage::home);
    }
}

}  // namespace dorediz::calls
