// cue-render: draws a workspace's on-camera cues off screen the way the agent's render check
// does, and writes what it measured for reviewers.
//
//   cue-render DIR --out FOLDER [--only ID,ID…] [--pictures ID,ID…] [--chromium PATH]
//
// FOLDER receives "render.json" (every measurement, the script errors and the hidden cues),
// "report.txt" (the render check the model reads), one "ID.jpg" per picture the render took
// (at most three; --pictures names the cues, all by default), and "canvas.png", the whole
// canvas with the drawn cues. Exits 1 when nothing could be rendered.

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "DoredizAgent/Canvas/CueRenderer.h"
#include "DoredizAgent/Overlay/OverlayComposer.h"
#include "DoredizAgent/Workspace/Workspace.h"
#include "platform/runtime/Task.h"
#include "platform/system/CommandLine.h"
#include "platform/system/Folders.h"

namespace fs = std::filesystem;
using dorediz::agent::CanvasRender;
using dorediz::agent::CueRenderer;
using dorediz::agent::JSONValue;
using dorediz::agent::OverlayComposer;
using dorediz::agent::Workspace;

namespace {

JSONValue measurementJSON(const CanvasRender::Measurement& m) {
    JSONValue::Array texts;
    for (const auto& run : m.texts) {
        texts.emplace_back(JSONValue::Object{{"px", run.px}, {"text", run.text}, {"element", run.element}});
    }
    return JSONValue::Object{{"id", m.id},
                             {"x", m.x},
                             {"y", m.y},
                             {"width", m.width},
                             {"height", m.height},
                             {"spillBottom", m.spillBottom},
                             {"spillRight", m.spillRight},
                             {"floor", m.floor},
                             {"radius", m.radius},
                             {"texts", std::move(texts)}};
}

struct Job {
    Workspace workspace;
    fs::path out;
    std::optional<std::vector<std::string>> only;
    std::optional<std::set<std::string>> pictures;
    int status = 1;
};

dorediz::platform::Task<void> run(CueRenderer& renderer, Job& job) {
    const auto render = co_await renderer.render(job.workspace, job.pictures, job.only);
    if (!render) {
        std::fprintf(stderr, "cue-render: nothing could be rendered\n");
        QCoreApplication::exit(1);
        co_return;
    }
    JSONValue::Array measurements;
    std::vector<std::string> drawn;
    for (const auto& m : render->measurements) {
        measurements.push_back(measurementJSON(m));
        drawn.push_back(m.id);
    }
    JSONValue::Array errors(render->scriptErrors.begin(), render->scriptErrors.end());
    JSONValue::Array hidden(render->hidden.begin(), render->hidden.end());
    JSONValue::Array unmeasured(render->unmeasured.begin(), render->unmeasured.end());
    JSONValue::Array pictured;
    for (const auto& picture : render->pictures) {
        const std::string name = picture.id + ".jpg";
        Workspace::writeDocument(job.out / name,
                                 std::string(picture.jpeg.begin(), picture.jpeg.end()));
        pictured.emplace_back(name);
    }
    const JSONValue document = JSONValue::Object{{"measurements", std::move(measurements)},
                                                 {"scriptErrors", std::move(errors)},
                                                 {"hidden", std::move(hidden)},
                                                 {"unmeasured", std::move(unmeasured)},
                                                 {"pictures", std::move(pictured)}};
    Workspace::writeDocument(job.out / "render.json", document.text(true) + "\n");
    const std::string report = render->report(std::nullopt);
    Workspace::writeDocument(job.out / "report.txt", report + "\n");

    const auto canvas = co_await renderer.picture(job.workspace, drawn, 1920);
    if (canvas) {
        canvas->save(QString::fromStdString((job.out / "canvas.png").string()), "PNG");
    }
    std::printf("%s\n", report.c_str());
    QCoreApplication::exit(0);
}

constexpr const char* usageText =
    "usage: cue-render DIR --out FOLDER [--only ID,ID…] [--pictures ID,ID…] "
    "[--chromium PATH]\n";
const dorediz::platform::CommandLine commandLine("cue-render", usageText);

int usage() {
    return commandLine.wrong();
}

}  // namespace

int main(int argc, char** argv) {
    commandLine.answerStandardOptions(argc, argv);
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return usage();
    }
    Job job{Workspace(argv[1]), {}, std::nullopt, std::nullopt};
    dorediz::agent::CueRendererOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        const std::string value = argv[++i];
        if (arg == "--out") {
            job.out = value;
        } else if (arg == "--only") {
            job.only = dorediz::platform::commaList(value);
        } else if (arg == "--pictures") {
            const auto ids = dorediz::platform::commaList(value);
            job.pictures = std::set<std::string>(ids.begin(), ids.end());
        } else if (arg == "--chromium") {
            options.executable = value;
        } else {
            return usage();
        }
    }
    if (job.out.empty()) {
        return usage();
    }
    if (!fs::is_directory(job.workspace.cuesURL())) {
        std::fprintf(stderr, "cue-render: %s holds no workspace (no cues folder)\n", argv[1]);
        return 1;
    }
    std::error_code error;
    fs::create_directories(job.out, error);
    if (error) {
        std::fprintf(stderr, "cue-render: cannot make %s: %s\n", job.out.c_str(),
                     error.message().c_str());
        return 1;
    }
    const fs::path agent = dorediz::platform::Folders::resources() / "agent";
    CueRenderer renderer(OverlayComposer::baseCSSFrom(agent), OverlayComposer::presetsFrom(agent),
                         options);
    auto task = run(renderer, job);
    return app.exec();
}
