// starter-thumbnails: draws each conversation starter's preview card in each look with the
// cue renderer and writes the pictures the starter strip and the look picker show.
//
//   starter-thumbnails --out FOLDER [--only ID,ID…] [--looks BASE,BASE…] [--chromium PATH]
//
// FOLDER receives "starter-ID-BASE.png" for every starter and look (all of them by default),
// and "starter-look-BASE.png", the look picker's sample card (the id "look" in --only), each
// at most 328 pixels wide: twice the room a 180-point tile leaves inside its padding. The
// checked-in pictures live in resources/thumbnails/. Exits 1 when a picture could not be made.

#include <QCoreApplication>
#include <QImage>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Tools/Starters.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/Task.h"
#include "platform/system/AppTemp.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"

namespace fs = std::filesystem;
using dorediz::agent::CueRenderer;
using dorediz::agent::OverlayComposer;
using dorediz::agent::Starter;
using dorediz::agent::Starters;
using dorediz::agent::Workspace;

namespace {

constexpr int pictureWidth = 328;

// A workspace holding the starter's card as its one cue, in the look `base`.
Workspace cardWorkspace(const fs::path& folder, const Starter& starter, const std::string& base) {
    fs::remove_all(folder);
    for (const char* sub : {"files", "decks", "history"}) {
        fs::create_directories(folder / sub);
    }
    fs::create_directories(folder / "cues" / starter.id);
    Workspace::writeDocument(folder / "style.md", "base: " + base + "\n");
    const std::string dates = R"("createdAt": "2026-03-01T09:30:00Z", "updatedAt": "2026-03-01T09:30:00Z")";
    Workspace::writeDocument(folder / "cues" / starter.id / "cue.json",
                             fmt::format(R"({{"id": "{}", "name": "{}", "summary": "s", "x": 100, "y": 100, )"
                                         R"("visible": true, {}}})",
                                         starter.id, starter.id, dates));
    Workspace::writeDocument(folder / "cues" / starter.id / "cue.html", starter.example);
    return Workspace(folder);
}

// Writes through a temporary name, so a reader never sees half a picture.
bool savePicture(const QImage& image, const fs::path& file) {
    const fs::path temporary = file.parent_path() / ("." + file.filename().string() + ".part");
    if (!image.save(QString::fromStdString(temporary.string()), "PNG")) {
        return false;
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

struct Job {
    fs::path out;
    fs::path work;
    std::vector<Starter> starters;
    bool lookSample = true;
    std::vector<std::string> looks;
};

bool saved(const std::optional<QImage>& picture, const Job& job, const std::string& name) {
    if (!picture || picture->isNull() || !savePicture(*picture, job.out / (name + ".png"))) {
        std::fprintf(stderr, "starter-thumbnails: no picture for %s\n", name.c_str());
        return false;
    }
    std::printf("%s.png %dx%d\n", name.c_str(), picture->width(), picture->height());
    return true;
}

dorediz::platform::Task<void> run(CueRenderer& renderer, Job job) {
    int failures = 0;
    for (const std::string& look : job.looks) {
        for (const Starter& starter : job.starters) {
            const std::string name = Starters::thumbnailName(starter.id, look);
            const Workspace workspace = cardWorkspace(job.work / name, starter, look);
            auto drawn = renderer.cuePicture(workspace, starter.id, pictureWidth);
            const auto picture = co_await std::move(drawn);
            failures += saved(picture, job, name) ? 0 : 1;
        }
        if (job.lookSample) {
            // The sample without a brand: what a look shows until a brand is set.
            auto drawn = renderer.lookPicture(look, std::string(), pictureWidth);
            const auto picture = co_await std::move(drawn);
            failures += saved(picture, job, Starters::thumbnailName(Starters::lookSampleID, look)) ? 0 : 1;
        }
    }
    std::error_code ignored;
    fs::remove_all(job.work, ignored);
    QCoreApplication::exit(failures ? 1 : 0);
}

constexpr const char* usageText =
    "usage: starter-thumbnails --out FOLDER [--only ID,ID…] [--looks BASE,BASE…] [--chromium PATH]\n";
const dorediz::platform::CommandLine commandLine("starter-thumbnails", usageText);

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    QCoreApplication app(argc, argv);
    Job job;
    job.starters = Starters::all();
    job.looks.assign(Workspace::styleBases.begin(), Workspace::styleBases.end());
    dorediz::agent::CueRendererOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return commandLine.wrong();
        }
        const std::string value = argv[++i];
        if (arg == "--out") {
            job.out = value;
        } else if (arg == "--only") {
            job.starters.clear();
            job.lookSample = false;
            for (const std::string& id : dorediz::platform::commaList(value)) {
                if (id == Starters::lookSampleID) {
                    job.lookSample = true;
                    continue;
                }
                auto starter = Starters::starter(id);
                if (!starter) {
                    return commandLine.wrong("no starter " + id);
                }
                job.starters.push_back(*starter);
            }
        } else if (arg == "--looks") {
            job.looks.clear();
            for (const std::string& look : dorediz::platform::commaList(value)) {
                if (std::find(Workspace::styleBases.begin(), Workspace::styleBases.end(), look) ==
                    Workspace::styleBases.end()) {
                    return commandLine.wrong("no look " + look);
                }
                job.looks.push_back(look);
            }
        } else if (arg == "--chromium") {
            options.executable = value;
        } else {
            return commandLine.wrong();
        }
    }
    if (job.out.empty()) {
        return commandLine.wrong();
    }
    const auto temp = dorediz::platform::AppTemp::folder();
    if (!temp) {
        std::fprintf(stderr, "starter-thumbnails: no temporary folder\n");
        return 1;
    }
    job.work = *temp / fmt::format("starter-thumbnails-{}", ::getpid());
    std::error_code error;
    fs::create_directories(job.out, error);
    if (error) {
        std::fprintf(stderr, "starter-thumbnails: cannot make %s: %s\n", job.out.c_str(), error.message().c_str());
        return 1;
    }
    const fs::path agent = dorediz::platform::Folders::resources() / "agent";
    CueRenderer renderer(OverlayComposer::baseCSSFrom(agent), OverlayComposer::presetsFrom(agent), options);
    auto task = run(renderer, std::move(job));
    return app.exec();
}
