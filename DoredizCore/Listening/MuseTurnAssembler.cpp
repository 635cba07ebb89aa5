/*
 * Follows each turn from its start to one final event, keyed by the service's turn id. handle
 * dispatches a message to an on overload, which updates the turn and appends events; turns_ holds
 * the state, order_ the sequence of starts and open_ the turn that partials belong to. reportTurn
 * is the single way a turn leaves as a Final, reached on completion, on a late speaker label, on
 * the next start or from flush.
 */
#include "DoredizCore/Listening/MuseTurnAssembler.h"

#include <algorithm>

#include "DoredizCore/Listening/SpeechText.h"

namespace dorediz::core {

std::vector<MuseEvent> MuseTurnAssembler::handle(const MuseServerMessage& message) {
    std::vector<MuseEvent> out;
    // The overload is chosen at compile time, so a new message alternative needs its own on.
    std::visit([&](const auto& m) { on(m, out); }, message.value);
    return out;
}

std::vector<MuseEvent> MuseTurnAssembler::flush() {
    std::vector<MuseEvent> out;
    // A copy, because reportTurn erases from order_ while this loop runs.
    const std::vector<std::string> ids = order_;
    for (const auto& id : ids)
        reportTurn(id, out);
    turns_.clear();
    order_.clear();
    open_.reset();
    return out;
}

// With an offset of 10, 1500 ms becomes 11.5; a negative offset cannot push a time below 0.
double MuseTurnAssembler::seconds(std::int64_t ms) const {
    return std::max(0.0, static_cast<double>(ms) / 1000.0 + offsetSeconds_);
}

// Removes the turn before looking at its text, so a turn without words disappears silently and a
// second call for the same id does nothing. A completed but empty text also wins over a partial,
// and then no Final is sent. A turn with no end gets its start as end.
void MuseTurnAssembler::reportTurn(const std::string& id, std::vector<MuseEvent>& out) {
    const auto it = turns_.find(id);
    if (it == turns_.end())
        return;
    const Turn turn = std::move(it->second);
    turns_.erase(it);
    order_.erase(std::remove(order_.begin(), order_.end(), id), order_.end());
    if (open_ == id)
        open_.reset();

    // The completed text wins; an unfinished turn falls back on its last partial.
    const std::string& text = turn.text ? *turn.text : turn.interim;
    if (text.empty())
        return;
    out.push_back(MuseEvent{MuseEvent::Final{MuseTurn{
        turn.start, std::max(turn.start, turn.end.value_or(turn.start)), text, turn.speaker}}});
}

void MuseTurnAssembler::releaseCompleted(std::vector<MuseEvent>& out) {
    // Ids are collected first, since reportTurn changes order_ and would invalidate the iteration.
    std::vector<std::string> done;
    for (const auto& id : order_) {
        const auto it = turns_.find(id);
        if (it != turns_.end() && it->second.complete)
            done.push_back(id);
    }
    for (const auto& id : done)
        reportTurn(id, out);
}

void MuseTurnAssembler::on(const MuseServerMessage::SpeechStart& m, std::vector<MuseEvent>& out) {
    // Turns held for a speaker label go out without one once the next turn starts.
    releaseCompleted(out);
    // A repeated start keeps the turn's first start time and text, and merely reopens it.
    if (!turns_.count(m.turn)) {
        Turn turn;
        turn.start = seconds(m.ms);
        turns_.emplace(m.turn, std::move(turn));
        order_.push_back(m.turn);
    }
    open_ = m.turn;
}

void MuseTurnAssembler::on(const MuseServerMessage::Transcript& m, std::vector<MuseEvent>& out) {
    if (!open_)
        return;
    const auto it = turns_.find(*open_);
    if (it == turns_.end())
        return;
    Turn& turn = it->second;
    std::string text = trimWhitespaceAndNewlines(m.text);
    // An unchanged partial is not sent again.
    if (text.empty() || text == turn.interim)
        return;
    turn.interim = text;
    out.push_back(MuseEvent{
        MuseEvent::Partial{std::move(text), turn.start, std::max(turn.start, seconds(m.ms))}});
}

void MuseTurnAssembler::on(const MuseServerMessage::Speaker& m, std::vector<MuseEvent>& out) {
    std::optional<std::string> target = open_;
    if (!target) {
        // With no turn open, the label goes to the most recently started turn that still lacks
        // one.
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
            const auto turn = turns_.find(*it);
            if (turn != turns_.end() && !turn->second.speaker) {
                target = *it;
                break;
            }
        }
    }
    if (!target)
        return;
    const auto it = turns_.find(*target);
    if (it == turns_.end())
        return;
    it->second.speaker = m.label;
    if (it->second.complete)
        reportTurn(*target, out);
}

void MuseTurnAssembler::on(const MuseServerMessage::SpeechEnd& m, std::vector<MuseEvent>&) {
    const auto it = turns_.find(m.turn);
    if (it == turns_.end())
        return;
    it->second.end = seconds(m.ms);
    if (open_ == m.turn)
        open_.reset();
}

void MuseTurnAssembler::on(const MuseServerMessage::SpeechComplete& m,
                           std::vector<MuseEvent>& out) {
    const auto it = turns_.find(m.turn);
    if (it == turns_.end())
        return;
    Turn& turn = it->second;
    turn.text = trimWhitespaceAndNewlines(m.text);
    // An end already given by SpeechEnd is kept, as the completion may arrive later than the
    // speech stopped.
    if (!turn.end)
        turn.end = seconds(m.ms);
    turn.complete = true;
    if (open_ == m.turn)
        open_.reset();
    if (expectsSpeakers_ && !turn.speaker)
        return;  // held for its label
    reportTurn(m.turn, out);
}

void MuseTurnAssembler::on(const MuseServerMessage::Error& m, std::vector<MuseEvent>& out) {
    out.push_back(MuseEvent{MuseEvent::Error{m.message}});
}

}  // namespace dorediz::core
