#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorediz::agent::OOXML {

// Namespace URIs of ECMA-376 (transitional) that the presentation readers match on.
namespace ns {
inline constexpr std::string_view presentation =
    "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view drawing = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view chart = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr std::string_view diagram =
    "http://schemas.openxmlformats.org/drawingml/2006/diagram";
inline constexpr std::string_view relationships =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view markupCompatibility =
    "http://schemas.openxmlformats.org/markup-compatibility/2006";
inline constexpr std::string_view xml = "http://www.w3.org/XML/1998/namespace";
}  // namespace ns

// A (namespace URI, local name) pair, as the queries take it.
struct QName {
    std::string_view ns;
    std::string_view name;
};

// One attribute of an element.
struct Attribute {
    std::string_view key;
    std::string_view value;
};

// One element of a parsed part. Elements and their texts live in their document's arena and
// are never changed after the parse, so a tree may be read from any thread.
class Element {
  public:
    // The namespace URI, empty when the element has none.
    std::string_view ns() const { return ns_; }
    // The local name (no prefix).
    std::string_view name() const { return name_; }
    // Character data and CDATA directly inside this element, in document order.
    std::string_view text() const { return text_; }
    // Keys: the plain name when unprefixed, "{" + URI + "}" + local name otherwise; unique.
    std::span<const Attribute> attributes() const { return attributes_; }
    // The child elements in document order.
    std::span<const Element* const> children() const { return children_; }

    // An attribute by its key (a plain name for unprefixed attributes).
    std::optional<std::string_view> attribute(std::string_view key) const;
    // The prefixed attribute keyed "{" + ns + "}" + name.
    std::optional<std::string_view> attribute(std::string_view ns, std::string_view name) const;

    bool is(QName q) const { return ns_ == q.ns && name_ == q.name; }

    // The first direct child that matches.
    const Element* child(QName q) const;
    // All direct children that match.
    std::vector<const Element*> children(QName q) const;
    // The first match in pre-order over this element and its descendants.
    const Element* first(QName q) const;
    // Every match in pre-order, this element included.
    std::vector<const Element*> all(QName q) const;
    // This element followed by all its descendants in pre-order.
    std::vector<const Element*> all() const;
    // Follows child() step by step; nullptr as soon as a step finds nothing.
    const Element* path(std::initializer_list<QName> steps) const;

  private:
    friend class Builder;
    std::string_view ns_;
    std::string_view name_;
    std::string_view text_;
    std::span<const Attribute> attributes_;
    std::span<const Element* const> children_;
};

// The failure of a parse, with the parser's message.
class ParseError : public std::exception {
  public:
    explicit ParseError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// Parses one XML part into its element tree. The returned pointer keeps the whole document
// alive. Throws ParseError on malformed XML, nesting deeper than 256 elements, entity
// declarations, or a document without a root. External entities are never fetched.
std::shared_ptr<const Element> parse(std::string_view bytes);

// The same parse with a node budget: every element and every attribute costs one node, taken
// from `nodes` as the parse goes, so a tree can never outgrow a fixed multiple of the nodes
// allowed (an element of four bytes of XML would otherwise cost some 90 bytes of tree).
// Throws NodeBudgetError, with `nodes` spent, when the budget runs out.
std::shared_ptr<const Element> parse(std::string_view bytes, std::int64_t& nodes);

// The parse ran out of nodes; the part is too big to read whole.
class NodeBudgetError : public ParseError {
  public:
    NodeBudgetError() : ParseError("more elements and attributes than the reader takes") {}
};

// The deepest nesting parse() accepts.
inline constexpr std::size_t maxDepth = 256;

}  // namespace dorediz::agent::OOXML
