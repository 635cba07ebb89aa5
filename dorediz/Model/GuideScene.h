#pragma once

#include <QRectF>

#include <optional>

namespace dorediz::model {

// The ring the spotlight draws: the numbered ring of guide step n, or the dashed one around a
// mirror setting.
struct GuideRing {
    enum class Kind { step, mirror };
    Kind kind = Kind::step;
    int number = 0;  // for step only

    static GuideRing step(int n) { return {Kind::step, n}; }
    static GuideRing mirror() { return {Kind::mirror, 0}; }
    bool operator==(const GuideRing& other) const {
        return kind == other.kind && (kind == Kind::mirror || number == other.number);
    }
};

// Where the call-application guide stands: the step to show, the control to ring, the window
// the guide card sits beside and whether a meeting window is open. Rectangles are in root
// coordinates (origin top left, y down).
struct GuideScene {
    std::optional<int> step;
    std::optional<QRectF> target;
    std::optional<GuideRing> ring;
    std::optional<QRectF> anchor;
    bool inMeeting = false;
    bool operator==(const GuideScene&) const = default;
};

}  // namespace dorediz::model
