#include "dorediz/Home/HomeLibrary.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "dorediz/Drive/Views/FileSourceMenu.h"
#include "dorediz/Drive/Views/GoogleDrivePicture.h"
#include "dorediz/Drive/Views/GoogleDriveStatusView.h"
#include "dorediz/Home/LibraryTiles.h"
#include "dorediz/Home/SmallButton.h"
#include "dorediz/Home/TileGrid.h"
#include "dorediz/Library/CueListView.h"
#include "dorediz/Library/DeckDropArea.h"
#include "dorediz/Session/AgentSession.h"
#include "dorediz/Session/SlideThumbnails.h"
#include "dorediz/Views/Accessibility.h"
#include "dorediz/Views/ContinuousRoundedRect.h"
#include "dorediz/Views/FilePicker.h"
#include "dorediz/Views/Fonts.h"
#include "dorediz/Views/Symbols.h"
#include "dorediz/Views/Theme.h"
#include "platform/runtime/MainThread.h"

namespace dorediz::home {

namespace {

using views::Theme;
using Shade = Theme::Shade;
using Purpose = model::GoogleDriveImport::Purpose;

constexpr int sectionSpacing = 12;

QLabel* text(const QString& words, int size, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(words, parent);
    label->setFont(views::Fonts::system(size, weight));
    label->setTextFormat(Qt::PlainText);
    return label;
}

void colour(QLabel* label, const QColor& c) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, c);
    label->setPalette(palette);
}

// Paints the drop-target fill behind the deck grid, or the drop zone's dashed border.
class DeckBackdrop final : public QWidget {
  public:
    enum class Kind { fill, dashed };
    DeckBackdrop(Kind kind, const HomeLibrary& library, QWidget* parent)
        : QWidget(parent), kind_(kind), library_(library) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool targeted = library_.deckDropTargeted();
        if (kind_ == Kind::fill) {
            if (targeted) {
                painter.fillPath(views::continuousRoundedRect(QRectF(rect()), 12), Theme::hover());
            }
            return;
        }
        QPen pen(targeted ? Theme::brand() : Theme::shade(Shade::dividerWhite), 1);
        pen.setDashPattern({4, 3});
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Drawn inside the bounds.
        painter.drawPath(views::continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12));
    }

  private:
    Kind kind_;
    const HomeLibrary& library_;
};

void setTileInView(QWidget* tile, bool inView) {
    static_cast<LibraryTile*>(tile)->setInView(inView);
}

}  // namespace

// The Decks section takes file drops as a whole.
class DecksSection final : public library::DeckDropArea {
  public:
    explicit DecksSection(HomeLibrary& library)
        : DeckDropArea([&library](bool targeted) { library.setDeckDropTargeted(targeted); },
                       [&library](const QMimeData& dropped) { library.loadDeckFile(dropped); }, &library) {}
};

