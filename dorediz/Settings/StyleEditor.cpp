/*
 * Edits the agent's style notes as plain text and writes them back to its workspace. Each change
 * of the text restarts a delayed save, and losing focus saves at once. Notes published by the
 * agent replace the text only while the editor is out of focus, so they do not overwrite what is
 * being typed. text_ mirrors the editor and is what gets compared and saved, while the line under
 * the well shows either the hint or the message of a failed save.
 */
#include "dorediz/Settings/StyleEditor.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "dorediz/Session/AgentSession.h"
#include "dorediz/Settings/SettingsColors.h"
#include "dorediz/Settings/SettingsText.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::settings {

using views::Theme;

namespace {

constexpr int padding = 4;

// The editor's well: Theme::well rounded 8, outlined in the editor's colour.
class Well final : public QWidget {
  public:
    // Keeps a reference to the editor around it and asks for the outline at each paint. A change
    // of that colour shows only after update() on the well, as focusChanged does.
    explicit Well(const StyleEditor& owner) : owner_(owner) { setObjectName("styleWell"); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath path = views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
        painter.fillPath(path, Theme::well());
        painter.strokePath(path, QPen(owner_.outline(), 1));
    }

  private:
    const StyleEditor& owner_;
};

}  // namespace

void StyleTextEdit::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (onFocus) {
        onFocus(true);
    }
}

void StyleTextEdit::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (onFocus) {
        onFocus(false);
    }
}

// Counts line feeds, not wrapped lines: an empty text is 1 line and "a\nb" is 2, while a long line
// that wraps adds no height. The clamp holds short and long texts within the limits.
int StyleEditor::editorHeight(const QString& text) {
    const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
    return std::clamp(lines * lineHeight + 18, minimumHeight, maximumHeight);
}

// "abc" becomes "abc\n", while "abc\n" and an empty text stay as they are, so applying it twice
// changes nothing more.
std::string StyleEditor::stored(const QString& text) {
    std::string out = text.toStdString();
    if (!out.empty() && out.back() != '\n') {
        out.push_back('\n');
    }
    return out;
}

StyleEditor::StyleEditor(session::AgentSession& agent, QWidget* parent)
    : QWidget(parent), agent_(agent), contrast_(SettingsColors::increaseContrast()) {
    setObjectName("styleEditor");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    frame_ = new Well(*this);
    auto* inside = new QVBoxLayout(frame_);
    inside->setContentsMargins(padding, padding, padding, padding);
    editor_ = new StyleTextEdit;
    editor_->setObjectName("styleText");
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setFont(views::Fonts::monospaced(12));
    // Tab types a tab character here instead of moving the focus on.
    editor_->setTabChangesFocus(false);
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The viewport and the style sheet both leave the background out, so the well painted behind
    // the text shows through.
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setStyleSheet(QString("QPlainTextEdit { background: transparent; color: %1; }").arg(Theme::ink().name()));
    editor_->document()->setDocumentMargin(0);
    inside->addWidget(editor_);
    column->addWidget(frame_);

    note_ = settingsLabel(QString(), views::Fonts::system(12), Theme::ink());
    note_->setWordWrap(true);
    note_->setMaximumWidth(kSettingsTextWidth);
    // Caps the note at two lines, so a long error message cannot stretch the editor.
    note_->setMaximumHeight(2 * QFontMetrics(note_->font()).lineSpacing());
    note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(note_);
    showProblem(std::nullopt);

    editor_->onFocus = [this](bool focused) { focusChanged(focused); };
    // Connected before the text is loaded, because edited() has to run for that load to fill text_
    // and schedule the save.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { edited(); });
    // Appearing takes the stored notes, which counts as a change: a file without its final
    // line feed is saved with one.
    editor_->setPlainText(QString::fromUtf8(agent_.published.styleMD()));
    // Sets the starting height even if loading the notes reported no change.
    frame_->setFixedHeight(editorHeight(text_));
    subscriptions_.push_back(agent_.published.styleMD.subscribe(
        [this](const std::string& styleMD) { outsideChange(styleMD); }, {.dropDuplicates = true}));
}

StyleEditor::~StyleEditor() {
    subscriptions_.clear();
    saveTask_.cancel();
    // The text widget is a child and is destroyed after this body, by the QWidget base. A focus
    // event during that time must not call back into an editor that is already gone.
    editor_->onFocus = nullptr;
}

QColor StyleEditor::outline() const {
    if (focused_) {
        QColor brand = Theme::brand();
        brand.setAlphaF(0.5f);
        return brand;
    }
    return SettingsColors::hairline(contrast_);
}

void StyleEditor::edited() {
    text_ = editor_->toPlainText();
    frame_->setFixedHeight(editorHeight(text_));
    // A newer change replaces the pending save, so an outdated one never runs after it.
    saveTask_ = platform::MainTimer::after(saveDelay, [this] { save(); }, agent_.clock());
}

void StyleEditor::focusChanged(bool focused) {
    focused_ = focused;
    frame_->update();
    if (!focused) {
        // The save below covers the pending one, which would only repeat it.
        saveTask_.cancel();
        save();
    }
}

void StyleEditor::outsideChange(const std::string& styleMD) {
    if (focused_) {
        return;
    }
    const QString outside = QString::fromUtf8(styleMD);
    // The comparison is exact: with "abc" in the editor, a published "abc\n" counts as a change
    // and is loaded.
    if (outside == text_) {
        return;
    }
    showProblem(std::nullopt);
    // Fires textChanged, so edited() updates text_ and the height and schedules a save. That save
    // writes nothing if the workspace already holds the same notes.
    editor_->setPlainText(outside);
}

void StyleEditor::save() {
    const std::string notes = stored(text_);
    // Equal notes skip both the write and the refresh, so the save that follows loading leaves a
    // properly ended file untouched.
    if (agent_.workspace().styleMD() == notes) {
        showProblem(std::nullopt);
        return;
    }
    try {
        agent_.workspace().writeStyleMD(notes);
    } catch (const std::exception& error) {
        // The text stays in the editor after a failed write, and the next change or loss of focus
        // tries again.
        showProblem(QString::fromUtf8(error.what()));
        return;
    }
    agent_.refreshComposeSync();
    showProblem(std::nullopt);
}

void StyleEditor::showProblem(std::optional<QString> problem) {
    problem_ = std::move(problem);
    const QColor tone = Theme::shade(problem_ ? Theme::Shade::softGrey : Theme::Shade::dimGrey, contrast_);
    QPalette palette = note_->palette();
    palette.setColor(QPalette::WindowText, tone);
    note_->setPalette(palette);
    // Without a problem the hint comes back, which is also how an earlier error is cleared.
    note_->setText(problem_ ? *problem_ : QString(hint));
}

}  // namespace dorediz::settings
