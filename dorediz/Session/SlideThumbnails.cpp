#include "dorediz/Session/SlideThumbnails.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>

#include "platform/runtime/MainThread.h"

namespace dorediz::session {

namespace {

class CueRendererThumbnails final : public ThumbnailRenderer {
  public:
    CueRendererThumbnails(const std::string& baseCSS, const SlideThumbnails::PresetCSS& presetCSS,
                          const agent::CueRendererOptions& options)
        : renderer_(baseCSS, presetCSS, options) {}

    platform::Task<std::optional<QImage>> picture(agent::Workspace workspace,
                                                  std::vector<std::string> ids, int width) override {
        return renderer_.picture(std::move(workspace), std::move(ids), width);
    }
    platform::Task<std::optional<QImage>> cuePicture(agent::Workspace workspace, std::string id,
                                                     int width) override {
        return renderer_.cuePicture(std::move(workspace), std::move(id), width);
    }
    platform::Task<std::optional<QImage>> lookPicture(std::string base, std::string themeCSS,
                                                      int width) override {
        return renderer_.lookPicture(std::move(base), std::move(themeCSS), width);
    }

  private:
    agent::CueRenderer renderer_;
};

std::string placeTag(const std::string& place, int width) {
    return place + "@" + std::to_string(width);
}

}  // namespace

SlideThumbnails::MakeRenderer SlideThumbnails::cueRenderer(agent::CueRendererOptions options) {
    return [options](const std::string& baseCSS, const PresetCSS& presetCSS) {
        return std::make_shared<CueRendererThumbnails>(baseCSS, presetCSS, options);
    };
}

SlideThumbnails::SlideThumbnails(agent::Workspace workspace, std::string baseCSS,
                                 PresetCSS presetCSS, MakeRenderer makeRenderer)
    : workspace_(std::move(workspace)),
      baseCSS_(std::move(baseCSS)),
      presetCSS_(std::move(presetCSS)),
      makeRenderer_(std::move(makeRenderer)) {}

SlideThumbnails::~SlideThumbnails() {
    // A render still running goes with the renderer, which the cache alone holds: it ends at
    // its next step, and its drain sees the cache gone and stops.
    lifetime_.end();
}

std::optional<QImage> SlideThumbnails::image(const std::string& place, const std::string& key,
                                             const std::vector<std::string>& ids, int width) {
    return ask(Request{key, ids, width, false, std::nullopt}, placeTag(place, width));
}

std::optional<QImage> SlideThumbnails::cueImage(const agent::CueRecord& cue,
                                                const std::string& look, int width) {
    return ask(Request{"cue|" + key({cue.id}, {cue}, look, width), {cue.id}, width, true, std::nullopt},
               placeTag("cue:" + cue.id, width));
}

std::optional<QImage> SlideThumbnails::lookImage(const std::string& base, const std::string& theme,
                                                 int width) {
    // Any hash will do that stays the same for one run of the app.
    const std::string key = "look|" + std::to_string(width) + "|" + base + "#" +
                            std::to_string(std::hash<std::string>{}(theme));
    return ask(Request{key, {}, width, true, Look{base, theme}}, placeTag("look:" + base, width));
}

std::string SlideThumbnails::key(const std::vector<std::string>& ids,
                                 const std::vector<agent::CueRecord>& cues, const std::string& look,
                                 int width) {
    std::string out = std::to_string(width) + "|" + look + "|";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            out += ';';
        }
        const std::string& id = ids[i];
        const auto found = std::find_if(cues.begin(), cues.end(),
                                        [&](const agent::CueRecord& c) { return c.id == id; });
        if (found == cues.end()) {
            out += id + "?";
            continue;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            found->updatedAt.time_since_epoch())
                            .count();
        out += id + "@" + std::to_string(found->x) + "," + std::to_string(found->y) + "," +
               std::to_string(ms);
    }
    return out;
}

std::vector<std::string> SlideThumbnails::ids(const agent::Deck& deck, std::int64_t slide) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    const auto add = [&](const std::string& id) {
        if (seen.insert(id).second) {
            out.push_back(id);
        }
    };
    if (slide >= 0 && slide < static_cast<std::int64_t>(deck.slides.size())) {
        for (const std::string& id : deck.slides[static_cast<std::size_t>(slide)].cueIDs()) {
            add(id);
        }
    }
    for (const std::string& id : deck.alwaysOn) {
        add(id);
    }
    return out;
}

std::optional<QImage> SlideThumbnails::ask(Request request, const std::string& place) {
    const auto& stored = images();
    if (const auto found = stored.find(request.key); found != stored.end()) {
        lastForPlace_[place] = request.key;
        return found->second;
    }
    const bool queued = std::any_of(queue_.begin(), queue_.end(),
                                    [&](const Request& r) { return r.key == request.key; });
    if (!queued) {
        queue_.push_back(std::move(request));
    }
    if (!running_) {
        running_ = true;
        platform::MainThread::post([this, guard = lifetime_.guard()] {
            if (guard) {
                drainTask_.emplace(drain(guard));
            }
        });
    }
    // The place keeps what it showed until the new picture is asked for and found.
    if (const auto last = lastForPlace_.find(place); last != lastForPlace_.end()) {
        if (const auto found = stored.find(last->second); found != stored.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

platform::Task<void> SlideThumbnails::drain(platform::Lifetime::Guard guard) {
    while (!queue_.empty()) {
        Request request = std::move(queue_.front());
        queue_.pop_front();
        if (images().count(request.key)) {
            continue;
        }
        if (!renderer_) {
            renderer_ = makeRenderer_(baseCSS_, presetCSS_);
        }
        std::optional<QImage> picture;
        if (renderer_) {
            picture = co_await render(*renderer_, request);
        }
        if (!guard) {
            co_return;
        }
        if (picture && !picture->isNull()) {
            store(request, std::move(*picture));
        }
    }
    running_ = false;
}

// The renderer is used only to start the render: the render holds what it needs itself.
platform::Task<std::optional<QImage>> SlideThumbnails::render(ThumbnailRenderer& renderer, Request request) {
    try {
        if (request.look) {
            co_return co_await renderer.lookPicture(request.look->base, request.look->theme,
                                                     request.width);
        }
        if (request.crop) {
            if (request.ids.empty()) {
                co_return std::nullopt;
            }
            co_return co_await renderer.cuePicture(workspace_, request.ids.front(), request.width);
        }
        co_return co_await renderer.picture(workspace_, request.ids, request.width);
    } catch (const std::exception&) {
        // A failed render is no picture; the drain goes on with the next request.
        co_return std::nullopt;
    }
}

void SlideThumbnails::store(const Request& request, QImage picture) {
    if (!request.crop) {
        const QSize shown(request.width, request.width * 9 / 16);
        if (picture.size() != shown) {
            picture = picture.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    if (picture.isNull()) {
        return;
    }
    auto stored = images();
    if (const auto old = stored.find(request.key); old != stored.end()) {
        bytes_ -= old->second.sizeInBytes();
        std::erase(order_, request.key);
    }
    bytes_ += picture.sizeInBytes();
    stored[request.key] = std::move(picture);
    order_.push_back(request.key);
    while (bytes_ > maxBytes && order_.size() > 1) {
        if (const auto oldest = stored.find(order_.front()); oldest != stored.end()) {
            bytes_ -= oldest->second.sizeInBytes();
            stored.erase(oldest);
        }
        order_.pop_front();
    }
    images.set(std::move(stored));
}

}  // namespace dorediz::session
