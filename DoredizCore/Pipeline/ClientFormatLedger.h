#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

namespace dorediz::core {

// Remembers which format each streaming client started with, so that when one leaves the
// format of the newest remaining client can be restored. The system reports format
// requests and the list of streaming pids but never who asked, so a request is held as
// pending: a client joining meanwhile takes it as its own, otherwise after the claim window
// it goes to the newest client. Times are seconds of a monotonic clock chosen by the
// caller. The caller provides mutual exclusion.
template <typename Format>
class ClientFormatLedger {
  public:
    static constexpr double claimWindow = 2.0;

    struct Entry {
        std::int32_t pid;
        Format format;
        bool operator==(const Entry&) const = default;
    };
    struct Pending {
        Format format;
        double at;
        bool operator==(const Pending&) const = default;
    };

    const std::vector<Entry>& entries() const { return entries_; }
    const std::optional<Pending>& pending() const { return pending_; }

    void formatSet(const Format& format, double now) {
        commitPendingIfUnclaimed(now);
        pending_ = Pending{format, now};
    }

    // Brings the entries in line with the streaming pids. Returns the format to restore
    // when a client left and the newest remaining one wants another than `current`.
    std::optional<Format> update(const std::vector<std::int32_t>& streaming, const Format& current,
                                 double now) {
        std::unordered_set<std::int32_t> known;
        for (const Entry& entry : entries_) {
            known.insert(entry.pid);
        }
        bool joined = false;
        for (std::int32_t pid : streaming) {
            if (known.insert(pid).second) {
                entries_.push_back(Entry{pid, pending_ ? pending_->format : current});
                joined = true;
            }
        }
        if (joined) {
            pending_.reset();
        }

        std::unordered_set<std::int32_t> live(streaming.begin(), streaming.end());
        bool departed = std::any_of(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return !live.count(entry.pid); });
        if (departed && pending_) {
            giveToNewest(pending_->format);
            pending_.reset();
        }
        commitPendingIfUnclaimed(now);
        std::erase_if(entries_, [&](const Entry& entry) { return !live.count(entry.pid); });

        if (!departed || entries_.empty() || entries_.back().format == current) {
            return std::nullopt;
        }
        return entries_.back().format;
    }

    void commitPendingIfUnclaimed(double now) {
        if (pending_ && now - pending_->at >= claimWindow) {
            giveToNewest(pending_->format);
            pending_.reset();
        }
    }

    bool operator==(const ClientFormatLedger&) const = default;

  private:
    void giveToNewest(const Format& format) {
        if (!entries_.empty()) {
            entries_.back().format = format;
        }
    }

    std::vector<Entry> entries_;
    std::optional<Pending> pending_;
};

}  // namespace dorediz::core
