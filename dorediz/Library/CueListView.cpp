#include "dorediz/Library/CueListView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "DoredizAgent/Chat/ChangeLog.h"
#include "DoredizAgent/Cues/FileEntry.h"
#include "dorediz/Drive/Views/FileSourceMenu.h"
#include "dorediz/Drive/Views/GoogleDriveStatusView.h"
#include "dorediz/Library/ChangeVerb.h"
#include "dorediz/Library/CueLibraryRow.h"
#include "dorediz/Library/DeckDropArea.h"
#include "dorediz/Library/DeckRow.h"
#include "dorediz/Library/HistoryPopover.h"
#include "dorediz/Library/LibraryRow.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/FilePicker.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Theme.h"

namespace dorediz::library {

namespace {

using views::Theme;
using Shade = Theme::Shade;

constexpr int spacing = 4;
constexpr int historySide = 28;
const char* pptxType = "application/vnd.openxmlformats-officedocument.presentationml.presentation";

QLabel* mutedText(const QString& text, int weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(views::Fonts::system(12, static_cast<QFont::Weight>(weight)));
    return label;
}

// The history button: the symbol in the muted grey, 28 × 28, no bezel.
class HistoryButton final : public QAbstractButton {
  public:
    explicit HistoryButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(historySide, historySide);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Cue change history"));
        setToolTip(QStringLiteral("All changes and Undo"));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        LibraryRow::paintSymbol(painter, "clock.arrow.circlepath", Theme::shade(Shade::mutedGrey),
                                QRectF((width() - 12) / 2.0, (height() - 12) / 2.0, 12, 12));
    }
};

}  // namespace

// Where a deck comes in: the whole section takes dragged files, lit while one hovers.
class DeckSection final : public DeckDropArea {
  public:
    explicit DeckSection(CueListView& list)
        : DeckDropArea([&list](bool targeted) { list.setDropTargeted(targeted); },
                       [&list](const QMimeData& dropped) { list.loadDeckFile(dropped); }, &list),
          list_(list) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!list_.dropTargeted()) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(views::continuousRoundedRect(QRectF(rect()), 8), Theme::hover());
    }

  private:
    CueListView& list_;
};

