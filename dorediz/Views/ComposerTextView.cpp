#include "dorediz/Views/ComposerTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>

#include <algorithm>
#include <cmath>

#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/PastedImage.h"
#include "dorediz/Views/TextWrap.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::views {

ComposerState::ComposerState() : height(ComposerTextView::oneLineHeight()) {}

ComposerTextView::ComposerTextView(ComposerState& state, QString placeholder, int maxLines, QWidget* parent)
    : QPlainTextEdit(parent),
      state_(state),
      stateAlive_(state.lifetime.guard()),
      placeholder_(std::move(placeholder)),
      maxLines_(std::max(1, maxLines)),
      lastFocusRequest_(state.focusRequest()) {
    beep = [] { QApplication::beep(); };
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, Theme::ink());
    setPalette(palette);
    setFont(font());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A thin bar, shown only while the text overflows.
    verticalScrollBar()->setStyleSheet(
        "QScrollBar:vertical{width:6px;background:transparent;margin:0}"
        "QScrollBar::handle:vertical{background:rgba(255,255,255,0.28);border-radius:3px;min-height:16px}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent}");
    setUndoRedoEnabled(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(wrapModeFor(state_.draft()));
    document()->setDocumentMargin(0);
    setViewportMargins(0, int(verticalInset), 0, int(verticalInset));
    setAcceptDrops(true);
    setAccessibleName("Message");
    setAccessibleDescription("Return sends. Shift Return adds a line.");
    setPlainText(state_.draft());
    moveCursor(QTextCursor::End);
    document()->clearUndoRedoStacks();
    repaintOnAccessibilityChange(this);

    connect(this, &QPlainTextEdit::textChanged, this, [this] { typed(); });
    draftWatch_ = state_.draft.subscribe([this](const QString& text) {
        if (!isEditing_ && text != toPlainText()) {
            replace(text);
        }
    });
    focusWatch_ = state_.focusRequest.subscribe([this](int request) {
        if (request != lastFocusRequest_) {
            lastFocusRequest_ = request;
            focusPending_ = true;
            applyPendingFocus();
        }
    });
    // After the owner has laid itself out: the first measure, and a focus asked for before
    // the field existed.
    const bool focusAtStart = state_.focusRequest() > 0;
    QPointer<ComposerTextView> self(this);
    platform::MainThread::post([self, focusAtStart] {
        if (!self) {
            return;
        }
        self->measure();
        if (focusAtStart) {
            self->focusPending_ = true;
            self->applyPendingFocus();
        }
    });
}

ComposerTextView::~ComposerTextView() {
    draftWatch_.reset();
    focusWatch_.reset();
    document()->clearUndoRedoStacks();
}

const QFont& ComposerTextView::font() {
    static const QFont made = Fonts::system(13);
    return made;
}

qreal ComposerTextView::lineHeight() {
    static const qreal height = std::ceil(QFontMetricsF(font()).lineSpacing());
    return height;
}

QColor ComposerTextView::placeholderColour(bool increaseContrast) {
    return Theme::shade(Theme::Shade::mutedGrey, increaseContrast);
}

void ComposerTextView::setPlaceholder(const QString& placeholder) {
    if (placeholder != placeholder_) {
        placeholder_ = placeholder;
        viewport()->update();
    }
}

void ComposerTextView::fitWrapTo(const QString& text) {
    const QTextOption::WrapMode mode = wrapModeFor(text);
    if (mode != wordWrapMode()) {
        setWordWrapMode(mode);
    }
}

void ComposerTextView::insertFromMimeData(const QMimeData* source) {
    // Before the text goes in: laying out a long pasted run between words would freeze the field.
    if (source && source->hasText()) {
        fitWrapTo(toPlainText() + source->text());
    }
    QPlainTextEdit::insertFromMimeData(source);
}

void ComposerTextView::typed() {
    if (replacing_) {
        return;
    }
    fitWrapTo(toPlainText());
    if (ComposerState* shared = state()) {
        isEditing_ = true;
        shared->draft.set(toPlainText());
        isEditing_ = false;
    }
    measure();
    viewport()->update();  // the placeholder goes with the first character
}

void ComposerTextView::replace(const QString& text) {
    // Wrapping anywhere from before the long text arrives; between words only once it has gone.
    const bool anywhere = wrapModeFor(text) == QTextOption::WrapAnywhere;
    if (anywhere) {
        fitWrapTo(text);
    }
    replacing_ = true;
    setPlainText(text);
    replacing_ = false;
    if (!anywhere) {
        fitWrapTo(text);
    }
    document()->clearUndoRedoStacks();
    moveCursor(QTextCursor::End);
    queueMeasure();
}

void ComposerTextView::queueMeasure() {
    QPointer<ComposerTextView> self(this);
    platform::MainThread::post([self] {
        if (self) {
            self->measure();
        }
    });
}

