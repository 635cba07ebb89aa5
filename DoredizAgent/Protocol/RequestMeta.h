/*
 * Holds what accompanies a model request as plain values that can be copied and compared. The
 * nested records are filled either field by field or, for attachments and interview turns,
 * straight from the object they describe. Optional members mark circumstances that may not apply,
 * and json() turns the whole into the form that is sent.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DoredizAgent/Protocol/Attachment.h"
#include "DoredizAgent/Protocol/CallInterview.h"
#include "DoredizAgent/Protocol/MessageShape.h"
#include "DoredizAgent/Text/JSONValue.h"

namespace dorediz::agent {

// The circumstances of one model request, sent as the "meta" member of the request.
struct RequestMeta {
    struct Call {
        bool live = false;
        bool listening = false;
        std::optional<std::string> consumer;

        Call() = default;
        Call(bool live, bool listening, std::optional<std::string> consumer)
            : live(live), listening(listening), consumer(std::move(consumer)) {}
        friend bool operator==(const Call&, const Call&) = default;
    };

    // Describes an attachment by name, size and hash, without carrying its content. For images and
    // PDFs both cover the raw bytes; for text and decks they cover the text held, so a deck's size
    // is not that of its file.
    struct AttachmentDigest {
        std::string name;
        std::string kind;  // "text", "image", "pdf" or "pptx"
        std::int64_t bytes = 0;
        std::string sha256;  // 64 lower-case hexadecimal digits

        AttachmentDigest() = default;
        AttachmentDigest(std::string name, std::string kind, std::int64_t bytes, std::string sha256)
            : name(std::move(name)),
              kind(std::move(kind)),
              bytes(bytes),
              sha256(std::move(sha256)) {}
        // Hashes the full content, so the cost grows with the attachment's size; the attachment is
        // not needed afterwards.
        explicit AttachmentDigest(const Attachment& attachment);
        friend bool operator==(const AttachmentDigest&, const AttachmentDigest&) = default;
    };

    struct Interview {
        std::string id;
        std::string goal;
        // Taken from the turn's number when built from a turn.
        std::int64_t answer = 0;

        Interview() = default;
        Interview(std::string id, std::string goal, std::int64_t answer)
            : id(std::move(id)), goal(std::move(goal)), answer(answer) {}
        explicit Interview(const CallInterview::Turn& turn);
        friend bool operator==(const Interview&, const Interview&) = default;
    };

    struct App {
        std::string version;
        std::string build;
        std::string channel;

        App() = default;
        App(std::string version, std::string build, std::string channel)
            : version(std::move(version)), build(std::move(build)), channel(std::move(channel)) {}
        friend bool operator==(const App&, const App&) = default;
    };

    // json() does not nest this record: traces and app become direct members of the output.
    struct Context {
        bool traces = false;
        std::optional<App> app;

        Context() = default;
        Context(bool traces, std::optional<App> app) : traces(traces), app(std::move(app)) {}
        friend bool operator==(const Context&, const Context&) = default;
    };

    std::string turn;
    std::int64_t seq = 0;
    std::optional<std::string> selected;
    // Absent gives an explicit null in json(), unlike pasted and interview, whose keys are then
    // dropped.
    std::optional<Call> call;
    // Written to JSON in this order, which also counts when two values are compared.
    std::vector<AttachmentDigest> attachments;
    std::optional<MessageShape> pasted;
    std::optional<Interview> interview;
    Context context;

    RequestMeta() = default;
    RequestMeta(std::string turn, std::int64_t seq, std::optional<std::string> selected,
                std::optional<Call> call, std::vector<AttachmentDigest> attachments,
                std::optional<MessageShape> pasted, std::optional<Interview> interview,
                Context context)
        : turn(std::move(turn)),
          seq(seq),
          selected(std::move(selected)),
          call(std::move(call)),
          attachments(std::move(attachments)),
          pasted(std::move(pasted)),
          interview(std::move(interview)),
          context(std::move(context)) {}

    JSONValue json() const;

    // Compares member by member, so a new member joins the comparison by itself but has to be
    // added to json() by hand.
    friend bool operator==(const RequestMeta&, const RequestMeta&) = default;
};

}  // namespace dorediz::agent