CueListView::CueListView(session::AgentSession& agent, views::FilePicker* picker, QWidget* parent)
    : QWidget(parent), agent_(agent), picker_(picker), scheduleDate_(agent.clock().now()) {
    if (!picker_) {
        ownPicker_ = std::make_unique<views::DialogFilePicker>();
        picker_ = ownPicker_.get();
    }
    beep = [] { QApplication::beep(); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll_);

    auto* content = new QWidget;
    content->setObjectName("cueListContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);

    // The deck section.
    deckSection_ = new DeckSection(*this);
    auto* decks = new QVBoxLayout(deckSection_);
    decks->setContentsMargins(0, 0, 0, 0);
    decks->setSpacing(spacing);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 8, 0);
    decksHeader_ = mutedText(QStringLiteral("Decks"), QFont::DemiBold, deckSection_);
    header->addWidget(decksHeader_);
    header->addStretch(1);
    model::GoogleDriveImport* importer = agent_.driveImport();
    if (importer) {
        fileSource_ = drive::FileSourceMenu::cueList(*importer, [this] { pickDeckFile(); }, deckSection_);
        header->addWidget(fileSource_);
    }
    decks->addLayout(header);
    if (importer) {
        auto* status = new QHBoxLayout;
        status->setContentsMargins(16, 0, 16, 0);
        driveStatus_ = new drive::GoogleDriveStatusView(*importer, drive::GoogleDriveStatusView::Purpose::deck,
                                                        QString(), deckSection_);
        status->addWidget(driveStatus_);
        decks->addLayout(status);
    }
    decksEmpty_ = mutedText(QStringLiteral("Drop a PowerPoint or PDF here, or ask for a deck in the conversation."),
                            QFont::Normal, deckSection_);
    decksEmpty_->setWordWrap(true);
    decksEmpty_->setContentsMargins(16, 0, 16, 8);
    decks->addWidget(decksEmpty_);
    deckList_ = new QVBoxLayout;
    deckList_->setContentsMargins(0, 0, 0, 0);
    deckList_->setSpacing(spacing);
    decks->addLayout(deckList_);
    column->addWidget(deckSection_);

    // The cue header with the history button.
    auto* cueHeader = new QHBoxLayout;
    cueHeader->setContentsMargins(16, 8, 8, 0);
    cuesHeader_ = mutedText(QStringLiteral("Cues"), QFont::DemiBold, content);
    cueHeader->addWidget(cuesHeader_);
    cueHeader->addStretch(1);
    history_ = new HistoryButton(content);
    connect(history_, &QAbstractButton::clicked, this, [this] { setShowsChanges(true); });
    cueHeader->addWidget(history_);
    column->addLayout(cueHeader);

    cuesEmpty_ = mutedText(QStringLiteral("Ask for a cue in the conversation."), QFont::Normal, content);
    cuesEmpty_->setWordWrap(true);
    cuesEmpty_->setContentsMargins(16, 16, 16, 16);
    column->addWidget(cuesEmpty_);
    cueList_ = new QVBoxLayout;
    cueList_->setContentsMargins(0, 0, 0, 0);
    cueList_->setSpacing(spacing);
    column->addLayout(cueList_);
    column->addStretch(1);
    scroll_->setWidget(content);
    // The bar colour under everything, the scroll area's parts included.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::bar());
    setPalette(palette);
    scroll_->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    // A style sheet on the bar alone: one over the area would restyle every row it holds.
    scroll_->verticalScrollBar()->setStyleSheet("QScrollBar:vertical{background:transparent;width:8px;margin:2px}"
                           "QScrollBar::handle:vertical{background:rgba(255,255,255,0.2);border-radius:2px;"
                           "min-height:24px}"
                           "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0}"
                           "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none}");

    // Each subscription delivers at once: the rows are built once, after the last.
    auto again = [this](const auto&) {
        if (!building_) {
            rebuild();
        }
    };
    auto& p = agent_.published;
    watching_.push_back(p.cues.subscribe(again));
    watching_.push_back(p.decks.subscribe(again));
    watching_.push_back(p.slide.subscribe(again));
    watching_.push_back(p.onCamera.subscribe(again));
    watching_.push_back(p.selectedCueID.subscribe(again));
    watching_.push_back(p.entries.subscribe(again));
    watching_.push_back(p.availableSnapshots.subscribe(again));
    watching_.push_back(p.setAside.subscribe(again));
    watching_.push_back(agent_.openDeckID.subscribe(again));
    building_ = false;
    rebuild();
    restyle();
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { restyle(); });
    schedule_ = platform::MainTimer::after(changeLineSchedule, [this] { tick(); }, agent_.clock());
}

CueListView::~CueListView() {
    watching_.clear();
    schedule_.cancel();
    if (popover_) {
        popover_->hide();
    }
}

QWidget* CueListView::deckSection() const {
    return deckSection_;
}

QWidget* CueListView::popover() const {
    return popover_;
}

CueLibraryRow* CueListView::cueRow(const std::string& id) const {
    const auto found = cueRowsByID_.find(id);
    return found == cueRowsByID_.end() ? nullptr : found->second;
}

// ---- Derived values

std::set<std::string> CueListView::deckOwnedIDs(const std::map<std::string, std::vector<agent::CueRecord>>& deckCues) {
    std::set<std::string> ids;
    for (const auto& [deck, cues] : deckCues) {
        for (const agent::CueRecord& cue : cues) {
            ids.insert(cue.id);
        }
    }
    return ids;
}

std::vector<agent::CueRecord> CueListView::listedCues(const std::vector<agent::CueRecord>& cues,
                                                      const std::set<std::string>& deckOwned, bool slideOnCamera,
                                                      const std::set<std::string>& onCamera) {
    std::vector<agent::CueRecord> listed;
    listed.reserve(cues.size());
    for (const agent::CueRecord& cue : cues) {
        if (!deckOwned.count(cue.id) || (!slideOnCamera && onCamera.count(cue.id))) {
            listed.push_back(cue);
        }
    }
    return listed;
}

QString CueListView::verb(const agent::ConversationEntry& entry, const agent::CueRecord& cue) {
    return changeVerb(entry, cue);
}

QString CueListView::deleteMessage(const agent::Deck& deck, std::size_t own) {
    const std::size_t n = deck.slides.size();
    QString text = QStringLiteral("Deletes its ") + QString::number(n) + QStringLiteral(" slide") + (n == 1 ? "" : "s");
    if (own == 1) {
        text += QStringLiteral(" and the cue only this deck uses, with its pictures");
    } else if (own > 1) {
        text += QStringLiteral(" and the ") + QString::number(own) +
                QStringLiteral(" cues only this deck uses, with their pictures");
    }
    return text + QStringLiteral(". Cues in the cue list stay. This can't be undone.");
}

