#pragma once

// Crash digests. Linux has no system crash-report folder for our processes; the sources are
//   - the renderer's own crash records: the "<run>.crash" fragments its fatal-signal handler
//     writes into the run folder (SignalNotes.h), and
//   - systemd-coredump's catalogue, read through `coredumpctl --json=short list` when that
//     program exists, for the overlay executables of this user.
// Each crash becomes one "overlay_host_crash_detail" note, exactly once across processes: a
// crash mark (the newest digested crash time) under an exclusive lock orders every scan.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorediz::overlay {

// First line of a crash record.
inline constexpr const char* crashRecordMagic = "dorediz-overlay-crash 1";

// The note for one crash record, or none when it cannot be read or is no crash record.
std::optional<nlohmann::json> DigestCrashReport(const std::string& path, std::int64_t crashedAtMs);

// The note for one coredumpctl entry ({"time" µs, "pid", "sig", "exe", …}), or none.
std::optional<nlohmann::json> DigestCoredumpEntry(const nlohmann::json& entry);

// Digests at most four crashes newer than the mark, oldest first. Returns how many were
// handled, or −1 when no crash source could be read at all.
int DigestNewCrashReports(std::string_view channel);

// Takes the crash scan lock for the rest of the process, so scans of other processes on the
// channel wait until this one has ended.
void HoldCrashScansUntilExit(std::string_view channel);

// Where coredumpctl is looked for; empty means "search PATH". Tests point it elsewhere.
void SetCoredumpctlPathForTesting(std::string path);

}  // namespace dorediz::overlay
