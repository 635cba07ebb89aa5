/*
 * Pins down how the OOXML parser turns XML text into a tree of elements, and what it refuses. The
 * tests build short documents in place, parse them and walk the result through raw element
 * pointers, which stay valid as long as a shared pointer to the root is held. Refused input goes
 * through a helper that turns the thrown error into plain text to compare. Prefixes are resolved
 * during parsing, so lookups name an element or attribute by namespace and local name.
 */
#include "DoredizAgent/Presentation/OOXML.h"

#include <gtest/gtest.h>

#include <string>

namespace dorediz::agent {
namespace {

namespace ns = OOXML::ns;
using OOXML::Element;
using OOXML::QName;

constexpr std::string_view relationships = ns::relationships;
constexpr std::string_view packageRels =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// Builds `depth` elements, one inside the other: nested(2) gives two opening tags, then two
// closing ones. Every level declares the prefix again, so the open namespace scopes grow with the
// depth too.
std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
        s += "<a:e xmlns:a=\"urn:x\">";
    }
    for (int i = 0; i < depth; ++i) {
        s += "</a:e>";
    }
    return s;
}

// Gives the message of a refused document, or "(parsed)" when parse returned normally. An
// exception of another type is not caught here and fails the calling test.
std::string parseError(std::string_view xml) {
    try {
        OOXML::parse(xml);
        return "(parsed)";
    } catch (const OOXML::ParseError& e) {
        return e.message();
    }
}

TEST(OOXML, NestingLimit) {
    const auto root = OOXML::parse(nested(256));
    int depth = 1;
    // The root counts as 1 and each step to a first child adds one, so a full tree takes 255
    // steps. Without the count, a tree cut short without an error would go unnoticed.
    for (const Element* e = root.get(); !e->children().empty(); e = e->children()[0]) {
        ++depth;
    }
    EXPECT_EQ(depth, 256);
    EXPECT_NE(parseError(nested(257)).find("aborted"), std::string::npos);
    EXPECT_NE(parseError(nested(300)).find("aborted"), std::string::npos);
}

TEST(OOXML, MalformedInputs) {
    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"empty", ""},
        {"only a declaration", "<?xml version=\"1.0\"?>"},
        {"unclosed", "<a><b></b>"},
        {"mismatched", "<a></b>"},
        {"text", "not xml"},
        {"two roots", "<a/><b/>"},
        {"undefined entity", "<a>&nope;</a>"},
        {"invalid UTF-8", "<a>\xFF\xFE</a>"},
        {"billion laughs",
         "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<l>&b;</l>"},
        {"external entity", "<!DOCTYPE l [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><l>&e;</l>"},
        {"parameter entity",
         "<!DOCTYPE l [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/x.dtd\"> %p;]><l/>"},
        {"truncated in a tag", "<p:sld xmlns:p=\"urn:p\"><p:cSld"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = parseError(c.xml);
        EXPECT_NE(message, "(parsed)");
        EXPECT_FALSE(message.empty());
    }
    // Even a harmless one-letter entity is refused for being declared. The nested case above would
    // expand to just 8 x 10 = 80 characters, so a limit on size would not be enough to stop it.
    EXPECT_EQ(parseError("<!DOCTYPE l [<!ENTITY a \"x\">]><l>&a;</l>"),
              "entity declarations are not allowed");
}

TEST(OOXML, DoctypeWithoutEntitiesAndPredefinedEntitiesParse) {
    // The entities built into XML and character references need no declaration: &#65; is decimal
    // for A, &#x42; hexadecimal for B.
    const auto root = OOXML::parse("<!DOCTYPE a><a x=\"&lt;&#65;\">&amp;&#x42;&gt;</a>");
    EXPECT_EQ(root->text(), "&B>");
    EXPECT_EQ(root->attribute("x"), "<A");
}

TEST(OOXML, AttributeKeys) {
    const auto root = OOXML::parse(
        "<p:sldId xmlns:p=\"urn:p\" xmlns:r=\"" + std::string(relationships) +
        "\" id=\"256\" r:id=\"rId7\" q:undeclared=\"gone\" xml:lang=\"de-DE\" xmlns=\"urn:d\"/>");
    EXPECT_EQ(root->ns(), "urn:p");
    EXPECT_EQ(root->name(), "sldId");
    // An attribute without a prefix has no namespace, although xmlns="urn:d" is in force here.
    // That keeps `id` and `r:id` apart.
    EXPECT_EQ(root->attribute("id"), "256");
    EXPECT_EQ(root->attribute(relationships, "id"), "rId7");
    EXPECT_EQ(root->attribute("{" + std::string(relationships) + "}id"), "rId7");
    EXPECT_EQ(root->attribute(ns::xml, "lang"), "de-DE");
    EXPECT_EQ(root->attribute("{http://www.w3.org/XML/1998/namespace}lang"), "de-DE");
    // An attribute whose prefix is not declared is dropped: neither its full nor its local name
    // finds it, and it is missing from the keys below.
    EXPECT_EQ(root->attribute("q:undeclared"), std::nullopt);
    EXPECT_EQ(root->attribute("undeclared"), std::nullopt);
    // Namespace declarations are not attributes.
    std::vector<std::string_view> keys;
    for (const auto& [k, v] : root->attributes()) {
        keys.push_back(k);
    }
    const std::string rid = "{" + std::string(relationships) + "}id";
    EXPECT_EQ(keys, (std::vector<std::string_view>{"id", rid,
                                                   "{http://www.w3.org/XML/1998/namespace}lang"}));
}

