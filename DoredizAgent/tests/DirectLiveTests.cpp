/*
 * Checks DirectLive, which puts questions to a decider host and has a writer host produce JSON,
 * against two scripted model servers. A test builds a settings folder, points the hosts at the
 * servers, scripts the answers and runs a task with finish or launch. It then compares the result
 * and, where the request matters, the recorded body as exact text, so key order and spacing count.
 * Other tests cover settings that cannot be loaded, missing keys, the choice of hosts and the time
 * limits, which run on a manual clock.
 */
#include <gtest/gtest.h>

#include "DoredizAgent/Live/DirectLive.h"
#include "DoredizAgent/Transport/DirectKeys.h"
#include "DoredizAgent/tests/TransportTesting.h"
#include "DoredizAgent/tests/WorkspaceTesting.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"

namespace dorediz::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing;
using platform::CancelToken;
using platform::Task;

// The decider is an object and the writer a plain text; whichever form is given here goes into the
// request as the model, unchanged. shapeSchema is used for the shape request and is held back from
// config().
const char* const liveJSON =
    R"({"questions": {"agendaNow": "Which?"}, "thresholds": {"agendaPick": 0.5},
    "shapeSchema": {"type": "object", "required": ["cues"]}, "writer": "writer-model", "decider": {"name": "zan-2"}})";

// A settings folder with live.json and the four prompts, each padded with blank lines.
fs::path settings(const std::string& name, const std::string& live = liveJSON) {
    // The folder is named after the argument and wiped first, so files of an earlier run cannot
    // help a test pass. Using one name twice replaces the earlier folder.
    const auto folder = fs::path(::testing::TempDir()) / ("direct-live-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder / "prompts");
    spit(folder / "live.json", live);
    for (const char* kind : {"shape", "item", "data", "memory"}) {
        // The blank lines and the indent must not reach the request: the bodies below expect
        // "Write the shape answer." with nothing around it.
        spit(folder / "prompts" / (std::string("live-") + kind + ".md"),
             std::string("\n  Write the ") + kind + " answer.\n\n");
    }
    return folder;
}

// The two servers are separate so that a test can show which host a request went to, and that the
// other got none.
struct Services {
    ScriptedModelServer zan;
    ScriptedModelServer anthropic;

    // The keys differ by default, so a key sent to the wrong host would show in the recorded
    // headers.
    DirectLive live(const fs::path& folder, std::string zanKey = "zan-key",
                    std::string anthropicKey = "anthropic-key") {
        DirectLiveHosts hosts;
        hosts.zan = QUrl(QString::fromStdString(zan.url()));
        hosts.anthropic = QUrl(QString::fromStdString(anthropic.url()));
        return DirectLive(std::move(zanKey), std::move(anthropicKey), folder, hosts);
    }
};

JSONValue json(const char* text) {
    return JSONValue::parse(text);
}

// Spells out the body expected by the writer host, with sorted keys and no spaces. Model, schema
// and content are pasted in as finished JSON, so the first and last bring their own quotes; the
// prompt is put between quotes here and must need no escaping.
std::string writerBody(const char* model, int maxTokens, const char* schema, const char* prompt,
                       const char* content) {
    return std::string(R"({"max_tokens":)") + std::to_string(maxTokens) +
           R"(,"messages":[{"content":)" + content + R"(,"role":"user"}],"model":)" + model +
           R"(,"output_config":{"effort":"low","format":{"schema":)" + schema +
           R"(,"type":"json_schema"}},"system":[{"cache_control":{"type":"ephemeral"},"text":")" +
           prompt + R"(","type":"text"}],"thinking":{"type":"disabled"}})";
}

