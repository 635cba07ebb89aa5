// Undoing changes, the questions the views ask before offering undo or clearing, and the
// change notice with its dismissal timer and the holds of the views that show it.

#include "DoredizAgent/Chat/ChangeLog.h"
#include "dorediz/Session/AgentSession.h"

namespace dorediz::session {

void AgentSession::undo(const agent::ConversationEntry& entry) {
    if (entry.canUndo(published.availableSnapshots()) && entry.undo->isStyle()) {
        send(Telemetry::StyleRestored{"conversation"});
    }
    chat_.undo(entry);
    published.entries.set(log_.entries());
    refresh();
    if (published.notice() && published.notice()->id == entry.id) {
        dismissNotice();
    }
}

void AgentSession::undoLast() {
    if (const std::optional<agent::ConversationEntry> last =
            agent::ChangeLog::lastUndoable(published.entries(), published.availableSnapshots())) {
        undo(*last);
    }
}

bool AgentSession::canUndoLast() const {
    return agent::ChangeLog::lastUndoable(published.entries(), published.availableSnapshots()).has_value();
}

bool AgentSession::callInProgress() const {
    const std::vector<agent::ConversationEntry>& entries = published.entries();
    const auto mark = std::find_if(entries.rbegin(), entries.rend(), [](const agent::ConversationEntry& e) {
        return e.kind == agent::ConversationEntry::Kind::call;
    });
    return mark != entries.rend() && mark->text != agent::ConversationEntry::callEnded;
}

bool AgentSession::canClearConversation() const {
    return !published.entries().empty() && !chat_.isBusy() && published.readingFiles() < 1 && !callInProgress();
}

void AgentSession::showNotice(const agent::ConversationEntry& entry) {
    noticeTask_.cancel();
    noticeHolds_.clear();
    published.notice.set(entry);
    scheduleNoticeDismissal();
}

void AgentSession::dismissNotice() {
    noticeTask_.cancel();
    noticeHolds_.clear();
    published.notice.set(std::nullopt);
}

void AgentSession::scheduleNoticeDismissal() {
    noticeTask_.cancel();
    const std::optional<agent::ConversationEntry>& notice = published.notice();
    // A view may take hold while the notice is being published: no timer runs under a hold.
    if (!notice || !noticeHolds_.empty()) {
        return;
    }
    std::weak_ptr<Anchor> anchor = anchor_;
    noticeTask_ = platform::MainTimer::after(
        noticeLifetime,
        [anchor, id = notice->id] {
            const std::shared_ptr<Anchor> strong = anchor.lock();
            if (strong && strong->self->published.notice() && strong->self->published.notice()->id == id) {
                strong->self->published.notice.set(std::nullopt);
            }
        },
        *clock_);
}

void AgentSession::holdNotice(bool hold, const std::string& owner, const std::string& noticeID) {
    const std::optional<agent::ConversationEntry>& notice = published.notice();
    if (!notice || notice->id != noticeID) {
        return;
    }
    if (hold) {
        noticeHolds_.insert(owner);
    } else {
        noticeHolds_.erase(owner);
    }
    if (!noticeHolds_.empty()) {
        noticeTask_.cancel();
    } else {
        scheduleNoticeDismissal();
    }
}

}  // namespace dorediz::session
