/*
 * Checks the JSON record kept about a request and the digests of its attachments. The first two
 * tests build a record with next to nothing in it and one with each part filled, and compare the
 * whole text, so key names, order and null handling are fixed. The last one builds digests
 * directly from attachments, which the full record also carries, and checks kind, size and hash.
 */
#include "DoredizAgent/Protocol/RequestMeta.h"

#include <gtest/gtest.h>

namespace dorediz::agent {
namespace {

// Absent values are treated in two ways: call and selected are written as null, while interview,
// pasted and app are left out altogether. No attachments gives an empty array.
TEST(RequestMetaJson, MinimalRecord) {
    const RequestMeta meta("t1", 0, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt,
                           RequestMeta::Context(false, std::nullopt));
    EXPECT_EQ(
        meta.json().text(),
        R"({"attachments":[],"call":null,"selected":null,"seq":0,"traces":false,"turn":"t1"})");
}

TEST(RequestMetaJson, FullRecord) {
    // The interview's last value, false, has no key in the expected JSON.
    const RequestMeta meta(
        "t2", 3, "cue-1", RequestMeta::Call(true, false, std::nullopt),
        {RequestMeta::AttachmentDigest(Attachment{"a.txt", Attachment::Text{"abc"}})},
        MessageShape{12, 2, {"page", "pdf"}, true},
        RequestMeta::Interview(CallInterview::Turn{"iv", CallInterview::Goal::explain, 2, false}),
        RequestMeta::Context(true, RequestMeta::App("1.2", "45", "release")));
    EXPECT_EQ(meta.json().text(true),
              R"({
  "app" : {
    "build" : "45",
    "channel" : "release",
    "version" : "1.2"
  },
  "attachments" : [
    {
      "bytes" : 3,
      "kind" : "text",
      "name" : "a.txt",
      "sha256" : "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    }
  ],
  "call" : {
    "consumer" : null,
    "listening" : false,
    "live" : true
  },
  "interview" : {
    "answer" : 2,
    "goal" : "explain",
    "id" : "iv"
  },
  "pasted" : {
    "chars" : 12,
    "correction" : true,
    "kinds" : [
      "page",
      "pdf"
    ],
    "urls" : 2
  },
  "selected" : "cue-1",
  "seq" : 3,
  "traces" : true,
  "turn" : "t2"
})");
    // The record above has a null consumer, so a given one is checked on the object itself.
    const auto consumer = RequestMeta::Call(true, true, std::string("zoom.us")).consumer;
    EXPECT_EQ(consumer, "zoom.us");
}

TEST(RequestMetaDigest, EveryContentKind) {
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G'};
    // A null sha means that only the length of the hash is checked. A deck is counted by its
    // extracted text: "Slide 1: Hi" is 11 bytes. Empty text still gets a hash.
    struct Case {
        Attachment attachment;
        const char* kind;
        std::int64_t bytes;
        const char* sha;
    } cases[] = {
        {{"a.txt", Attachment::Text{"abc"}},
         "text",
         3,
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {{"p.png", Attachment::Image{png, "image/png"}}, "image", 4, nullptr},
        {{"d.pdf", Attachment::Pdf{{'%', 'P', 'D', 'F'}}}, "pdf", 4, nullptr},
        {{"s.pptx", Attachment::Deck{"Slide 1: Hi"}}, "pptx", 11, nullptr},
        {{"e.txt", Attachment::Text{""}},
         "text",
         0,
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    for (const auto& c : cases) {
        const RequestMeta::AttachmentDigest d(c.attachment);
        EXPECT_EQ(d.name, c.attachment.name);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.bytes, c.bytes);
        // SHA-256 gives 32 bytes, written as 64 hex digits.
        EXPECT_EQ(d.sha256.size(), 64u);
        if (c.sha) {
            EXPECT_EQ(d.sha256, c.sha);
        }
    }
    // The media type plays no part in a picture's digest.
    EXPECT_EQ(RequestMeta::AttachmentDigest(Attachment{"p", Attachment::Image{png, "image/png"}}),
              RequestMeta::AttachmentDigest(Attachment{"p", Attachment::Image{png, "image/gif"}}));
    // The kind is no part of the hash either: a deck and a text file with equal text hash alike.
    EXPECT_EQ(RequestMeta::AttachmentDigest(Attachment{"x", Attachment::Deck{"abc"}}).sha256,
              RequestMeta::AttachmentDigest(Attachment{"x", Attachment::Text{"abc"}}).sha256);
}

}  // namespace
}  // namespace dorediz::agent
