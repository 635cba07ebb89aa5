#include "DoredizAgent/Presentation/OOXML.h"

#include <expat.h>

#include <cstring>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace dorediz::agent::OOXML {

namespace {

// Up to this many attributes the duplicate check compares them pairwise.
constexpr std::size_t fewAttributes = 8;

struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// Owns every element, text and name of one parsed part. Elements, texts and attribute values
// sit in one arena, which keeps a tree a few times the size of its XML and frees it at once.
class Document {
  public:
    Element* newElement() {
        return new (arena_.allocate(sizeof(Element), alignof(Element))) Element();
    }

    std::string_view copy(std::string_view s) {
        if (s.empty()) {
            return {};
        }
        char* p = static_cast<char*>(arena_.allocate(s.size(), 1));
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }

    template <typename T>
    T* array(std::size_t n) {
        return static_cast<T*>(arena_.allocate(n * sizeof(T), alignof(T)));
    }

    // Names, keys and namespace URIs repeat throughout a part; each is stored once.
    std::string_view intern(std::string_view s) {
        auto it = names_.find(s);
        if (it == names_.end()) {
            it = names_.emplace(s).first;
        }
        return *it;
    }

  private:
    std::pmr::monotonic_buffer_resource arena_{std::size_t{64} << 10};
    // Nodes of an unordered_set never move, so views into their strings stay valid.
    std::unordered_set<std::string, TransparentHash, std::equal_to<>> names_;
};

// Elements are trivially destructible, so the arena may drop them without running anything.
static_assert(std::is_trivially_destructible_v<Element>);

// Assembles the tree from expat's events. Expat runs in plain mode: namespace prefixes are
// resolved here, so that an undeclared prefix only drops its attribute instead of failing
// the parse.
class Builder {
  public:
    Builder(XML_Parser parser, std::int64_t* nodes)
        : parser_(parser), doc_(std::make_shared<Document>()), nodes_(nodes) {
        xmlBinding_.push_back(doc_->intern(ns::xml));
    }

    std::shared_ptr<Document> document() const { return doc_; }
    const Element* root() const { return root_; }
    const std::string& abortReason() const { return abortReason_; }
    bool outOfNodes() const { return outOfNodes_; }

    static void onStart(void* self, const XML_Char* name, const XML_Char** atts) {
        static_cast<Builder*>(self)->start(name, atts);
    }
    static void onEnd(void* self, const XML_Char*) { static_cast<Builder*>(self)->end(); }
    static void onText(void* self, const XML_Char* s, int len) {
        auto* b = static_cast<Builder*>(self);
        if (!b->stopped_ && b->depth_ > 0) {
            b->frames_[b->depth_ - 1].text.append(s, static_cast<std::size_t>(len));
        }
    }
    static void onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                             const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        static_cast<Builder*>(self)->abort("entity declarations are not allowed");
    }

  private:
    // An element still open: its children and text grow here and move into the arena when
    // it ends. Frames are reused level by level, so their buffers are allocated once.
    struct Frame {
        Element* element = nullptr;
        std::vector<const Element*> children;
        std::string text;
        std::size_t declared = 0;  // namespace declarations to undo at its end
    };

    void abort(std::string reason) {
        if (!stopped_) {
            stopped_ = true;
            abortReason_ = std::move(reason);
            XML_StopParser(parser_, XML_FALSE);
        }
    }

    // The URI a prefix is bound to now, or nullptr. The empty prefix is not the default
    // namespace: a name such as ":a" has no binding.
    const std::string_view* binding(std::string_view prefix) const {
        if (prefix == "xml") {
            return xmlBinding_.empty() ? nullptr : &xmlBinding_.back();
        }
        const auto it = prefixes_.find(prefix);
        if (it == prefixes_.end() || it->second.empty() || it->second.back().empty()) {
            return nullptr;
        }
        return &it->second.back();
    }

    // Takes n nodes from the budget; false (and the parse stopped) when they are not there.
    bool charge(std::int64_t n) {
        if (!nodes_) {
            return true;
        }
        if (*nodes_ < n) {
            *nodes_ = 0;
            outOfNodes_ = true;
            abort("more elements and attributes than the reader takes");
            return false;
        }
        *nodes_ -= n;
        return true;
    }

