#pragma once

class QToolButton;

namespace dorediz::views {

// The Studio screen's tool pill on a plain QToolButton (with or without a menu): brand text
// and tint when on, soft grey when off; Theme::bar fill in a radius-8 rounded rectangle with
// a 1 px border (brand at 0.40 on, hairline white off); height 26, 12 px horizontal padding;
// clicks count inside the shape only; no hover look, no animation.
struct StageToolStyle {
    // Applies the look, or changes it at once when applied again.
    static void apply(QToolButton* button, bool on);
    static bool isOn(const QToolButton* button);
};

}  // namespace dorediz::views
