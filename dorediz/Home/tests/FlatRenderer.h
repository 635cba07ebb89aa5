#pragma once

// A stand-in for the cue renderer behind a real thumbnail cache: pictures in one colour at
// once, or held until released (a cache that never delivers while the test looks).

#include <QColor>
#include <QImage>

#include <coroutine>
#include <memory>
#include <vector>

#include "dorediz/Session/SlideThumbnails.h"

namespace dorediz::home::testing {

class FlatRenderer final : public session::ThumbnailRenderer {
  public:
    bool holding = false;
    QColor colour = QColor(40, 120, 220);
    int asked = 0;

    // Lets every held render finish; before the cache goes, so no frame is left waiting.
    void release() {
        holding = false;
        std::vector<std::coroutine_handle<>> held = std::move(held_);
        for (auto h : held) {
            h.resume();
        }
    }

    platform::Task<std::optional<QImage>> picture(agent::Workspace, std::vector<std::string>, int width) override {
        ++asked;
        if (holding) {
            co_await Hold{this};
        }
        co_return made(width, width * 9 / 16);
    }
    // A card twice as wide as it is high, so a fitted picture leaves the gradient showing.
    platform::Task<std::optional<QImage>> cuePicture(agent::Workspace, std::string, int width) override {
        ++asked;
        if (holding) {
            co_await Hold{this};
        }
        co_return made(width / 2, width / 4);
    }
    platform::Task<std::optional<QImage>> lookPicture(std::string, std::string, int) override {
        co_return std::nullopt;
    }

    // A cache over `workspace` drawing with `renderer`.
    static std::unique_ptr<session::SlideThumbnails> cache(const agent::Workspace& workspace,
                                                           std::shared_ptr<FlatRenderer> renderer) {
        return std::make_unique<session::SlideThumbnails>(
            workspace, "", [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
            [renderer](const std::string&, const session::SlideThumbnails::PresetCSS&) { return renderer; });
    }

  private:
    struct Hold {
        FlatRenderer* renderer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { renderer->held_.push_back(h); }
        void await_resume() const noexcept {}
    };
    std::optional<QImage> made(int width, int height) const {
        QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
        image.fill(colour);
        return image;
    }
    std::vector<std::coroutine_handle<>> held_;
};

}  // namespace dorediz::home::testing