TEST(DirectLive, AskGoesToTheDeciderWithItsModel) {
    Services s;
    // The reply wraps its result in answers, and ask hands back just what is inside.
    s.zan.play({ScriptedAnswer::json(R"({"answers": {"now": {"choice": "i1"}}})")});
    const auto live = s.live(settings("ask"));
    auto out =
        finish(live.ask(json(R"({"latest_line": "a/b"})"), json(R"({"now": {"type": "noul"}})")));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(out->value->text(), R"({"now":{"choice":"i1"}})");
    const auto r = s.zan.requests().at(0);
    EXPECT_EQ(r.path, "/v1/tandrelay");
    EXPECT_EQ(r.header("Authorization"), "Bearer zan-key");
    // The whole decider object from live.json becomes the model, and the slash in a/b is sent
    // without a backslash.
    EXPECT_EQ(
        r.body,
        R"({"model":{"name":"zan-2"},"questions":{"now":{"type":"noul"}},"state":{"latest_line":"a/b"}})");
    EXPECT_EQ(s.anthropic.requestCount(), 0u);

    // Without a decider named, the default model; an answer without answers fails.
    s.zan.play({ScriptedAnswer::json(R"({"answers": []})")});
    const auto plain = s.live(settings("ask-plain", R"({"questions": {}, "thresholds": {}})"));
    // The reply does have answers, but as a list; since that is no object, it counts as having
    // none.
    out = finish(plain.ask(JSONValue::Object{}, JSONValue::Object{}));
    EXPECT_EQ(out->errorAs<AgentError>(), AgentError::malformed("live: no answers"));
    // Here the default model is a plain text and not an object with a name, and empty questions
    // and state are still sent.
    EXPECT_EQ(s.zan.requests().at(1).body, R"({"model":"zan-latest","questions":{},"state":{}})");
}