bool CueListView::isPresentation(const QUrl& url) {
    const std::string extension = agent::FileEntry::extension(url.fileName().toStdString());
    return extension == "pptx" || extension == "pdf";
}

// ---- Bringing a presentation in

views::FilePicker::Request CueListView::deckFileRequest() {
    views::FilePicker::Request request;
    request.multiple = false;
    request.mimeTypes = {QStringLiteral("application/pdf"), QString::fromLatin1(pptxType)};
    request.fallbackPatterns = {QStringLiteral("*.pptx"), QStringLiteral("*.pdf")};
    return request;
}

std::optional<QUrl> CueListView::droppedFile(const QMimeData& dropped) {
    if (!dropped.hasUrls()) {
        return std::nullopt;
    }
    const QList<QUrl> urls = dropped.urls();
    const auto file = std::find_if(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    return file == urls.end() ? std::nullopt : std::optional<QUrl>(*file);
}

void CueListView::pickDeckFile() {
    const std::optional<QStringList> picked = picker_->pick(this, deckFileRequest());
    if (!picked || picked->isEmpty() || picked->front().isEmpty()) {
        return;
    }
    importDeck(QUrl::fromLocalFile(picked->front()));
}

void CueListView::loadDeckFile(const QMimeData& dropped) {
    if (const std::optional<QUrl> file = droppedFile(dropped)) {
        importDeck(*file);
    }
}

void CueListView::importDeck(const QUrl& url) {
    if (!isPresentation(url)) {
        if (beep) {
            beep();
        }
        return;
    }
    agent_.send("Make a deck from this presentation.", {url}, false, std::nullopt);
}

// ---- The list's own values

void CueListView::setDropTargeted(bool targeted) {
    if (targeted != dropTargeted_) {
        dropTargeted_ = targeted;
        deckSection_->update();
    }
}

void CueListView::setShowsChanges(bool shows) {
    if (shows == showsChanges_) {
        return;
    }
    showsChanges_ = shows;
    if (shows) {
        popover_ = new HistoryPopover(agent_, history_, [this] {
            showsChanges_ = false;
            if (popover_) {
                popover_->deleteLater();
                popover_ = nullptr;
            }
        });
        popover_->place();
        popover_->show();
    } else if (popover_) {
        popover_->hide();
    }
}

void CueListView::setDeletingDeck(std::optional<agent::Deck> deck) {
    if (confirmation_) {
        QMessageBox* old = std::exchange(confirmation_, nullptr);
        old->disconnect(this);
        old->close();
        old->deleteLater();
    }
    deletingDeck_ = std::move(deck);
    if (!deletingDeck_) {
        return;
    }
    const std::map<std::string, std::vector<agent::CueRecord>> owned = agent_.deckCues();
    const auto mine = owned.find(deletingDeck_->id);
    const std::size_t own = mine == owned.end() ? 0 : mine->second.size();
    const QString title = QStringLiteral("Delete ") + QString::fromStdString(deletingDeck_->name) + '?';
    confirmation_ = new QMessageBox(this);
    confirmation_->setIcon(QMessageBox::Warning);
    confirmation_->setWindowTitle(title);
    confirmation_->setText(title);
    confirmation_->setInformativeText(deleteMessage(*deletingDeck_, own));
    QPushButton* remove = confirmation_->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton* cancel = confirmation_->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    confirmation_->setDefaultButton(cancel);
    confirmation_->setEscapeButton(cancel);
    connect(confirmation_, &QMessageBox::finished, this, [this, remove] {
        QMessageBox* box = std::exchange(confirmation_, nullptr);
        const bool confirmed = box && box->clickedButton() == remove;
        std::optional<agent::Deck> deck = std::exchange(deletingDeck_, std::nullopt);
        if (box) {
            box->deleteLater();
        }
        if (confirmed && deck) {
            const std::string id = deck->id;
            agent_.deleteDeck(id);
        }
    });
    confirmation_->open();
}

// ---- Building the rows

std::unordered_map<std::string, const agent::ConversationEntry*> CueListView::latestChanges() const {
    // One pass from the newest entry: the first change seen for a cue is its latest.
    std::unordered_map<std::string, const agent::ConversationEntry*> latest;
    const std::vector<agent::ConversationEntry>& entries = agent_.published.entries();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (entry->cueID && agent::ChangeLog::isChange(*entry)) {
            latest.emplace(*entry->cueID, &*entry);
        }
    }
    return latest;
}

