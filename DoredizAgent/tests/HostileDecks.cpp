#include "DoredizAgent/tests/HostileDecks.h"

#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "DoredizAgent/tests/HandDeck.h"

namespace dorediz::agent::testing::hostile {
namespace {

std::string textShape(std::string_view text, std::string_view rPr = "<a:rPr/>") {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"t\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr>"
           "<p:spPr/><p:txBody><a:bodyPr/><a:p><a:r>" +
           std::string(rPr) + "<a:t>" + std::string(text) + "</a:t></a:r></a:p></p:txBody></p:sp>";
}

// Distinct attribute names of four letters: 52^4 of them.
std::string letters(std::size_t n) {
    static constexpr std::string_view alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string out(4, 'a');
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = alphabet[n % alphabet.size()];
        n /= alphabet.size();
    }
    return out;
}

std::string emptyElements(std::size_t n) {
    std::string out;
    out.reserve(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
        out += "<a/>";
    }
    return out;
}

// Makes the deck's slide list `count` entries long, entry i through its own relationship
// to target(i), replacing the generated list and relationships (a later member of the
// same name wins). Short element and attribute forms keep the parts small; the kind is not
// looked at.
void listSlides(HandDeck& deck, std::size_t count,
                const std::function<std::string(std::size_t)>& target) {
    std::string list;
    std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string id = "r" + std::to_string(i);
        list += R"(<p:sldId r:id=")" + id + R"("/>)";
        rels += R"(<R Id=")" + id + R"(" Type="s" Target=")" + target(i) + R"("/>)";
    }
    rels += "</Relationships>";
    deck.sldIdList = list;
    deck.part("ppt/_rels/presentation.xml.rels", rels);
}

}  // namespace

std::string manyAttributes(std::size_t count) {
    std::string rPr = "<a:rPr";
    rPr.reserve(count * 8 + 16);
    for (std::size_t i = 0; i < count; ++i) {
        rPr.append(" ").append(letters(i)).append("=\"\"");
    }
    rPr += "/>";
    HandDeck deck;
    deck.slide(slideXml(textShape("Hello", rPr)));
    deck.slide(slideXml(textShape("Fine")));
    return deck.build();
}

std::string manySlideRelationships(std::size_t count) {
    HandDeck deck;
    deck.slide(slideXml(textShape("One")));
    deck.slide(slideXml(textShape("Two")));
    listSlides(deck, count, [](std::size_t i) {
        return i <= 2 ? "slides/slide" + std::to_string(i) + ".xml" : "s/" + std::to_string(i);
    });
    return deck.build();
}

std::string repeatedSlide(std::size_t count) {
    HandDeck deck;
    deck.part("ppt/notesSlides/notesSlide1.xml",
              "<p:notes" + std::string(xmlns()) +
                  R"(><p:cSld><p:spTree><p:sp><p:nvSpPr><p:nvPr><p:ph type="body"/></p:nvPr>)"
                  "</p:nvSpPr><p:txBody><a:p><a:r><a:t>Say it again.</a:t></a:r></a:p>"
                  "</p:txBody></p:sp></p:spTree></p:cSld></p:notes>");
    deck.slide(slideXml(textShape("Again")),
               {{"rIdN", "notesSlide", "../notesSlides/notesSlide1.xml"}});
    listSlides(deck, count, [](std::size_t) { return std::string("slides/slide1.xml"); });
    return deck.build();
}

std::string manyPictures(std::size_t count) {
    std::string tree;
    tree.reserve(count * 80);
    std::vector<Rel> rels;
    rels.reserve(count);
    for (std::size_t i = 1; i <= count; ++i) {
        const std::string id = "i" + std::to_string(i);
        tree += R"(<p:pic><p:blipFill><a:blip r:embed=")" + id + R"("/></p:blipFill></p:pic>)";
        rels.push_back({id, "image", "../media/i" + std::to_string(i) + ".png"});
    }
    HandDeck deck;
    deck.slide(slideXml(tree), rels);
    return deck.build();
}

std::string unplacedPlaceholders(std::size_t placeholders, std::size_t layoutShapes) {
    std::string layout;
    layout.reserve(layoutShapes * 80);
    for (std::size_t i = 0; i < layoutShapes; ++i) {
        layout += R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="obj" idx="L)" + std::to_string(i) +
                  R"("/></p:nvPr></p:nvSpPr></p:sp>)";
    }
    layout += R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="body"/></p:nvPr></p:nvSpPr><p:spPr><a:xfrm>)"
              R"(<a:off x="100" y="200"/><a:ext cx="300" cy="400"/></a:xfrm></p:spPr></p:sp>)";
    std::string tree;
    for (std::size_t i = 0; i < placeholders; ++i) {
        tree += R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="b"/><p:cNvSpPr/><p:nvPr>)"
                R"(<p:ph type="body" idx="S)" +
                std::to_string(i) +
                R"("/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:p><a:r><a:t>)"
                "Point " +
                std::to_string(i) + "</a:t></a:r></a:p></p:txBody></p:sp>";
    }
    HandDeck deck;
    deck.presentationChildren = R"(<p:sldSz cx="1920" cy="1080"/>)";
    deck.part("ppt/slideLayouts/slideLayout1.xml", "<p:sldLayout" + std::string(xmlns()) +
                                                       "><p:cSld><p:spTree>" + layout +
                                                       "</p:spTree></p:cSld></p:sldLayout>");
    deck.slide(slideXml(tree), {{"rIdL", "slideLayout", "../slideLayouts/slideLayout1.xml"}});
    return deck.build();
}

