#pragma once

// The app's cache of small pictures of what cues look like when drawn: a deck slide, one cue
// card, or the sample page of a look. A view asks by content key and is answered at once:
// with the picture when it is stored, else with the picture it last got at the same place
// (or nothing) while the render waits in the queue, so a list keeps its old picture until
// the new one is ready. Renders run one at a time on an off-screen cue renderer made at the
// first need; finished pictures are published through `images`.
//
// Owned by the agent session. Main thread only.

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Cues/CueRecord.h"
#include "DoredizAgent/Workspace/Deck.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "dorediz/Model/Observable.h"
#include "platform/runtime/Lifetime.h"
#include "platform/runtime/Task.h"

namespace dorediz::session {

// What draws the pictures: the cue renderer, or a stand-in in tests. Each render is awaited
// before the next starts.
class ThumbnailRenderer {
  public:
    virtual ~ThumbnailRenderer() = default;
    virtual platform::Task<std::optional<QImage>> picture(agent::Workspace workspace,
                                                          std::vector<std::string> ids, int width) = 0;
    virtual platform::Task<std::optional<QImage>> cuePicture(agent::Workspace workspace,
                                                             std::string id, int width) = 0;
    virtual platform::Task<std::optional<QImage>> lookPicture(std::string base,
                                                              std::string themeCSS, int width) = 0;
};

class SlideThumbnails {
  public:
    using PresetCSS = agent::CueRenderer::PresetCSS;
    using MakeRenderer = std::function<std::shared_ptr<ThumbnailRenderer>(const std::string& baseCSS,
                                                                          const PresetCSS& presetCSS)>;

    struct Look {
        std::string base;
        std::string theme;
        friend bool operator==(const Look&, const Look&) = default;
    };
    struct Request {
        std::string key;
        std::vector<std::string> ids;
        int width = 0;
        bool crop = false;  // the picture keeps its own size instead of a 16:9 frame
        std::optional<Look> look;
    };

    // The decoded pictures kept, in bytes; the oldest go first, the newest always stays.
    static constexpr std::int64_t maxBytes = std::int64_t(64) << 20;

    // A cue renderer with these options (the default renderer).
    static MakeRenderer cueRenderer(agent::CueRendererOptions options = {});

    SlideThumbnails(agent::Workspace workspace, std::string baseCSS, PresetCSS presetCSS,
                    MakeRenderer makeRenderer = cueRenderer());
    ~SlideThumbnails();
    SlideThumbnails(const SlideThumbnails&) = delete;
    SlideThumbnails& operator=(const SlideThumbnails&) = delete;

    // Finished pictures by key.
    model::Observable<std::map<std::string, QImage>> images;

    // A slide's picture (16:9, `width` wide) for the cues `ids`, under a key from key().
    std::optional<QImage> image(const std::string& place, const std::string& key,
                                const std::vector<std::string>& ids, int width);
    // One cue card at its own size, at most `width` wide.
    std::optional<QImage> cueImage(const agent::CueRecord& cue, const std::string& look, int width);
    // The look's sample card.
    std::optional<QImage> lookImage(const std::string& base, const std::string& theme, int width);

    // "W|LOOK|" then "ID@X,Y,UPDATEDMS" per id joined by ";" ("ID?" for a cue not in `cues`):
    // any move, edit, look or width change makes a new key.
    static std::string key(const std::vector<std::string>& ids,
                           const std::vector<agent::CueRecord>& cues, const std::string& look,
                           int width);
    // The slide's cues, then the deck's always-on cues, each once; only the always-on cues
    // for an index outside the deck.
    static std::vector<std::string> ids(const agent::Deck& deck, std::int64_t slide);

    // ---- State, for tests and diagnostics
    const std::map<std::string, std::string>& lastForPlace() const { return lastForPlace_; }
    const std::deque<std::string>& order() const { return order_; }
    std::int64_t bytes() const { return bytes_; }
    const std::deque<Request>& queue() const { return queue_; }
    bool running() const { return running_; }
    bool hasRenderer() const { return renderer_ != nullptr; }

  private:
    std::optional<QImage> ask(Request request, const std::string& place);
    platform::Task<void> drain(platform::Lifetime::Guard guard);
    platform::Task<std::optional<QImage>> render(ThumbnailRenderer& renderer, Request request);
    void store(const Request& request, QImage picture);

    agent::Workspace workspace_;
    std::string baseCSS_;
    PresetCSS presetCSS_;
    MakeRenderer makeRenderer_;

    std::map<std::string, std::string> lastForPlace_;  // place tag -> key last answered there
    std::deque<std::string> order_;                    // stored keys, oldest first
    std::int64_t bytes_ = 0;                           // of the stored pictures
    std::deque<Request> queue_;
    bool running_ = false;
    std::shared_ptr<ThumbnailRenderer> renderer_;
    std::optional<platform::Task<void>> drainTask_;
    // Last: the drain checks it after every wait.
    platform::Lifetime lifetime_;
};

}  // namespace dorediz::session
