// A long agent reply as a message view: building and laying it out, and repainting it.
// Runs offscreen with the app's fonts.
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/MessageText.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "dorediz/Views/Theme.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QPainter>

#include <string>

namespace {

using dorediz::views::Fonts;
using dorediz::views::MessageText;
using dorediz::views::TextRole;
using dorediz::views::Theme;

QApplication& app() {
    return dorediz::views::benchApplication();
}

// 5,000 characters: paragraphs with inline Markdown, two lists and three code blocks.
QString reply() {
    std::string text = "## Plan for the call\n\n";
    const std::string sentence =
        "Open with the **numbers** from the *last quarter*, then move to `churn` and the "
        "[customer story](https://example.com/story). ";
    auto paragraph = [&](int sentences) {
        for (int i = 0; i < sentences; ++i) {
            text += sentence;
        }
        text += "\n\n";
    };
    auto code = [&](int lines) {
        text += "```\n";
        for (int i = 0; i < lines; ++i) {
            text += "let cue" + std::to_string(i) + " = Cue(title: \"Step\", seconds: 30)\n";
        }
        text += "```\n\n";
    };
    paragraph(6);
    for (int i = 0; i < 6; ++i) {
        text += "- Point " + std::to_string(i) + " with **weight** and a `span`\n";
    }
    text += "\n";
    paragraph(5);
    code(8);
    for (int i = 0; i < 6; ++i) {
        text += std::to_string(i + 1) + ". Step with *emphasis* and a [link](https://a.example)\n";
    }
    text += "\n";
    code(6);
    paragraph(6);
    code(6);
    paragraph(4);
    while (text.size() < 5000) {
        paragraph(1);
    }
    return QString::fromStdString(text.substr(0, 5000));
}

// The width of a conversation pane and the height the text needs there, as a parent's layout
// would give them (no window).
void layOut(QWidget& view) {
    view.resize(520, view.heightForWidth(520));
    view.layout()->activate();
}

void BM_MessageTextBuildAndLayout(benchmark::State& state) {
    app();
    const QString text = reply();
    state.counters["characters"] = static_cast<double>(text.size());
    for (auto _ : state) {
        MessageText view(text, TextRole::body, Theme::ink());
        layOut(view);
        benchmark::DoNotOptimize(view.height());
    }
}
BENCHMARK(BM_MessageTextBuildAndLayout)->Unit(benchmark::kMillisecond);

// The build alone (blocks parsed, inline Markdown read, widgets made), to tell it from layout.
void BM_MessageTextBuildOnly(benchmark::State& state) {
    app();
    const QString text = reply();
    for (auto _ : state) {
        MessageText view(text, TextRole::body, Theme::ink());
        benchmark::DoNotOptimize(view.blocks().size());
    }
}
BENCHMARK(BM_MessageTextBuildOnly)->Unit(benchmark::kMillisecond);

void BM_MessageTextRepaint(benchmark::State& state) {
    app();
    MessageText view(reply(), TextRole::body, Theme::ink());
    layOut(view);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Theme::window());
        QPainter painter(&image);
        view.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.end();
        benchmark::ClobberMemory();
    }
    state.counters["height"] = view.height();
}
BENCHMARK(BM_MessageTextRepaint)->Unit(benchmark::kMillisecond);

}  // namespace
