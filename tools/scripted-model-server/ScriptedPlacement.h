#pragma once

// Where the rules put a card: inside the camera picture and over no visible card. The boxes
// come from the text the app sends, the workspace snapshot before the turn ("- id "Name" ·
// visible · at 64,64 · 560×240") and the render check after a change ("- id 560×240 at
// 64,64 · overlaps welcome (500×180 at 64,64) by …").
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorediz::tools {

struct CueBox {
    std::string id;
    int x = 0, y = 0;
    std::optional<int> width, height;  // nothing until the app has measured the cue
    bool visible = true;
};

// What the render check said of one cue.
struct RenderedCue {
    CueBox box;
    bool offCanvas = false;         // runs past the bottom or the right edge
    std::vector<CueBox> overlapped;  // the visible cues it lies over
    bool problem() const { return offCanvas || !overlapped.empty(); }
};

class ScriptedPlacement {
  public:
    static constexpr int canvasWidth = 1920, canvasHeight = 1080, margin = 64;
    // The size a cue is taken to have before it is measured.
    static constexpr int unmeasuredWidth = 560, unmeasuredHeight = 240;

    // The cues of a workspace snapshot, in its order; none when the text holds none.
    static std::vector<CueBox> snapshot(std::string_view text);
    // The render check's line of `id`, when the text is a render check and holds one; the
    // other cues it names become known boxes too (`seen`).
    static std::optional<RenderedCue> rendered(std::string_view text, std::string_view id,
                                               std::vector<CueBox>* seen = nullptr);
    static bool isRenderCheck(std::string_view text);

    // A place for a card of that size: `across` -1 left, 0 middle, 1 right, `down` the same for
    // top and bottom; the wished place first when it is free, then the corners and edges in a
    // fixed order. Nothing when no such place is free of the other visible cues.
    struct Spot {
        int x = 0, y = 0;
        int across = 0, down = 0;
    };
    static std::optional<Spot> freeSpot(int width, int height, int across, int down,
                                        const std::vector<CueBox>& others,
                                        std::string_view self);
    static Spot spotAt(int width, int height, int across, int down);
};

}  // namespace dorediz::tools
