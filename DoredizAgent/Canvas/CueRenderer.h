#pragma once

// The off-screen renderer of the 1920 × 1080 cue canvas: it draws the standalone canvas page
// in headless Chromium, lets it settle, measures every cue from a script world of its own
// (where no cue's script reaches) and takes pictures of parts of the canvas.
//
// The page is contained as the overlay's is: it keeps its document, opens no windows and
// reaches nothing but the public network. A cue whose script still wipes or reloads the page
// spoils only itself: when any cue is gone at measuring time, each cue is drawn alone to find
// which, and the others are drawn and measured together without them (they are listed as
// unmeasured).
//
// Life cycle: made by its owner; the browser starts with the first job (one per renderer, a
// private profile, one page target in a fresh browser context). Jobs run one at a time, first
// come first served; a waiting caller keeps its place. A page that does not load, or a script
// that does not return, within the limits (on the injectable clock) gives no result; its
// target is closed and the next job gets a fresh one. A browser that died is started again
// for the next job. A browser left with no job for the idle spell closes (on the blocking
// pool, holding the turn as a job would, so a job asked meanwhile waits for it) and the next
// job starts a new one: an idle app keeps no renderer's browser running. An owner may let the
// renderer go while jobs run: the jobs keep its state alive, never their owner, and end soon
// with no result (the running one at its next step, the waiting ones at their turn); the
// browser closes after the last of them.
//
// Threads: every entry moves to the main thread and resumes there; browser work that blocks
// (starting, opening a target) runs on the blocking pool. Nothing throws: every failure is
// an absent result.

#include <QImage>
#include <QRect>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Presentation/CanvasRender.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/Task.h"
#include "platform/system/Clock.h"

namespace dorediz::agent {

struct CueRendererOptions {
    // The settle after each load and the limits below run on this clock.
    platform::Clock* clock = &platform::Clock::system();
    std::string executable;  // empty: Debian's chromium
    std::string logPath;     // the browser's output; empty: discarded
    platform::Clock::Duration settle = std::chrono::milliseconds(250);
    platform::Clock::Duration loadLimit = std::chrono::seconds(10);
    // Each script evaluation and capture.
    platform::Clock::Duration scriptLimit = std::chrono::seconds(10);
    // How long the browser stays up with no job waiting; zero keeps it up.
    platform::Clock::Duration idleClose = std::chrono::seconds(30);
};

class CueRenderer {
  public:
    // The preset style sheet of a look's base name, or nothing for an unknown look.
    using PresetCSS = std::function<std::optional<std::string>(std::string_view base)>;

    CueRenderer(std::string baseCSS, PresetCSS presetCSS, CueRendererOptions options = {});
    // Closes the browser, or leaves that to the last running job.
    ~CueRenderer();
    CueRenderer(const CueRenderer&) = delete;
    CueRenderer& operator=(const CueRenderer&) = delete;

    // The on-camera cues (or exactly `only`), plus the cues of `pictures` that are not among
    // them drawn as hidden extras; measured, with JPEG pictures of at most the first three
    // measured cues of `pictures` (all cues when absent, none when empty).
    platform::Task<std::optional<CanvasRender>> render(
        Workspace workspace, std::optional<std::set<std::string>> pictures,
        std::optional<std::vector<std::string>> only);
    // The whole canvas with the given cues, `width` pixels wide.
    platform::Task<std::optional<QImage>> picture(Workspace workspace, std::vector<std::string> ids,
                                                  int width);
    // One cue cut out of the canvas, at most `width` pixels wide.
    platform::Task<std::optional<QImage>> cuePicture(Workspace workspace, std::string id,
                                                     int width);
    // The look sample cue drawn in a look.
    platform::Task<std::optional<QImage>> lookPicture(std::string base, std::string themeCSS,
                                                      int width);
    // A part of the canvas and where it lies, in canvas pixels.
    struct PagePicture {
        QImage image;
        QRect rect;
    };
    // A finished canvas page drawn once, then, for each script in turn (run where no page
    // script reaches), a picture on a transparent background at `width` ÷ 1920 of the part
    // the script answers ([x, y, width, height]; anything else: the whole canvas). None when
    // the page does not load or any step fails.
    platform::Task<std::optional<std::vector<PagePicture>>> pagePictures(std::string page,
                                                                         std::vector<std::string> scripts,
                                                                         int width);

    // ---- Steps, public for their tests
    // Every "files/NAME" of a workspace picture replaced by its data address.
    static std::string inlineFiles(std::string html, const Workspace& workspace);
    static std::map<std::string, double> scales(const std::vector<CueRecord>& records);
    // Shows the pictured cue and hides the other extras.
    static std::string isolating(std::string_view id, const std::vector<std::string>& ids);
    // The expression that measures the cues `ids` of the page (the measuring text, or
    // {tooLong: length}), for the measuring world.
    static std::string measuringScript(const std::vector<std::string>& ids);
    // The page binding the runtime hands script errors to.
    static constexpr const char* errorBinding = "__canvasError";
    // Script errors kept per page load, and the longest kept.
    static constexpr std::size_t maxErrors = 50;
    static constexpr std::size_t maxErrorCharacters = 200;
    // Longest measuring text taken in.
    static constexpr std::size_t maxMeasureCharacters = 8u << 20;

    // ---- State, for tests and diagnostics (main thread)
    bool busy() const;
    std::size_t waiting() const;
    // The browser's process id, 0 before the first job, after it ended or once it closed idle.
    int browserPid() const;
    // Targets opened so far (a new one after each failed load) and browser starts.
    int targetsOpened() const;
    int browserStarts() const;

  private:
    // Everything a job touches; each job holds it until it ends.
    struct Engine;
    std::shared_ptr<Engine> engine_;
};

}  // namespace dorediz::agent