    void start(const XML_Char* qname, const XML_Char** atts) {
        if (stopped_) {
            return;
        }
        if (depth_ >= maxDepth) {
            abort(fmt::format("parsing aborted: elements nested deeper than {}", maxDepth));
            return;
        }
        // Namespace declarations of this element apply to its own name and attributes.
        std::size_t declared = 0;
        std::size_t plain = 0;
        for (const XML_Char** a = atts; *a; a += 2) {
            const std::string_view key = a[0];
            if (key == "xmlns") {
                defaults_.push_back(doc_->intern(a[1]));
                pushed_.emplace_back();
                ++declared;
            } else if (key.substr(0, 6) == "xmlns:") {
                const std::string_view prefix = key.substr(6);
                auto& list = prefix == "xml" ? xmlBinding_ : prefixes_[std::string(prefix)];
                list.push_back(doc_->intern(a[1]));
                pushed_.emplace_back(key.substr(5));  // keeps the ":" to tell it from default
                ++declared;
            } else {
                ++plain;
            }
        }
        if (!charge(1 + static_cast<std::int64_t>(plain + declared))) {
            return;
        }

        Element* element = doc_->newElement();
        const std::string_view q = qname;
        if (const auto colon = q.find(':'); colon != std::string_view::npos) {
            if (const std::string_view* uri = binding(q.substr(0, colon))) {
                element->ns_ = *uri;
                element->name_ = doc_->intern(q.substr(colon + 1));
            } else {
                element->name_ = doc_->intern(q);  // unbound prefix: no namespace, name kept whole
            }
        } else {
            if (!defaults_.empty()) {
                element->ns_ = defaults_.back();
            }
            element->name_ = doc_->intern(q);
        }

        Attribute* attributes = plain ? doc_->array<Attribute>(plain) : nullptr;
        std::size_t count = 0;
        for (const XML_Char** a = atts; *a; a += 2) {
            const std::string_view key = a[0];
            if (key == "xmlns") {
                continue;
            }
            std::string_view stored;
            if (const auto colon = key.find(':'); colon != std::string_view::npos) {
                const std::string_view prefix = key.substr(0, colon);
                if (prefix == "xmlns") {
                    continue;
                }
                const std::string_view* uri = binding(prefix);
                if (!uri) {
                    continue;  // undeclared prefix: the attribute is dropped
                }
                scratch_.clear();
                scratch_.append("{").append(*uri).append("}").append(key.substr(colon + 1));
                stored = doc_->intern(scratch_);
            } else {
                stored = doc_->intern(key);
            }
            // Two prefixes bound to one URI can spell the same key twice; the later wins.
            // Interned keys are equal exactly when their views share the same bytes.
            Attribute* same = nullptr;
            if (plain <= fewAttributes) {
                for (std::size_t i = 0; i < count; ++i) {
                    if (attributes[i].key.data() == stored.data()) {
                        same = &attributes[i];
                        break;
                    }
                }
            } else if (const auto [it, fresh] = slots_.try_emplace(stored.data(), count); !fresh) {
                same = &attributes[it->second];
            }
            if (same) {
                same->value = doc_->copy(a[1]);
            } else {
                attributes[count++] = Attribute{stored, doc_->copy(a[1])};
            }
        }
        slots_.clear();
        element->attributes_ = std::span<const Attribute>(attributes, count);

        if (depth_ == 0) {
            root_ = element;
        } else {
            frames_[depth_ - 1].children.push_back(element);
        }
        if (depth_ == frames_.size()) {
            frames_.emplace_back();
        }
        Frame& frame = frames_[depth_++];
        frame.element = element;
        frame.children.clear();
        frame.text.clear();
        frame.declared = declared;
    }

