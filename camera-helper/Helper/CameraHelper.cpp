/*
 * Carries out hand-off and kick requests by running systemctl and polling until the unit reaches
 * the wanted state or a time limit passes. Both take their start time before the stop or start
 * command, so that command uses up part of the same limit. The unit's state is read by parsing
 * show output with CameraJob::status. Failures are reported through the result's outcome and
 * detail, which summaryLine turns into one log line.
 */
#include "camera-helper/Helper/CameraHelper.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "DoredizCore/Control/CameraJob.h"

namespace dorediz::camerahelper {

namespace {

using core::CameraHelperRequest;
using core::CameraHelperResult;
using core::CameraJob;
using Outcome = CameraHelperResult::Outcome;

bool processGone(std::int32_t pid) {
    // Signal 0 delivers nothing and just tests for the process. Only ESRCH means it is gone; EPERM
    // means it exists but belongs to someone else.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string detailOf(std::string_view step, const ToolRun& run) {
    return std::string(step) + " " + std::to_string(run.status) + ": " + summary(run.output);
}

template <typename T>
std::string numberOrDash(const std::optional<T>& value) {
    return value ? std::to_string(*value) : "-";
}

}  // namespace

CameraHelper::CameraHelper(const Systemctl& systemctl, platform::Clock& clock, Sleep sleep)
    : systemctl_(systemctl), clock_(clock), sleep_(std::move(sleep)) {}

std::int64_t CameraHelper::msSince(platform::Clock::TimePoint start) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.uptime() - start).count();
}

ToolRun CameraHelper::show(platform::Clock::TimePoint deadline) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.uptime());
    // The clock may pass the deadline between the caller's check and this call, so the limit is
    // kept at 1 ms or more: with -4 ms left, the run still gets 1 ms.
    return systemctl_.run(CameraJob::showArguments(), std::max(left, std::chrono::milliseconds(1)));
}

CameraHelperResult CameraHelper::handOff(const CameraHelperRequest& request) const {
    CameraHelperResult result;
    result.id = request.id;
    result.op = CameraHelperRequest::Op::handoff;

    const ToolRun first = systemctl_.run(CameraJob::showArguments());
    if (first.timedOut) {
        // The manager did not answer: whether there is a job is unknown, so nothing is gone.
        result.outcome = Outcome::refused;
        result.detail = "show: " + summary(first.output);
        return result;
    }
    const CameraJob::Status status = CameraJob::status(first.output, first.status);
    if (!status.exists) {
        result.outcome = Outcome::noJob;
        return result;
    }

    const auto start = clock_.uptime();
    const ToolRun bootout = systemctl_.run(CameraJob::stopArguments());
    result.bootoutMs = msSince(start);
    const auto deadline = start + handOffLimit;
    // Taken from the show made before the stop and not refreshed, so the loop watches the process
    // that was running at that time.
    const std::optional<std::int32_t> pid = status.pid;

    bool gone = false;
    if (clock_.uptime() - start < handOffLimit) {
        while (clock_.uptime() < deadline) {
            // Gone needs two things: the old process has left, and a show that finished no longer
            // finds the unit. The cheap pid check comes first, so no tool is started while the
            // process lives. Without a known pid, show alone decides.
            if (!pid || processGone(*pid)) {
                const ToolRun again = show(deadline);
                // A show cut off at its limit says nothing about the job.
                if (!again.timedOut && !CameraJob::status(again.output, again.status).exists) {
                    gone = true;
                    break;
                }
                sleep_(pollAfterExit);
            } else {
                sleep_(pollWhileAlive);
            }
        }
    }
    result.goneMs = msSince(start);

    if (gone) {
        // A stop command that failed does not matter once the unit is gone; its message is kept as
        // detail only.
        result.outcome = Outcome::gone;
        if (bootout.status != 0) {
            result.detail = detailOf("bootout", bootout);
        }
    } else {
        // Still there at the limit: a failed stop counts as refused, a stop that was accepted but
        // did not finish in time as timeout.
        result.outcome = bootout.status != 0 ? Outcome::refused : Outcome::timeout;
        result.detail = detailOf("bootout", bootout);
    }
    result.pid = pid;
    return result;
}

CameraHelperResult CameraHelper::kick(const CameraHelperRequest& request) const {
    CameraHelperResult result;
    result.id = request.id;
    result.op = CameraHelperRequest::Op::kick;

    // The unit is installed with the service; starting it is all a relaunch needs, so nothing
    // is written for the manager to load and nothing is left to clean up.
    const auto start = clock_.uptime();
    const ToolRun bootstrap = systemctl_.run(CameraJob::startArguments());
    if (bootstrap.status != 0) {
        result.outcome = Outcome::refused;
        result.detail = detailOf("bootstrap", bootstrap);
        return result;
    }
    // Counted from before the start command: if that took 1 s of the 3 s limit, 2 s are left for
    // polling.
    const auto deadline = start + kickLimit;
    for (;;) {
        // Checked ahead of each show, so a start command that used up the whole limit ends in
        // timeout without asking for the state.
        if (clock_.uptime() - start >= kickLimit) {
            result.outcome = Outcome::timeout;
            result.backMs = msSince(start);
            return result;
        }
        const ToolRun print = show(deadline);
        const CameraJob::Status status = CameraJob::status(print.output, print.status);
        // A unit that exists without a main process is not back yet, so polling goes on.
        if (status.exists && status.pid) {
            result.outcome = Outcome::back;
            result.pid = status.pid;
            result.backMs = msSince(start);
            return result;
        }
        sleep_(pollForStart);
    }
}

CameraHelperResult CameraHelper::perform(const CameraHelperRequest& request) const {
    // Any op other than kick is treated as a hand-off.
    return request.op == CameraHelperRequest::Op::kick ? kick(request) : handOff(request);
}

std::string summary(std::string_view output) {
    std::string_view line;
    while (!output.empty()) {
        const auto end = output.find('\n');
        line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        // Only lines of zero length are skipped. A line of just spaces is chosen, and the trimming
        // below then makes the summary empty.
        if (!line.empty()) {
            break;
        }
    }
    // 120 characters, not bytes: the text is UTF-8.
    std::size_t cut = 0;
    for (int characters = 0; cut < line.size() && characters < 120; ++characters) {
        ++cut;
        // Bytes of the form 10xxxxxx continue a character, so they are taken along with its first
        // byte and the cut never splits one. A line of 200 two-byte characters is cut at 240
        // bytes.
        while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            ++cut;
        }
    }
    line = line.substr(0, cut);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // Trimming comes after the cut, so leading blanks count towards the 120 characters.
    while (!line.empty() && blank(line.front())) {
        line.remove_prefix(1);
    }
    while (!line.empty() && blank(line.back())) {
        line.remove_suffix(1);
    }
    return std::string(line);
}

std::string summaryLine(const CameraHelperResult& result) {
    return std::string(core::rawValue(result.op)) + " " +
           std::string(core::rawValue(result.outcome)) + " pid " + numberOrDash(result.pid) +
           " bootout " + numberOrDash(result.bootoutMs) + " ms gone " +
           numberOrDash(result.goneMs) + " ms back " + numberOrDash(result.backMs) + " ms " +
           result.detail.value_or("");
}

}  // namespace dorediz::camerahelper