HomeLibrary::HomeLibrary(session::AgentSession& agent, ShowPage show, views::FilePicker* picker,
                         session::SlideThumbnails* thumbnails, QWidget* parent)
    : QWidget(parent),
      agent_(agent),
      show_(std::move(show)),
      picker_(picker),
      thumbnails_(thumbnails ? *thumbnails : agent.thumbnails()),
      state_(HomeLibraryState::make({{}, {}, {}, {}, false, {}})) {
    if (!picker_) {
        ownPicker_ = std::make_unique<views::DialogFilePicker>();
        picker_ = ownPicker_.get();
    }
    beep = [] { QApplication::beep(); };
    model::GoogleDriveImport* importer = agent_.driveImport();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(sectionSpacing * 2);

    // ---- Decks
    decksSection_ = new DecksSection(*this);
    auto* decks = new QVBoxLayout(decksSection_);
    decks->setContentsMargins(0, 0, 0, 0);
    decks->setSpacing(sectionSpacing);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    decksTitle_ = new SectionTitle(QStringLiteral("Decks"), decksSection_);
    header->addWidget(decksTitle_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    if (importer) {
        fileSource_ = drive::FileSourceMenu::homeDecks(*importer, [this] { pickDeckFile(); }, decksSection_);
        header->addWidget(fileSource_, 0, Qt::AlignVCenter);
    }
    decks->addLayout(header);
    if (importer) {
        driveStatus_ = new drive::GoogleDriveStatusView(*importer, Purpose::deck, QString(), decksSection_);
        decks->addWidget(driveStatus_);
    }
    deckBackdrop_ = new DeckBackdrop(DeckBackdrop::Kind::fill, *this, decksSection_);
    auto* backdrop = new QVBoxLayout(deckBackdrop_);
    backdrop->setContentsMargins(0, 0, 0, 0);
    TileGrid::Parts deckParts;
    deckParts.tileHeight = &DeckTile::heightFor;
    deckParts.make = [this](std::size_t index, QWidget* parent) -> QWidget* {
        if (index >= deckList_.size()) {
            return nullptr;
        }
        const std::string id = deckList_[index].id;
        return new DeckTile(agent_, thumbnails_, deckList_[index], [this, id] {
            for (const agent::Deck& deck : deckList_) {
                if (deck.id == id) {
                    const agent::Deck chosen = deck;
                    open(chosen);
                    return;
                }
            }
        }, parent);
    };
    deckParts.update = [this](QWidget* tile, std::size_t index) { static_cast<DeckTile*>(tile)->setDeck(deckList_[index]); };
    deckParts.inView = &setTileInView;
    deckGrid_ = new TileGrid(std::move(deckParts), deckBackdrop_);
    backdrop->addWidget(deckGrid_);
    decks->addWidget(deckBackdrop_);

    dropZone_ = new DeckBackdrop(DeckBackdrop::Kind::dashed, *this, decksSection_);
    auto* zone = new QHBoxLayout(dropZone_);
    zone->setContentsMargins(24, 24, 24, 24);
    zone->setSpacing(16);
    dropSymbol_ = new QLabel(dropZone_);
    dropSymbol_->setFixedSize(20, 20);
    zone->addWidget(dropSymbol_, 0, Qt::AlignVCenter);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    noDecks_ = text(QStringLiteral("No decks yet"), 13, QFont::DemiBold, dropZone_);
    noDecksHint_ = text(QStringLiteral("Drop a PowerPoint or PDF here, or ask for a deck above."), 12, QFont::Normal,
                        dropZone_);
    noDecksHint_->setWordWrap(true);
    words->addWidget(noDecks_);
    words->addWidget(noDecksHint_);
    zone->addLayout(words, 1);
    zone->addStretch(0);
    upload_ = smallButton(QStringLiteral("Upload"), dropZone_);
    connect(upload_, &QAbstractButton::clicked, this, [this] { pickDeckFile(); });
    zone->addWidget(upload_, 0, Qt::AlignVCenter);
    driveButton_ = smallButton(QStringLiteral("Google Drive"), dropZone_);
    driveButton_->setIcon(drive::googleDrivePicture());
    driveButton_->setIconSize(QSize(12, 12));
    connect(driveButton_, &QAbstractButton::clicked, this, [this] {
        if (model::GoogleDriveImport* import = agent_.driveImport()) {
            import->start(Purpose::deck, std::nullopt);
        }
    });
    driveButton_->setVisible(importer != nullptr);
    zone->addWidget(driveButton_, 0, Qt::AlignVCenter);
    decks->addWidget(dropZone_);
    column->addWidget(decksSection_);

    // ---- Cues
    cues_ = new QWidget(this);
    auto* cues = new QVBoxLayout(cues_);
    cues->setContentsMargins(0, 0, 0, 0);
    cues->setSpacing(sectionSpacing);
    cuesTitle_ = new SectionTitle(QStringLiteral("Cues"), cues_);
    cues->addWidget(cuesTitle_);
    TileGrid::Parts cueParts;
    cueParts.tileHeight = &CueTile::heightFor;
    cueParts.make = [this](std::size_t index, QWidget* parent) -> QWidget* {
        if (index >= state_.libraryCues.size()) {
            return nullptr;
        }
        const std::string id = state_.libraryCues[index].id;
        return new CueTile(agent_, thumbnails_, state_.libraryCues[index], [this, id] {
            agent_.published.selectedCueID.set(id);
            if (show_) {
                show_(model::AppPage::studio);
            }
        }, parent);
    };
    cueParts.update = [this](QWidget* tile, std::size_t index) {
        static_cast<CueTile*>(tile)->setCue(state_.libraryCues[index]);
    };
    cueParts.inView = &setTileInView;
    cueGrid_ = new TileGrid(std::move(cueParts), cues_);
    cues->addWidget(cueGrid_);
    noCues_ = text(QStringLiteral("No cues yet. Ask for one above."), 12, QFont::Normal, cues_);
    cues->addWidget(noCues_);
    column->addWidget(cues_);
    column->addStretch(1);

    // Each subscription delivers at once: the sections are built once, after the last.
    auto again = [this](const auto&) {
        if (!building_) {
            rebuild();
        }
    };
    auto& p = agent_.published;
    auto rebuildOn = [&](auto& value) { watching_.push_back(value.subscribe(again)); };
    rebuildOn(p.cues);
    rebuildOn(p.decks);
    rebuildOn(p.slide);
    rebuildOn(p.onCamera);
    // Later, once per burst: the cache publishes from inside its own requests.
    auto pictures = [this](const auto&) {
        if (building_ || picturesPending_) {
            return;
        }
        picturesPending_ = true;
        platform::MainThread::post([self = QPointer<HomeLibrary>(this)] {
            if (self) {
                self->refreshPictures();
            }
        });
    };
    watching_.push_back(thumbnails_.images.subscribe(pictures));
    watching_.push_back(p.styleBase.subscribe(pictures));
    watching_.push_back(p.themeCSS.subscribe(pictures));
    if (importer) {
        watching_.push_back(importer->phase.subscribe([this](const auto&) {
            if (!building_) {
                updateDriveButton();
            }
        }));
    }
    building_ = false;
    rebuild();
    restyle();
    connect(&views::Accessibility::shared(), &views::Accessibility::changed, this, [this] { restyle(); });
}

HomeLibrary::~HomeLibrary() {
    watching_.clear();
}

QWidget* HomeLibrary::decksSection() const {
    return decksSection_;
}

DeckTile* HomeLibrary::deckTile(std::size_t index) const {
    return static_cast<DeckTile*>(deckGrid_->tile(index));
}

CueTile* HomeLibrary::cueTile(std::size_t index) const {
    return static_cast<CueTile*>(cueGrid_->tile(index));
}

// ---- Actions

void HomeLibrary::open(const agent::Deck& deck) {
    // Toggling the open deck would close it.
    if (agent_.openDeckID() != deck.id) {
        agent_.toggleDeck(deck.id);
    }
    if (show_) {
        show_(model::AppPage::studio);
    }
}

void HomeLibrary::pickDeckFile() {
    const std::optional<QStringList> picked = picker_->pick(this, library::CueListView::deckFileRequest());
    if (!picked || picked->isEmpty() || picked->front().isEmpty()) {
        return;
    }
    importDeck(QUrl::fromLocalFile(picked->front()));
}

void HomeLibrary::loadDeckFile(const QMimeData& dropped) {
    if (const std::optional<QUrl> file = library::CueListView::droppedFile(dropped)) {
        importDeck(*file);
    }
}

void HomeLibrary::importDeck(const QUrl& url) {
    if (!library::CueListView::isPresentation(url)) {
        if (beep) {
            beep();
        }
        return;
    }
    agent_.send("Make a deck from this presentation.", {url}, false, std::nullopt);
    if (show_) {
        show_(model::AppPage::studio);
    }
}

// ---- Building

void HomeLibrary::setDeckDropTargeted(bool targeted) {
    if (targeted != deckDropTargeted_) {
        deckDropTargeted_ = targeted;
        deckBackdrop_->update();
        dropZone_->update();
    }
}

void HomeLibrary::rebuild() {
    const auto& p = agent_.published;
    const std::map<std::string, std::vector<agent::CueRecord>> deckCues = agent_.deckCues();
    model::GoogleDriveImport* importer = agent_.driveImport();
    deckList_ = p.decks();
    state_ = HomeLibraryState::make({deckList_, p.cues(), deckCues, p.onCamera(), p.slide().has_value(),
                                     importer ? importer->phase() : model::GoogleDriveImport::Phase::idle()});

    // The grids take their items before anything moves: a layout pass may place their tiles.
    std::vector<std::string> deckIDs;
    deckIDs.reserve(deckList_.size());
    for (const agent::Deck& deck : deckList_) {
        deckIDs.push_back(deck.id);
    }
    deckGrid_->setItems(std::move(deckIDs));
    std::vector<std::string> cueIDs;
    cueIDs.reserve(state_.libraryCues.size());
    for (const agent::CueRecord& cue : state_.libraryCues) {
        cueIDs.push_back(cue.id);
    }
    cueGrid_->setItems(std::move(cueIDs));

    decksTitle_->setCount(state_.deckCount);
    if (fileSource_) {
        fileSource_->setVisible(state_.headerMenu);
    }
    dropZone_->setVisible(state_.dropZone);
    deckBackdrop_->setVisible(!state_.dropZone);
    cuesTitle_->setCount(state_.libraryCues.size());
    cueGrid_->setVisible(!state_.libraryCues.empty());
    noCues_->setVisible(state_.libraryCues.empty());
    updateDriveButton();
}

void HomeLibrary::refreshPictures() {
    picturesPending_ = false;
    for (TileGrid* grid : {deckGrid_, cueGrid_}) {
        for (QWidget* tile : grid->madeTiles()) {
            static_cast<LibraryTile*>(tile)->refresh();
        }
    }
}

void HomeLibrary::updateDriveButton() {
    model::GoogleDriveImport* importer = agent_.driveImport();
    state_.driveButtonEnabled =
        HomeLibraryState::driveButtonEnabledIn(importer ? importer->phase() : model::GoogleDriveImport::Phase::idle());
    driveButton_->setEnabled(importer && state_.driveButtonEnabled);
}

void HomeLibrary::restyle() {
    const QColor muted = Theme::shade(Shade::mutedGrey);
    colour(noDecks_, Theme::ink());
    colour(noDecksHint_, muted);
    colour(noCues_, muted);
    dropSymbol_->setPixmap(views::Symbols::pixmap("rectangle.on.rectangle", 20, muted, devicePixelRatioF()));
    if (fileSource_) {
        fileSource_->setTint(muted);
    }
    update();
    for (TileGrid* grid : {deckGrid_, cueGrid_}) {
        for (QWidget* tile : grid->madeTiles()) {
            tile->update();
        }
    }
}

}  // namespace dorediz::home