    void end() {
        if (stopped_) {
            return;
        }
        Frame& frame = frames_[--depth_];
        Element* element = frame.element;
        element->text_ = doc_->copy(frame.text);
        if (!frame.children.empty()) {
            const Element** kids = doc_->array<const Element*>(frame.children.size());
            std::copy(frame.children.begin(), frame.children.end(), kids);
            element->children_ = std::span<const Element* const>(kids, frame.children.size());
        }
        for (std::size_t n = frame.declared; n > 0; --n) {
            const std::string& key = pushed_.back();
            if (key.empty()) {
                defaults_.pop_back();
            } else if (key == ":xml") {
                xmlBinding_.pop_back();
            } else {
                prefixes_.find(std::string_view(key).substr(1))->second.pop_back();
            }
            pushed_.pop_back();
        }
    }

    XML_Parser parser_;
    std::shared_ptr<Document> doc_;
    const Element* root_ = nullptr;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    // Prefix bindings in force: the last URI of each list wins.
    std::unordered_map<std::string, std::vector<std::string_view>, TransparentHash, std::equal_to<>>
        prefixes_;
    std::vector<std::string_view> defaults_;
    std::vector<std::string_view> xmlBinding_;
    // Declarations to undo when elements end: ":prefix", or empty for the default namespace.
    std::vector<std::string> pushed_;
    std::string scratch_;
    // Attribute key -> its slot in the element being built: the duplicate check in one pass.
    std::unordered_map<const char*, std::size_t> slots_;
    std::int64_t* nodes_ = nullptr;
    bool outOfNodes_ = false;
    bool stopped_ = false;
    std::string abortReason_;
};

namespace {

std::shared_ptr<const Element> parseWith(std::string_view bytes, std::int64_t* nodes) {
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreate(nullptr), &XML_ParserFree);
    if (!parser) {
        throw ParseError("out of memory");
    }
    Builder builder(parser.get(), nodes);
    XML_SetUserData(parser.get(), &builder);
    XML_SetElementHandler(parser.get(), &Builder::onStart, &Builder::onEnd);
    XML_SetCharacterDataHandler(parser.get(), &Builder::onText);
    // Parts of a package never declare entities; refusing them rules out expansion bombs
    // and external entities altogether.
    XML_SetEntityDeclHandler(parser.get(), &Builder::onEntityDecl);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    constexpr std::size_t chunk = std::size_t{1} << 30;
    XML_Status status = XML_STATUS_OK;
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(chunk, bytes.size() - at);
        const bool last = at + n == bytes.size();
        status = XML_Parse(parser.get(), bytes.data() + at, static_cast<int>(n), last);
        at += n;
    } while (status == XML_STATUS_OK && at < bytes.size());

    if (status != XML_STATUS_OK) {
        if (builder.outOfNodes()) {
            throw NodeBudgetError();
        }
        if (!builder.abortReason().empty()) {
            throw ParseError(builder.abortReason());
        }
        throw ParseError(fmt::format(
            "{} (line {}, column {})", XML_ErrorString(XML_GetErrorCode(parser.get())),
            XML_GetCurrentLineNumber(parser.get()), XML_GetCurrentColumnNumber(parser.get())));
    }
    if (!builder.root()) {
        throw ParseError("no root element");
    }
    return std::shared_ptr<const Element>(builder.document(), builder.root());
}

