#pragma once

// "overlay.notes": one compact JSON object per line for the app, appended by the renderer,
// the supervisor and crash collectors alike under an exclusive flock, one write per line.
// Each process writes at most eight notes (crash digests included).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace dorediz::overlay {

inline constexpr int noteBudget = 8;
inline constexpr std::size_t maxNoteBytes = 2048;

// The notes this process has claimed so far (0 … 8).
int NotesWritten();

// Appends `note` when the process still has budget. A note that cannot be serialised or is
// longer than 2048 bytes is dropped and its slot stays used. True when a line was written.
bool AppendNote(std::string_view channel, const nlohmann::json& note);

namespace notes_detail {
// Claims one slot of the budget; false when it is used up.
bool ClaimNoteSlot();
// Gives back a slot claimed for a note that was never produced.
void ReturnNoteSlot();
// Writes a note without touching the budget.
bool WriteNote(std::string_view channel, const nlohmann::json& note);
// Tests only: a fresh budget.
void ResetNoteBudgetForTesting();
}  // namespace notes_detail

// Cleans a diagnostic value for a note or a run record: none unless it is a non-empty, valid
// UTF-8 string without "/"; each newline (LF, VT, FF, CR, CR LF, NEL, U+2028, U+2029) becomes
// one space; the result is cut to at most `maximum` UTF-16 units, never inside a character.
std::optional<std::string> SanitizeDiagnostic(std::string_view value, std::size_t maximum);
std::optional<std::string> SanitizeDiagnostic(const nlohmann::json& value, std::size_t maximum);

}  // namespace dorediz::overlay