TEST(DirectLive, EachWriterKindSendsItsPromptSchemaAndLimits) {
    // Follows from the fields text, state, owner, text in the item case below: state is dropped,
    // the second text is ignored, and required keeps the given order while the properties are
    // sorted.
    const char* itemSchema =
        R"({"additionalProperties":false,"properties":{"add":{"type":"boolean"},"item":{"additionalProperties":false,"properties":{"owner":{"type":"string"},"text":{"type":"string"}},"required":["text","owner"],"type":"object"}},"required":["add","item"],"type":"object"})";
    // The new data travels as text holding JSON, with a flag beside it that says whether anything
    // changed.
    const char* dataSchema =
        R"({"additionalProperties":false,"properties":{"change":{"type":"boolean"},"data":{"description":"the complete new data as JSON, or empty","type":"string"}},"required":["change","data"],"type":"object"})";
    const char* memorySchema =
        R"({"additionalProperties":false,"properties":{"memory":{"type":"string"}},"required":["memory"],"type":"object"})";
    // Each kind has its own prompt, schema and token limit: 3000 for shape, 300 for item, 1500 for
    // data and 2000 for memory. Fields matter to the item schema; the shape case passes one to
    // show that it has no effect.
    struct Case {
        LiveWrite kind;
        std::vector<std::string> fields;
        std::string body;
    } cases[] = {
        {LiveWrite::shape,
         {"ignored"},
         writerBody(R"("writer-model")", 3000, R"({"required":["cues"],"type":"object"})",
                    "Write the shape answer.", R"("{\"cues\":[{\"id\":\"a/b\"}]}")")},
        {LiveWrite::item,
         {"text", "state", "owner", "text"},
         writerBody(R"("writer-model")", 300, itemSchema, "Write the item answer.",
                    R"("{\"cues\":[{\"id\":\"a/b\"}]}")")},
        {LiveWrite::data,
         {},
         writerBody(R"("writer-model")", 1500, dataSchema, "Write the data answer.",
                    R"("{\"cues\":[{\"id\":\"a/b\"}]}")")},
        {LiveWrite::memory,
         {},
         writerBody(R"("writer-model")", 2000, memorySchema, "Write the memory answer.",
                    R"("{\"cues\":[{\"id\":\"a/b\"}]}")")},
    };
    Services s;
    const auto live = s.live(settings("writers"));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.kind)));
        s.anthropic.play({ScriptedAnswer::messagesText(R"({"ok": true})")});
        auto out = finish(live.write(c.kind, json(R"({"cues": [{"id": "a/b"}]})"), c.fields));
        ASSERT_TRUE(out->value) << out->errorText();
        EXPECT_EQ(out->value->text(), R"({"ok":true})");
        // One server takes the requests of all rounds, so the latest recorded one belongs to this
        // case.
        const auto r = s.anthropic.requests().back();
        EXPECT_EQ(r.path, "/v1/messages");
        EXPECT_EQ(r.header("x-api-key"), "anthropic-key");
        EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
        // The writer host gets its key in x-api-key alone; the bearer header is for the decider.
        EXPECT_FALSE(r.header("Authorization"));
        EXPECT_EQ(r.body, c.body);
    }
    EXPECT_EQ(s.zan.requestCount(), 0u);

    // No shape schema in the settings: the schema is null; no writer named: the default model.
    const auto plain = s.live(settings("writers-plain", R"({"questions": {}, "thresholds": {}})"));
    // writeBody builds the body without sending it, so no answer has to be scripted here.
    EXPECT_EQ(
        plain.writeBody(LiveWrite::shape, json("[]"), {}).text(),
        writerBody(R"("claude-haiku-5-5")", 3000, "null", "Write the shape answer.", R"("[]")"));
}

TEST(DirectLive, TheWriterTextBlocksAreJoinedAndReadAsJSON) {
    Services s;
    const auto live = s.live(settings("blocks"));
    // Played in order, one answer for each write below. The first splits its JSON over two text
    // blocks with a thinking block between them: skipping that block and joining the rest gives
    // {"memory":"x"}.
    s.anthropic.play({
        ScriptedAnswer::messages(nlohmann::json::parse(
            R"([{"type": "text", "text": "{\"memory\":"}, {"type": "thinking", "text": "hm"},
                {"type": "text", "text": "\"x\"}"}])")),
        ScriptedAnswer::messagesText("not json"),
        ScriptedAnswer::json(R"({"content": "nope"})"),
    });
    auto out = finish(live.write(LiveWrite::memory, JSONValue::Object{}, {}));
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(out->value->text(), R"({"memory":"x"})");
    EXPECT_TRUE(finish(live.write(LiveWrite::memory, {}, {}))->errorAs<JSONParseError>());
    // Here content is a text and not a list of blocks, which has to end in the same parse error as
    // a reply that is not JSON.
    EXPECT_TRUE(finish(live.write(LiveWrite::memory, {}, {}))->errorAs<JSONParseError>());
}

TEST(DirectLive, ConfigIsTheSettingsWithoutTheShapeSchema) {
    Services s;
    auto out = finish(s.live(settings("config")).config());
    ASSERT_TRUE(out->value) << out->errorText();
    EXPECT_EQ(
        out->value->text(),
        R"({"decider":{"name":"zan-2"},"questions":{"agendaNow":"Which?"},"thresholds":{"agendaPick":0.5},"writer":"writer-model"})");
    // Keys missing from live.json stay missing; config() fills in no defaults.
    out = finish(s.live(settings("config-plain", R"({"questions": {}})")).config());
    EXPECT_EQ(out->value->text(), R"({"questions":{}})");
    // A list is valid JSON, so creating the object succeeds, and it is config() that refuses it.
    out = finish(s.live(settings("config-array", "[1]")).config());
    EXPECT_EQ(out->errorAs<AgentError>(), AgentError::malformed("live.json"));
}

TEST(DirectLive, CreationFailures) {
    // Each spoil function damages one thing in an otherwise complete folder. The error column
    // holds a short word for the type of exception, or the full description when it is an
    // AgentError.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
        const char* error;
    } cases[] = {
        {"no live.json", [](const fs::path& f) { fs::remove(f / "live.json"); }, "file"},
        {"live.json not JSON", [](const fs::path& f) { spit(f / "live.json", "{questions"); },
         "parse"},
        {"live.json too large",
         [](const fs::path& f) {
             // One byte over the limit, and all spaces: if the size were not checked before
             // parsing, this would come out as "parse" and not as "file".
             spit(f / "live.json", std::string(DirectLive::maxFileBytes + 1, ' '));
         },
         "file"},
        {"no item prompt", [](const fs::path& f) { fs::remove(f / "prompts" / "live-item.md"); },
         "file"},
        {"a blank data prompt",
         [](const fs::path& f) { spit(f / "prompts" / "live-data.md", " \n\t\n"); },
         "The agent definition is missing prompts/live-data.md."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is rebuilt in each round, so the damage of one case does not carry over into
        // the next.
        const auto folder = settings("spoilt");
        c.spoil(folder);
        std::string error;
        try {
            DirectLive("z", "a", folder);
            // Reached only if nothing was thrown, so a spoilt folder that is accepted shows up as
            // "none".
            error = "none";
        } catch (const fs::filesystem_error&) {
            error = "file";
        } catch (const JSONParseError&) {
            error = "parse";
        } catch (const AgentError& e) {
            error = e.description();
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST(DirectLive, KeysComeFromTheSecretStoreAndAnEmptyKeySendsNothing) {
    Services s;
    platform::InMemorySecretStore store;
    // Just one of the two keys is stored. The other is read back as an empty text, and creation
    // still succeeds.
    finish(store.write(std::string(DirectKeys::anthropic), "stored-anthropic"));
    DirectLiveHosts hosts;
    hosts.zan = QUrl(QString::fromStdString(s.zan.url()));
    hosts.anthropic = QUrl(QString::fromStdString(s.anthropic.url()));
    auto made = finish(DirectLive::create(store, settings("keys"), hosts));
    ASSERT_TRUE(made->value) << made->errorText();
    EXPECT_EQ(made->value->anthropicKey, "stored-anthropic");
    EXPECT_EQ(made->value->zanKey, "");

    // The lack of a key is reported when a request is made, and each call looks at the key of its
    // own host.
    auto out = finish(made->value->ask(JSONValue::Object{}, JSONValue::Object{}));
    EXPECT_EQ(out->errorAs<AgentError>(), AgentError::noAPIKey());
    // Works on a copy, so the key can be cleared without touching the object created from the
    // store.
    auto noWriter = *made->value;
    noWriter.anthropicKey.clear();
    out = finish(noWriter.write(LiveWrite::item, {}, {}));
    EXPECT_EQ(out->errorAs<AgentError>(), AgentError::noAPIKey());
    settle();
    EXPECT_EQ(s.zan.requestCount() + s.anthropic.requestCount(), 0u);
}

TEST(DirectLive, HostsComeFromTheSettings) {
    // Removing the folder makes sure that no host saved by an earlier run hides the built-in
    // defaults.
    const auto folder = fs::path(::testing::TempDir()) / "direct-live-defaults";
    fs::remove_all(folder);
    platform::Defaults defaults("com.revudizer.dorediz.test", folder);
    auto hosts = DirectLiveHosts::fromDefaults(defaults);
    EXPECT_EQ(hosts.zan.toString().toStdString(), "https://api.zan.ai");
    EXPECT_EQ(hosts.anthropic.toString().toStdString(), "https://api.anthropic.com");
    defaults.set(DirectLiveHosts::zanSetting, "https://decider.example");
    defaults.set(DirectLiveHosts::anthropicSetting, "https://messages.example:8443");
    // The hosts are plain values read at the time of the call, so they have to be read again after
    // the settings change.
    hosts = DirectLiveHosts::fromDefaults(defaults);
    const DirectLive live("z", "a", settings("hosts"), hosts);
    // The path is added to the configured host, and a port in the setting is kept.
    EXPECT_EQ(live.zanEndpoint().toString().toStdString(), "https://decider.example/v1/tandrelay");
    EXPECT_EQ(live.anthropicEndpoint().toString().toStdString(),
              "https://messages.example:8443/v1/messages");
}

TEST(DirectLive, EachRequestHasItsLimitInVirtualTime) {
    Services s;
    // Held answers are not completed, so the time limit is what ends each request.
    s.zan.respondWith([](const RecordedRequest&) { return ScriptedAnswer::held(); });
    s.anthropic.respondWith([](const RecordedRequest&) { return ScriptedAnswer::held(); });
    platform::ManualClock clock;
    auto live = s.live(settings("limits"));
    // The object keeps a plain pointer, so the clock is declared before it and outlives it.
    live.clock = &clock;
    auto out = launch(live.ask(JSONValue::Object{}, JSONValue::Object{}));
    expectTimeoutAt(clock, s.zan, out, 4s);
    // The writer server counts requests over the whole loop, so the expected number rises with
    // each kind: 1 for the first, 2 for the second. The limit itself depends on the kind, through
    // writeTimeout.
    std::size_t sent = 0;
    for (LiveWrite kind : allLiveWrites) {
        SCOPED_TRACE(std::string(rawValue(kind)));
        auto written = launch(live.write(kind, {}, {}));
        expectTimeoutAt(clock, s.anthropic, written, DirectLive::writeTimeout(kind), ++sent);
    }
}

}  // namespace
}  // namespace dorediz::agent
