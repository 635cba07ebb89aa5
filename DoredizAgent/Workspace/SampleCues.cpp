/*
 * Seeds an empty workspace with two cues whose HTML and data are held here as constants.
 * addIfEmpty looks for an existing entry first, then prepares the folders, and then writes both
 * cues through the workspace with one shared timestamp.
 */
#include "DoredizAgent/Workspace/SampleCues.h"

#include <filesystem>
#include <system_error>

namespace dorediz::agent {

namespace {

constexpr std::string_view welcomeHTML = R"(<div class="card enter">
  <div class="label">Dorediz</div>
  <div class="title">Cues on your camera</div>
</div>
)";

// The list starts empty and is rebuilt whole on each data call, so rows from earlier data do not
// pile up. Item text goes in as a text node and is not parsed as HTML.
constexpr std::string_view agendaHTML = R"(<div class="card enter">
  <style>
    #cue-agenda .card { width: 440px; }
    #cue-agenda .label { margin-bottom: 10px; }
  </style>
  <div class="label">Agenda</div>
  <ul class="list"></ul>
  <script>
    const root = document.currentScript.closest('.cue');
    dorediz.onData(root, (data) => {
      const list = root.querySelector('.list');
      list.textContent = '';
      for (const item of data.items || []) {
        const row = document.createElement('li');
        row.className = 'item' + (item.state === 'active' ? ' active' : item.state === 'done' ? ' done' : '');
        row.appendChild(document.createElement('i')).className = 'ring';
        row.appendChild(document.createTextNode(item.text));
        list.appendChild(row);
      }
    });
  </script>
</div>
)";

// With this data the script gives the three rows the classes "item done", "item active" and
// "item".
constexpr std::string_view agendaData =
    R"({"items": [{"text": "Intros", "state": "done"}, {"text": "Demo", "state": "active"}, {"text": "Next steps", "state": "todo"}]})";

// Hidden entries (a store's temporary files) are not cues.
bool holdsCues(const std::filesystem::path& folder) {
    // A folder that does not open ends the loop at once and counts as empty, which is the normal
    // case before prepare() has created it.
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.') {
            return true;
        }
    }
    return false;
}

}  // namespace

bool SampleCues::addIfEmpty(const Workspace& workspace, const platform::Clock& clock) {
    if (holdsCues(workspace.cuesURL())) {
        return false;
    }
    workspace.prepare();
    const auto now = clock.now();
    workspace.writeCue(
        CueRecord("welcome", "Welcome", "", 64, 64, true, std::nullopt, std::nullopt, now, now),
        welcomeHTML, std::nullopt);
    workspace.writeCue(CueRecord("agenda", "Agenda", "", 1400, 560, true, std::nullopt,
                                 "Keep the current item active.", now, now),
                       agendaHTML, Workspace::decodeData(agendaData));
    return true;
}

}  // namespace dorediz::agent
