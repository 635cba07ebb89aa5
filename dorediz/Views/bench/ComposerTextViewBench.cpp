// Typing in the message field offscreen, as the composer holds it (the owner applies the
// field's height to its frame): one keystroke from the key event to the repainted field, with
// an 8-line draft and with a 1 MB one, and how often the owner's layout is asked to redo
// itself over 100 keystrokes that leave the height as it is (a character typed, then deleted).
#include "dorediz/Views/ComposerTextView.h"
#include "dorediz/Views/bench/BenchApplication.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <cmath>

namespace {

using dorediz::views::ComposerState;
using dorediz::views::ComposerTextView;

// Counts the layout requests the owner receives.
class Host final : public QWidget {
  public:
    int relayouts = 0;

  protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) {
            ++relayouts;
        }
        return QWidget::event(event);
    }
};

QString draft(int lines, int totalBytes) {
    QString text;
    for (int i = 0; text.size() < totalBytes || i < lines; ++i) {
        if (i) {
            text += '\n';
        }
        text += QString("line %1 of the draft").arg(i + 1);
    }
    return text;
}

void key(QWidget* target, Qt::Key k, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

void BM_ComposerKeystrokeToRepaint(benchmark::State& state) {
    dorediz::views::benchApplication();
    ComposerState composer;
    Host host;
    host.resize(360, 260);
    auto* column = new QVBoxLayout(&host);
    auto* field = new ComposerTextView(composer, "What should be on camera?", 8, &host);
    column->addWidget(field);
    column->addStretch(1);
    auto watch = composer.height.subscribe([field](qreal h) { field->setFixedHeight(int(std::ceil(h))); });
    composer.draft.set(draft(8, int(state.range(0))));
    host.show();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    field->moveCursor(QTextCursor::End);
    const int writesBefore = field->heightWrites();
    host.relayouts = 0;
    for (auto _ : state) {
        key(field, Qt::Key_X, "x");
        field->viewport()->repaint();
        key(field, Qt::Key_Backspace, QString());
        field->viewport()->repaint();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    const double keystrokes = double(state.iterations()) * 2;
    state.counters["keystrokes"] = keystrokes;
    state.counters["per_keystroke"] = benchmark::Counter(keystrokes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["relayouts_per_100"] = host.relayouts * 100.0 / keystrokes;
    state.counters["height_writes_per_100"] = (field->heightWrites() - writesBefore) * 100.0 / keystrokes;
}
BENCHMARK(BM_ComposerKeystrokeToRepaint)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
