#pragma once

// A staged deck build's surroundings for tests: a LibreOffice deck of 30 slides imported into
// a temporary workspace with a real PNG per page, the app's transport to a scripted model
// server on 127.0.0.1, and a way to wait for a task on the main thread's event loop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "DoredizAgent/DeckPipeline/DeckPipeline.h"
#include "DoredizAgent/Decks/DeckImport.h"
#include "DoredizAgent/Presentation/DeckBrief.h"
#include "DoredizAgent/Presentation/DeckText.h"
#include "DoredizAgent/Presentation/PNGWriter.h"
#include "DoredizAgent/Transport/BackendTransport.h"
#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "platform/runtime/tests/EventLoop.h"
#include "platform/system/ManualClock.h"
#include "platform/system/tests/TestFolder.h"
#include "tools/scripted-model-server/ScriptedModelServer.h"

namespace dorediz::agent::testing {

// The task's result once the event loop has run it to its end; rethrows its error.
template <typename T>
T await(platform::Task<T> task, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto body = [&]() -> platform::Task<void> {
        try {
            out.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto running = body();
    EXPECT_TRUE(platform::testing::spinUntil([&] { return done; }, limit));
    if (error) std::rethrow_exception(error);
    if (!out) throw std::runtime_error("the task did not finish");
    return std::move(*out);
}

inline std::shared_ptr<const AgentTransport> transportTo(const tools::ScriptedModelServer& server) {
    return std::make_shared<BackendTransport>(
        QUrl(QString::fromStdString(server.url("/v1/agent/turn"))), false, false, std::nullopt,
        [](platform::CancelToken) -> platform::Task<std::string> { co_return "tok"; });
}

// The page picture the import stored for a slide: a small PNG of its own colour.
inline std::string pagePNG(std::int64_t page) {
    std::vector<std::uint8_t> rgb(64 * 36 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = static_cast<std::uint8_t>(page * 7);
        rgb[i + 1] = static_cast<std::uint8_t>(255 - page);
        rgb[i + 2] = static_cast<std::uint8_t>(i / 3 % 251);
    }
    return *PNGWriter::rgb(rgb, 64, 36);
}

class PipelineDeck : public ::testing::Test {
  protected:
    static constexpr int slideCount = 30;

    static void SetUpTestSuite() {
        decks = new TempFolder();
        try {
            writeSampleDeck(decks->path(), "talk.pptx", slideCount, 5);
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete decks;
        decks = nullptr;
    }

    PipelineDeck() : w(folder.path(), clock) { w.prepare(); }

    // The deck "talk" as the import makes it, from `file` (the suite's deck by default).
    void importDeck(const std::filesystem::path& file = {}) {
        ASSERT_EQ(error, "") << "LibreOffice could not write the test deck";
        w.writeFile("talk.pptx", readFile(file.empty() ? decks->path() / "talk.pptx" : file));
        const auto url = *w.fileURL("talk.pptx");
        const DeckImport::Source source = DeckImport::source(DeckText::read(url), "talk.pptx");
        DeckImport::Pictures pictures;
        for (std::int64_t page = 1; page <= static_cast<std::int64_t>(source.pages.size()); ++page)
            pictures[page] = {pagePNG(page), 64, 36, "png", false};
        DeckImport::writeSkeleton(source, "talk", "Talk", pictures, w);
    }

    std::unique_ptr<DeckPipeline> pipeline(const tools::ScriptedModelServer& server) {
        auto p = std::make_unique<DeckPipeline>(w, transportTo(server), services,
                                                RequestMeta::Context{}, clock);
        return p;
    }

    // What the run sets before its stages: the source and the brief's sections.
    void prepareStages(DeckPipeline& p) {
        const DeckBuild build{w, services};
        auto found = await(build.source(std::string("talk")));
        ASSERT_TRUE(std::holds_alternative<DeckBuild::Source>(found));
        p.source = std::get<DeckBuild::Source>(found);
        const auto& src = *p.source;
        auto sections = DeckPipeline::sections(
            DeckBrief::markdown(src.extract, src.file, src.text ? &*src.text : nullptr));
        p.header = sections.header;
        p.briefSlides = sections.slides;
    }

    static inline TempFolder* decks = nullptr;
    static inline std::string error;
    platform::testing::TestFolder folder;
    platform::ManualClock clock;
    Workspace w;
    ToolServices services = ToolServices::none();
};

}  // namespace dorediz::agent::testing
