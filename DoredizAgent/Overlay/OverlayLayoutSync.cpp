#include "DoredizAgent/Overlay/OverlayLayoutSync.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

#include "platform/system/AtomicFile.h"

namespace dorediz::agent {

namespace fs = std::filesystem;

namespace {

// The report's components when it has a non-empty "components" object.
std::optional<JSONValue::Object> components(const std::optional<std::string>& bytes) {
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    const auto value = JSONValue::tryParse(*bytes);
    const JSONValue* members = value ? value->member("components") : nullptr;
    if (!members || !members->object() || members->object()->empty()) {
        return std::nullopt;
    }
    return *members->object();
}

// Renames `from` to `to` unless `to` exists; false when it does or the rename fails.
bool renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A file system without the flag: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

std::int64_t canvasCoordinate(double value, std::int64_t limit) {
    const double rounded = std::round(value);  // halves away from zero
    return static_cast<std::int64_t>(std::clamp(rounded, 0.0, static_cast<double>(limit)));
}

std::optional<OverlayLayoutSync::Move> take(const std::string& component, const JSONValue& place,
                                            const Workspace& into) {
    constexpr std::string_view prefix = "cue-";
    if (component.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    const std::string id = component.substr(prefix.size());
    if (!CueRecord::isValidID(id)) {
        return std::nullopt;
    }
    auto record = into.cue(id);
    if (!record) {
        return std::nullopt;
    }
    const JSONValue* x = place.object() ? place.member("x") : nullptr;
    const JSONValue* y = place.object() ? place.member("y") : nullptr;
    if (!x || !y || x->kind() != JSONValue::Kind::number || y->kind() != JSONValue::Kind::number) {
        return std::nullopt;
    }
    const double px = x->number().value_or(NAN);
    const double py = y->number().value_or(NAN);
    if (!std::isfinite(px) || !std::isfinite(py)) {
        return std::nullopt;
    }
    const std::int64_t newX = canvasCoordinate(px, Workspace::canvasWidth);
    const std::int64_t newY = canvasCoordinate(py, Workspace::canvasHeight);
    if (newX == record->x && newY == record->y) {
        return std::nullopt;
    }
    record->x = newX;
    record->y = newY;
    UndoToken token;
    try {
        // A move the store refuses (a live cue without data) is reported again at every
        // tick: refused before the snapshot, it never pushes real undo points out.
        into.validateCueUpdate(*record);
        token = into.snapshotCue(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    try {
        into.updateCue(*record);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return OverlayLayoutSync::Move{id, record->name, newX, newY, std::move(token)};
}

// Claims of processes that died between claiming a report and putting the empty one back:
// their moves are taken now (before the current report, which is newer) instead of lost.
std::vector<OverlayLayoutSync::Move> adoptOrphanedClaims(const fs::path& from,
                                                         const Workspace& into,
                                                         const std::string& pid) {
    std::vector<OverlayLayoutSync::Move> moves;
    const fs::path folder = from.parent_path();
    const std::string prefix = "." + from.filename().string() + ".";
    constexpr std::string_view suffix = ".claim";
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string owner =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (owner.empty() || owner.size() > 10 ||
            owner.find_first_not_of("0123456789") != std::string::npos || owner == pid) {
            continue;
        }
        const long long ownerPid = std::stoll(owner);
        if (ownerPid < 1 || ownerPid > INT32_MAX ||
            !(::kill(static_cast<pid_t>(ownerPid), 0) != 0 && errno == ESRCH)) {
            continue;
        }
        // Whoever renames it first adopts it.
        const fs::path adopted = folder / (prefix + pid + ".adopted");
        std::error_code renameError;
        fs::rename(it->path(), adopted, renameError);
        if (renameError) {
            continue;
        }
        if (const auto report = components(Workspace::readDocument(adopted))) {
            for (const auto& [component, place] : *report) {
                if (auto move = take(component, place, into)) {
                    moves.push_back(std::move(*move));
                }
            }
        }
        fs::remove(adopted, renameError);
    }
    return moves;
}

}  // namespace

std::vector<OverlayLayoutSync::Move> OverlayLayoutSync::absorb(const fs::path& from,
                                                               const Workspace& into) {
    return absorb(from, into, {});
}

std::vector<OverlayLayoutSync::Move> OverlayLayoutSync::absorb(
    const fs::path& from, const Workspace& into, const std::function<void()>& claimed) {
    const std::string pid = std::to_string(::getpid());
    std::vector<Move> moves = adoptOrphanedClaims(from, into, pid);
    // A first look decides whether there is anything to claim: an empty, malformed or
    // emptied report stays exactly as it is.
    if (!components(Workspace::readDocument(from))) {
        return moves;
    }
    const fs::path folder = from.parent_path();
    const fs::path claim = folder / ("." + from.filename().string() + "." + pid + ".claim");
    std::error_code error;
    fs::rename(from, claim, error);
    if (error) {
        return moves;
    }
    if (claimed) {
        claimed();
    }
    const auto report = components(Workspace::readDocument(claim));
    if (!report) {
        // Replaced by something unusable between the look and the claim: put it back
        // unless a newer report took its place.
        if (!renameNoReplace(claim, from)) {
            fs::remove(claim, error);
        }
        return moves;
    }

    for (const auto& [component, place] : *report) {
        if (auto move = take(component, place, into)) {
            moves.push_back(std::move(*move));
        }
    }

    // The empty report goes back only where the renderer has not written a newer one.
    const fs::path empty = folder / ("." + from.filename().string() + "." + pid + ".empty");
    if (!platform::AtomicFile::write(empty, emptyPayload)) {
        if (!renameNoReplace(empty, from)) {
            fs::remove(empty, error);
        }
    }
    fs::remove(claim, error);
    return moves;
}

}  // namespace dorediz::agent