void ComposerTextView::measure() {
    const qreal line = lineHeight();
    const qreal cap = line * maxLines_;
    // The plain-text layout counts lines, so the blocks' laid-out heights are summed; past
    // the cap only the overflow matters, so a long draft costs no more than a short one.
    qreal used = 0;
    const QAbstractTextDocumentLayout* layout = document()->documentLayout();
    for (QTextBlock block = document()->begin(); block.isValid() && used <= cap; block = block.next()) {
        used += layout->blockBoundingRect(block).height();
    }
    const qreal content = std::max(line, std::ceil(used));
    const bool overflows = cap < content;
    if (overflows != overflowing_) {
        overflowing_ = overflows;
        setVerticalScrollBarPolicy(overflows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    }
    const qreal needed = std::min(cap, content) + 2 * verticalInset;
    ComposerState* shared = state();
    if (shared && std::abs(needed - shared->height()) > 0.5) {
        ++heightWrites_;
        shared->height.set(needed);
    }
}

void ComposerTextView::applyPendingFocus() {
    QPointer<ComposerTextView> self(this);
    platform::MainThread::post([self] {
        if (!self || !self->focusPending_ || !self->isVisible()) {
            return;
        }
        // The focus within its own window: an inactive window is not raised, and the field
        // gets the focus (and clears the request) once the window is activated.
        self->setFocus(Qt::OtherFocusReason);
        if (self->hasFocus()) {
            self->focusPending_ = false;
        }
    });
}

bool ComposerTextView::event(QEvent* event) {
    // Return sends what is typed here, before any Return shortcut of the window (a ringed
    // starter pill's) can take it; with nothing typed the shortcut keeps it.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            event->setAccepted(!document()->isEmpty());
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void ComposerTextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (event->modifiers() & (Qt::ShiftModifier | Qt::AltModifier)) {
            insertPlainText("\n");
        } else if (onSend) {
            onSend();
        }
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        if (onEscape) {
            onEscape();
        }
        event->accept();
        return;
    }
    if (event == QKeySequence::Paste) {
        pasteFromClipboard();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerTextView::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (placeholder_.isEmpty() || !document()->isEmpty()) {
        return;
    }
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(placeholderColour(Accessibility::shared().increaseContrast()));
    const QRectF origin = blockBoundingGeometry(document()->begin()).translated(contentOffset());
    painter.drawText(QRectF(origin.left(), origin.top(), viewport()->width(), lineHeight()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, placeholder_);
}

void ComposerTextView::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    focusPending_ = false;
    setFlag(&ComposerState::focused, true);
}

void ComposerTextView::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    setFlag(&ComposerState::focused, false);
}

void ComposerTextView::setFlag(platform::Observable<bool> ComposerState::*flag, bool on) {
    ComposerState* shared = state();
    if (shared && (shared->*flag)() != on) {
        (shared->*flag).set(on);
    }
}

void ComposerTextView::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    if (focusPending_) {
        applyPendingFocus();
    }
}

void ComposerTextView::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    // Moved into another window: a pending request may be carried out there.
    if (event->type() == QEvent::ParentChange && focusPending_) {
        applyPendingFocus();
    }
}

void ComposerTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // Wrapping follows the width, so the needed height does too.
    if (viewport()->width() != measuredWidth_) {
        measuredWidth_ = viewport()->width();
        measure();
    }
}

std::optional<std::vector<QUrl>> ComposerTextView::fileURLs(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) {
        return std::nullopt;
    }
    std::vector<QUrl> files;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            files.push_back(url);
        }
    }
    if (files.empty()) {
        return std::nullopt;
    }
    return files;
}

std::optional<std::vector<QUrl>> ComposerTextView::droppedFiles(const QMimeData* mime) const {
    if (!onDropFiles) {
        return std::nullopt;
    }
    return fileURLs(mime);
}

namespace {

bool holdsPicture(const QMimeData* mime) {
    if (mime->hasImage()) {
        return true;
    }
    const QStringList formats = mime->formats();
    return std::any_of(formats.begin(), formats.end(), [](const QString& f) { return f.startsWith("image/"); });
}

}  // namespace

bool ComposerTextView::pastesFiles(const QMimeData* mime) const {
    if (!onPasteFiles || !mime) {
        return false;
    }
    if (fileURLs(mime)) {
        return true;
    }
    if (!holdsPicture(mime)) {
        return false;
    }
    return PastedImage::isPicture(mime->hasText() ? std::optional<QString>(mime->text()) : std::nullopt);
}

void ComposerTextView::pasteFromClipboard() {
    // The X11 CLIPBOARD selection; a middle-click paste of PRIMARY stays the field's own.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!pastesFiles(mime)) {
        paste();
        return;
    }
    if (auto files = fileURLs(mime)) {
        onPasteFiles(*files);
        return;
    }
    const auto written = pasteFolder ? PastedImage::write(*mime, *pasteFolder) : PastedImage::write(*mime);
    if (!written) {
        if (beep) {
            beep();
        }
        return;
    }
    onPasteFiles({*written});
}

QMenu* ComposerTextView::contextMenu() {
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        if (action->objectName() != "edit-paste") {
            continue;
        }
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        if (pastesFiles(mime)) {
            action->setEnabled(true);
        }
        action->disconnect();
        connect(action, &QAction::triggered, this, [this] { pasteFromClipboard(); });
    }
    return menu;
}

void ComposerTextView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = contextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ComposerTextView::dragEnterEvent(QDragEnterEvent* event) {
    if (droppedFiles(event->mimeData())) {
        setFlag(&ComposerState::dropTargeted, true);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QPlainTextEdit::dragEnterEvent(event);
}

void ComposerTextView::dragMoveEvent(QDragMoveEvent* event) {
    if (droppedFiles(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    QPlainTextEdit::dragMoveEvent(event);
}

void ComposerTextView::dragLeaveEvent(QDragLeaveEvent* event) {
    setFlag(&ComposerState::dropTargeted, false);
    QPlainTextEdit::dragLeaveEvent(event);
}

void ComposerTextView::dropEvent(QDropEvent* event) {
    if (auto files = droppedFiles(event->mimeData())) {
        setFlag(&ComposerState::dropTargeted, false);
        event->setDropAction(Qt::CopyAction);
        event->accept();
        onDropFiles(*files);
        return;
    }
    QPlainTextEdit::dropEvent(event);
}

}  // namespace dorediz::views