std::string heavyLayouts(int layouts, std::size_t elements) {
    HandDeck deck;
    const std::string filler = emptyElements(elements);
    for (int i = 1; i <= layouts; ++i) {
        const std::string name = "slideLayout" + std::to_string(i) + ".xml";
        deck.part("ppt/slideLayouts/" + name, "<p:sldLayout" + std::string(xmlns()) +
                                                  "><p:cSld><p:spTree>" + filler +
                                                  "</p:spTree></p:cSld></p:sldLayout>");
        deck.slide(slideXml(textShape("Slide " + std::to_string(i))),
                   {{"rIdL", "slideLayout", "../slideLayouts/" + name}});
    }
    return deck.build();
}

std::string heavySlides(int slides, std::size_t elements) {
    HandDeck deck;
    const std::string filler = emptyElements(elements);
    for (int i = 1; i <= slides; ++i) {
        deck.slide(slideXml(filler));
    }
    deck.slide(slideXml(textShape("Last")));
    return deck.build();
}

std::string nestedShapes(int depth, std::size_t runs, std::size_t points) {
    std::string open, close, filler;
    for (int i = 0; i < depth; ++i) {
        open += R"(<p:sp><p:nvSpPr><p:nvPr><p:ph type="body"/></p:nvPr></p:nvSpPr>)"
                "<p:txBody><a:p>";
        close = "</a:p></p:txBody></p:sp>" + close;
    }
    for (std::size_t i = 0; i < runs; ++i) {
        filler += "<a:t>x</a:t>";
    }
    std::string seriesOpen, seriesClose, pts;
    for (int i = 0; i < depth; ++i) {
        seriesOpen += "<c:ser><c:cat>";
        seriesClose = "</c:cat></c:ser>" + seriesClose;
    }
    for (std::size_t i = 0; i < points; ++i) {
        pts += R"(<c:pt idx="1"/>)";
    }
    HandDeck deck;
    deck.slide(slideXml(R"(<p:graphicFrame><a:graphic><a:graphicData uri="x/chart">)"
                        R"(<c:chart r:id="rIdC"/></a:graphicData></a:graphic></p:graphicFrame>)"),
               {{"rIdN", "notesSlide", "../notesSlides/notesSlide1.xml"},
                {"rIdC", "chart", "../charts/chart1.xml"}});
    deck.part("ppt/notesSlides/notesSlide1.xml", "<p:notes" + std::string(xmlns()) +
                                                     "><p:cSld><p:spTree>" + open + filler + close +
                                                     "</p:spTree></p:cSld></p:notes>");
    deck.part("ppt/charts/chart1.xml", "<c:chartSpace" + std::string(xmlns()) + ">" + seriesOpen +
                                           pts + seriesClose + "</c:chartSpace>");
    return deck.build();
}

std::string punchedHole() {
    // Enough text that the compressed stream has a middle to damage.
    std::string long2;
    for (int i = 0; i < 200; ++i) {
        long2 += textShape("Two " + std::to_string(i * 7919));
    }
    HandDeck deck;
    deck.slide(slideXml(textShape("One")));
    deck.slide(slideXml(textShape("Two") + long2));
    deck.slide(slideXml(textShape("Three")));
    std::string bytes = deck.build();
    // The second slide's local header: signature, then the name at +30.
    const std::string name = "ppt/slides/slide2.xml";
    std::size_t at = 0;
    for (;;) {
        at = bytes.find(name, at);
        if (at == std::string::npos) {
            throw std::logic_error("no slide2 member");
        }
        if (at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0) {
            break;
        }
        ++at;
    }
    const std::size_t header = at - 30;
    const auto le16 = [&](std::size_t p) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[p])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[p + 1])) << 8;
    };
    const std::size_t compressed = le16(header + 18) | le16(header + 20) << 16;
    const std::size_t data = header + 30 + le16(header + 26) + le16(header + 28);
    for (std::size_t i = compressed / 2; i < compressed / 2 + 16 && i < compressed; ++i) {
        bytes[data + i] = static_cast<char>(0xA5);
    }
    return bytes;
}

}  // namespace dorediz::agent::testing::hostile