// The nodes a document would build, counted from its bytes without parsing: start tags
// and the "=" of their attributes (namespace declarations included), outside comments,
// CDATA, processing instructions and declarations. For a well-formed document this is
// exactly what the builder charges; it lets a part that is far too big be refused before
// the parser spends its time on it (one start tag of a million attributes costs expat over
// a second).
std::int64_t countNodes(std::string_view b) {
    std::int64_t nodes = 0;
    const std::size_t n = b.size();
    std::size_t at = 0;
    const auto skipPast = [&](std::string_view end) {
        const auto hit = b.find(end, at);
        at = hit == std::string_view::npos ? n : hit + end.size();
    };
    while (at < n) {
        const auto open = b.find('<', at);
        if (open == std::string_view::npos) {
            break;
        }
        at = open + 1;
        if (at >= n) {
            break;
        }
        const char c = b[at];
        if (b.substr(open, 4) == "<!--") {
            skipPast("-->");
        } else if (b.substr(open, 9) == "<![CDATA[") {
            skipPast("]]>");
        } else if (c == '?') {
            skipPast("?>");
        } else if (c == '!') {
            // A declaration, with an internal subset in brackets.
            int depth = 0;
            for (; at < n; ++at) {
                if (b[at] == '[') {
                    ++depth;
                } else if (b[at] == ']') {
                    --depth;
                } else if (b[at] == '>' && depth <= 0) {
                    ++at;
                    break;
                }
            }
        } else if (c == '/') {
            skipPast(">");
        } else {
            ++nodes;
            char quote = 0;
            for (; at < n; ++at) {
                const char d = b[at];
                if (quote) {
                    if (d == quote) {
                        quote = 0;
                    }
                } else if (d == '"' || d == '\'') {
                    quote = d;
                } else if (d == '=') {
                    ++nodes;
                } else if (d == '>') {
                    ++at;
                    break;
                }
            }
        }
    }
    return nodes;
}

// The fewest bytes of XML one node takes ("<a/>", or an attribute such as ' a=""').
constexpr std::size_t leastBytesPerNode = 4;

}  // namespace

std::shared_ptr<const Element> parse(std::string_view bytes) {
    return parseWith(bytes, nullptr);
}

std::shared_ptr<const Element> parse(std::string_view bytes, std::int64_t& nodes) {
    // Only a document of at least that many bytes can hold more nodes than allowed.
    if (nodes >= 0 && bytes.size() / leastBytesPerNode > static_cast<std::uint64_t>(nodes) &&
        countNodes(bytes) > nodes) {
        nodes = 0;
        throw NodeBudgetError();
    }
    return parseWith(bytes, &nodes);
}

std::optional<std::string_view> Element::attribute(std::string_view key) const {
    for (const Attribute& a : attributes_) {
        if (a.key == key) {
            return a.value;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> Element::attribute(std::string_view ns,
                                                   std::string_view name) const {
    for (const Attribute& a : attributes_) {
        // The key is "{" + ns + "}" + name.
        const std::string_view k = a.key;
        if (k.size() == ns.size() + name.size() + 2 && k.front() == '{' &&
            k.substr(1, ns.size()) == ns && k[ns.size() + 1] == '}' &&
            k.substr(ns.size() + 2) == name) {
            return a.value;
        }
    }
    return std::nullopt;
}

const Element* Element::child(QName q) const {
    for (const Element* c : children_) {
        if (c->is(q)) {
            return c;
        }
    }
    return nullptr;
}

std::vector<const Element*> Element::children(QName q) const {
    std::vector<const Element*> out;
    for (const Element* c : children_) {
        if (c->is(q)) {
            out.push_back(c);
        }
    }
    return out;
}

namespace {

// Pre-order walk without recursion; stops when visit returns false.
template <typename Visit>
void preOrder(const Element* top, Visit visit) {
    std::vector<const Element*> pending{top};
    while (!pending.empty()) {
        const Element* e = pending.back();
        pending.pop_back();
        if (!visit(e)) {
            return;
        }
        const auto& kids = e->children();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            pending.push_back(*it);
        }
    }
}

}  // namespace

const Element* Element::first(QName q) const {
    const Element* found = nullptr;
    preOrder(this, [&](const Element* e) {
        if (e->is(q)) {
            found = e;
            return false;
        }
        return true;
    });
    return found;
}

std::vector<const Element*> Element::all(QName q) const {
    std::vector<const Element*> out;
    preOrder(this, [&](const Element* e) {
        if (e->is(q)) {
            out.push_back(e);
        }
        return true;
    });
    return out;
}

std::vector<const Element*> Element::all() const {
    std::vector<const Element*> out;
    preOrder(this, [&](const Element* e) {
        out.push_back(e);
        return true;
    });
    return out;
}

const Element* Element::path(std::initializer_list<QName> steps) const {
    const Element* e = this;
    for (const QName& step : steps) {
        e = e->child(step);
        if (!e) {
            return nullptr;
        }
    }
    return e;
}

}  // namespace dorediz::agent::OOXML