TEST(OOXML, PrefixScopes) {
    const auto root = OOXML::parse(
        "<x:a xmlns:x=\"urn:outer\" xmlns=\"urn:default\">"
        "<x:b xmlns:x=\"urn:inner\" x:k=\"in\"><x:c/></x:b>"
        "<x:d x:k=\"out\"/>"
        "<plain><bare xmlns=\"\"/></plain>"
        "<u:e/>"
        "</x:a>");
    EXPECT_EQ(root->ns(), "urn:outer");
    const auto& kids = root->children();
    ASSERT_EQ(kids.size(), 4u);
    EXPECT_TRUE(kids[0]->is({"urn:inner", "b"}));
    EXPECT_EQ(kids[0]->attribute("urn:inner", "k"), "in");
    EXPECT_TRUE(kids[0]->children()[0]->is({"urn:inner", "c"}));
    // The inner binding of x ended with its element, so this later sibling gets the outer one
    // again.
    EXPECT_TRUE(kids[1]->is({"urn:outer", "d"}));
    EXPECT_EQ(kids[1]->attribute("urn:outer", "k"), "out");
    EXPECT_EQ(kids[1]->attribute("urn:inner", "k"), std::nullopt);
    // The default namespace applies to unprefixed elements and can be undeclared.
    EXPECT_TRUE(kids[2]->is({"urn:default", "plain"}));
    EXPECT_TRUE(kids[2]->children()[0]->is({"", "bare"}));
    // An element with an undeclared prefix has no namespace and keeps its whole name.
    EXPECT_TRUE(kids[3]->is({"", "u:e"}));
}

TEST(OOXML, TextAndCData) {
    const auto root = OOXML::parse("<r><t>A<![CDATA[&B]]>C</t>\n  <u>x<v>inner</v>y</u>\n</r>");
    const Element* t = root->child({"", "t"});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text(), "A&BC");
    // An element's text joins its own pieces and leaves out its children's: three characters
    // between t and u, one line feed after u.
    EXPECT_EQ(root->text(), "\n  \n");
    EXPECT_EQ(root->child({"", "u"})->text(), "xy");
    // `first` searches the whole subtree, so it finds v inside u, where `child` looks one level
    // down.
    EXPECT_EQ(root->first({"", "v"})->text(), "inner");
}

TEST(OOXML, OtherEncodings) {
    const std::u16string utf16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>Grüße €</a>";
    std::string bytes("\xFF\xFE", 2);
    // Writes each unit low byte first, as the FF FE mark announces: the euro sign, U+20AC, becomes
    // AC 20. ASCII characters give zero bytes, so the length must come from the string and not
    // from a terminator.
    for (char16_t c : utf16) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    EXPECT_EQ(OOXML::parse(bytes)->text(), "Grüße €");
    EXPECT_EQ(OOXML::parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>")->text(),
              "é");
}

TEST(OOXML, Queries) {
    const auto root = OOXML::parse("<Relationships xmlns=\"" + std::string(packageRels) +
                                   "\">"
                                   "<Relationship Id=\"rId1\"/>"
                                   "<Other><Relationship Id=\"deep\"/></Other>"
                                   "<Relationship Id=\"rId2\"/>"
                                   "</Relationships>");
    const QName rel{packageRels, "Relationship"};
    const QName other{packageRels, "Other"};

    EXPECT_EQ(root->child(rel)->attribute("Id"), "rId1");
    // The namespace must match as well; an empty one does not work as a wildcard.
    EXPECT_EQ(root->child({"", "Relationship"}), nullptr);
    const auto direct = root->children(rel);
    ASSERT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[1]->attribute("Id"), "rId2");

    // Document order, at any depth: the nested element comes between the two direct children.
    const auto every = root->all(rel);
    ASSERT_EQ(every.size(), 3u);
    EXPECT_EQ(every[0]->attribute("Id"), "rId1");
    EXPECT_EQ(every[1]->attribute("Id"), "deep");
    EXPECT_EQ(every[2]->attribute("Id"), "rId2");
    EXPECT_EQ(root->first({packageRels, "Relationships"}), root.get());
    EXPECT_EQ(root->first(rel)->attribute("Id"), "rId1");
    EXPECT_EQ(root->first({packageRels, "Missing"}), nullptr);

    const auto pre = root->all();
    ASSERT_EQ(pre.size(), 5u);
    EXPECT_EQ(pre[0], root.get());
    EXPECT_EQ(pre[2]->name(), "Other");
    EXPECT_EQ(pre[3]->attribute("Id"), "deep");

    // An empty path is the element itself. Each further name goes one level down, so the last path
    // fails because the first Relationship has no children.
    EXPECT_EQ(root->path({}), root.get());
    EXPECT_EQ(root->path({other, rel})->attribute("Id"), "deep");
    EXPECT_EQ(root->path({rel, rel}), nullptr);
}

TEST(OOXML, TreeOutlivesEverythingButItsRoot) {
    std::shared_ptr<const Element> root = OOXML::parse("<a><b k=\"v\">t</b></a>");
    const Element* b = root->children()[0];
    std::shared_ptr<const Element> keep = root;
    // Drops one of two owners. `b` is a raw pointer into the tree and stays valid through `keep`.
    root.reset();
    EXPECT_EQ(b->attribute("k"), "v");
    EXPECT_EQ(b->text(), "t");
}

}  // namespace
}  // namespace dorediz::agent
