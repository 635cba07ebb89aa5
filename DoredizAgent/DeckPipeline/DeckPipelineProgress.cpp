// The progress file of a staged build: each stage's result the moment it exists, taken back
// by the next call for the same deck, file and talk; and the deck written from the plan.
#include <fcntl.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <charconv>
#include <fstream>
#include <memory>

#include "DoredizAgent/DeckPipeline/DeckPipeline.h"
#include "DoredizAgent/Text/Sha256.h"
#include "DoredizAgent/Workspace/WorkspaceError.h"
#include "DoredizAgent/Workspace/WorkspaceLock.h"
#include "platform/system/AtomicFile.h"
#include "platform/system/Beneath.h"

namespace dorediz::agent {

namespace {

// Lower-case hexadecimal SHA-256 of a file, read in pieces; empty when it cannot be read.
std::string fileDigest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
    std::vector<char> buffer(1 << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = in.gcount();
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(),
                                        static_cast<std::size_t>(got)) != 1)
            return {};
    }
    if (in.bad()) return {};
    text::Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size())
        return {};
    return text::hexLower(digest);
}

// "7", "007" and "+7" give 7; anything but an optional sign and decimal digits gives none.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::filesystem::path DeckPipeline::progressURL() const {
    return workspace.root() / ".deck-builds" / (source->deck.id + ".json");
}

void DeckPipeline::save() {
    // A run another writer's deck ended keeps no resume: its cards are taken back.
    if (lost_) return;
    const auto url = progressURL();
    const JSONValue document(JSONValue::Object(progress.begin(), progress.end()));
    const auto text = document.print(true);
    if (!text) return;
    // Inside the folder opened beneath the root: a link there is never written through.
    try {
        // Under the lock, so that a lost run's look at whose file it is never falls between
        // another run's write and its own.
        const WorkspaceLock hold(workspace.root());
        Workspace::createFolder(workspace.root(), url.parent_path());
        Workspace::writeDocument(workspace.root(), url, *text + "\n");
        saved_ = *text + "\n";
    } catch (const std::exception&) {
        // Only the resume is lost.
    }
}

void DeckPipeline::dropProgress() {
    if (saved_.empty()) return;
    const auto url = progressURL();
    std::error_code error;
    const platform::FileDescriptor opened = platform::Beneath::open(
        workspace.root(), url, O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
    if (!opened.valid()) return;
    const auto bytes = platform::AtomicFile::readOpen(opened.get(), maxProgressBytes);
    if (bytes && *bytes == saved_) removeProgress();
}

void DeckPipeline::removeProgress() const {
    // Removed from its folder opened beneath the root, never through a linked folder.
    const auto url = progressURL();
    std::error_code ignored;
    const platform::FileDescriptor folder = platform::Beneath::openParent(workspace.root(), url, ignored);
    if (folder.valid()) ::unlinkat(folder.get(), url.filename().c_str(), 0);
}

void DeckPipeline::record(std::int64_t index, JSONValue value) {
    JSONValue::Object entries;
    if (auto found = progress.find("entries"); found != progress.end() && found->second.object())
        entries = *found->second.object();
    entries[std::to_string(index)] = std::move(value);
    progress["entries"] = JSONValue(std::move(entries));
    save();
}

void DeckPipeline::resume() {
    fileSHA256_ = fileDigest(source->url);
    progress = {{"file", source->file}, {"talk", talk.json()}, {"entries", JSONValue::Object{}}};
    // A replaced file of the same name must not take back the old file's digests and cards.
    if (!fileSHA256_.empty()) progress["sha256"] = fileSHA256_;
    // A link in its place or in the folder's is never followed: the build starts afresh.
    std::error_code error;
    const platform::FileDescriptor opened = platform::Beneath::open(
        workspace.root(), progressURL(), O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
    if (!opened.valid()) return;
    const auto bytes = platform::AtomicFile::readOpen(opened.get(), maxProgressBytes);
    if (!bytes) return;
    const auto stored = JSONValue::tryParse(*bytes);
    if (!stored || !stored->object()) return;
    const auto* file = stored->stringMember("file");
    const auto* digest = stored->stringMember("sha256");
    const JSONValue* storedTalk = stored->member("talk");
    if (!file || *file != source->file || !storedTalk || !(*storedTalk == talk.json()) ||
        fileSHA256_.empty() || !digest || *digest != fileSHA256_)
        return;
    progress = std::map<std::string, JSONValue>(stored->object()->begin(), stored->object()->end());
    const auto plan = progress.find("outline");
    if (plan == progress.end()) return;
    auto read = outlineFrom(plan->second);
    if (!read) return;
    outline = std::move(*read);
    summary.resumed = true;
    const auto entries = progress.find("entries");
    if (entries == progress.end() || !entries->second.object()) return;
    for (const auto& [key, value] : *entries->second.object()) {
        const auto index = decimal(key);
        if (!index || *index < 0 || *index >= entryCount() || !value.object()) continue;
        const auto* cue = value.stringMember("cue");
        const JSONValue* card = value.member("card");
        if (cue && card && workspace.cue(*cue)) {
            if (auto read = slide(*card)) {
                cards[*index] = Accepted{std::move(*read), *cue};
                continue;
            }
        }
        if (const auto* reason = value.stringMember("fallback")) fellBack[*index] = *reason;
    }
}

void DeckPipeline::writeDeck() {
    std::vector<DeckBuild::Placed> placed;
    for (std::int64_t i = 0; i < entryCount(); ++i) {
        const Entry& e = entry(i);
        DeckBuild::Placed slide{e.from, e.hidden, std::nullopt};
        if (auto card = cards.find(i); card != cards.end())
            slide.card = DeckBuild::PlacedCard{card->second.slide, card->second.cue};
        placed.push_back(std::move(slide));
    }
    const DeckBuild build{workspace, services};
    const Deck deck = build.deck(placed, *source, alwaysOn).deck;
    // Whether the deck is still this run's, its write and the slide on camera that follows it:
    // one step.
    const WorkspaceLock hold(workspace.root());
    if (!lost_) {
        lost_ = build.changedSince(landed_.value_or(source->deck));
        // The resume goes too, unless another run wrote it since.
        if (lost_) dropProgress();
    }
    if (lost_) throw WorkspaceError::badDeck(*lost_);
    const std::optional<Deck> before = workspace.deck(deck.id);
    workspace.writeDeck(deck);
    landed_ = workspace.deck(deck.id);
    workspace.takeSlideOffIfMoved(deck.id, before);
}

void DeckPipeline::takeBack() {
    if (!writer) return;
    // Only cards this run's writer wrote and still holds: their ids were free when picked, so
    // none is another run's card, nor one an earlier run left for the resume. A card refused
    // and removed already is not named: its id may be another run's by now.
    std::vector<std::string> ids;
    for (const auto& [e, card] : cards)
        if (writer->taken.count(card.cue)) ids.push_back(card.cue);
    ids.insert(ids.end(), writer->failed.begin(), writer->failed.end());
    DeckBuild{workspace, services}.removeWritten(*writer, ids);
}

}  // namespace dorediz::agent