void CueListView::rebuild() {
    rebuildDecks();
    rebuildCues();
}

void CueListView::rebuildDecks() {
    const std::vector<agent::Deck>& decks = agent_.published.decks();
    decksEmpty_->setVisible(decks.empty());
    const bool same = decks.size() == deckRows_.size() &&
                      std::equal(decks.begin(), decks.end(), deckRows_.begin(),
                                 [](const agent::Deck& deck, const DeckRow* row) { return row->deck().id == deck.id; });
    if (same) {
        for (std::size_t i = 0; i < decks.size(); ++i) {
            deckRows_[i]->setDeck(decks[i]);
        }
        return;
    }
    for (DeckRow* row : deckRows_) {
        row->hide();
        row->deleteLater();  // the row's own click or menu may be what changed the decks
    }
    deckRows_.clear();
    for (const agent::Deck& deck : decks) {
        const std::string id = deck.id;
        auto* row = new DeckRow(agent_, deck, [this, id] {
            for (const agent::Deck& d : agent_.published.decks()) {
                if (d.id == id) {
                    setDeletingDeck(d);
                    return;
                }
            }
        }, deckSection_);
        deckList_->addWidget(row);
        deckRows_.push_back(row);
    }
}

void CueListView::rebuildCues() {
    const std::vector<agent::CueRecord>& cues = agent_.published.cues();
    cuesEmpty_->setVisible(cues.empty());
    const std::vector<agent::CueRecord> listed = listedCues(cues, deckOwnedIDs(agent_.deckCues()),
                                                            agent_.published.slide().has_value(),
                                                            agent_.published.onCamera());
    const auto latest = latestChanges();
    std::vector<CueLibraryRow*> rows;
    rows.reserve(listed.size());
    std::unordered_map<std::string, CueLibraryRow*> byID;
    byID.reserve(listed.size());
    for (const agent::CueRecord& cue : listed) {
        if (byID.count(cue.id)) {
            continue;  // a record listed twice shows once
        }
        std::optional<agent::ConversationEntry> change;
        if (const auto found = latest.find(cue.id); found != latest.end()) {
            change = *found->second;
        }
        CueLibraryRow* row = nullptr;
        if (const auto kept = cueRowsByID_.find(cue.id); kept != cueRowsByID_.end()) {
            row = kept->second;
            cueRowsByID_.erase(kept);
            row->setCue(cue, std::move(change));
        } else {
            row = new CueLibraryRow(agent_, cue, scroll_->widget());
            row->setNow(scheduleDate_);
            row->setCue(cue, std::move(change));
        }
        byID.emplace(cue.id, row);
        rows.push_back(row);
    }
    for (auto& [id, gone] : cueRowsByID_) {
        gone->hide();
        gone->deleteLater();  // its eye, menu or Undo may be what took it away
    }
    if (rows != cueRows_) {
        while (cueList_->count() > 0) {
            delete cueList_->takeAt(0);
        }
        for (CueLibraryRow* row : rows) {
            cueList_->addWidget(row);
        }
    }
    cueRows_ = std::move(rows);
    cueRowsByID_ = std::move(byID);
}

void CueListView::restyle() {
    const QColor grey = Theme::shade(Shade::mutedGrey);
    for (QLabel* label : {decksHeader_, decksEmpty_, cuesHeader_, cuesEmpty_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, grey);
        label->setPalette(palette);
    }
    if (fileSource_) {
        fileSource_->setTint(grey);
    }
    update();
    for (DeckRow* row : deckRows_) {
        row->update();
    }
    for (CueLibraryRow* row : cueRows_) {
        row->update();
    }
    history_->update();
}

void CueListView::tick() {
    scheduleDate_ = agent_.clock().now();
    for (CueLibraryRow* row : cueRows_) {
        row->setNow(scheduleDate_);
    }
    schedule_ = platform::MainTimer::after(changeLineSchedule, [this] { tick(); }, agent_.clock());
}

}  // namespace dorediz::library
