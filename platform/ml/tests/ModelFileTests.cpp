// Reading model files: the real segmentation models, models that are wrong on purpose, and
// damaged bytes. A bad file must give a ModelError, never a crash or a read out of bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/ml/Interpreter.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/TfliteModel.h"
#include "platform/ml/tests/TfliteWriter.h"

namespace dorediz::ml {
namespace {

using testing::TfliteWriter;

std::filesystem::path modelPath(const char* name) {
    return std::filesystem::path(DOREDIZ_TEST_BINARY_DIR) / "share/dorediz/models" / name;
}

// A file that cannot be opened gives an empty vector, which is why DamagedHeadersAreRejected
// checks the size before it edits bytes.
std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ModelFile, SegmentationModelsLoad) {
    struct Case {
        const char* file;
        std::vector<int> input, output;
    };
    const Case cases[] = {
        {"BackgroundRun3.tflite", {1, 256, 256, 3}, {1, 256, 256, 1}},
        {"BackgroundB0.tflite", {1, 144, 256, 3}, {1, 144, 256, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto m = Interpreter::load(modelPath(c.file), {});
        ASSERT_EQ(m->inputCount(), 1u);
        ASSERT_EQ(m->outputCount(), 1u);
        EXPECT_EQ(m->inputShape(0), c.input);
        EXPECT_EQ(m->outputShape(0), c.output);
        EXPECT_EQ(m->operatorCount(), 246u);
        // 110 dequantisations fold into constants and activations fuse into their producers.
        EXPECT_LT(m->stepCount(), 136u);
    }
}

TEST(ModelFile, SegmentationPredictionsAreTheSameOnEveryThreadCount) {
    // Work is split differently per thread count (and per run, as workers come and go); the
    // mask must not change by a single bit, in the second prediction as in the first.
    for (const char* file : {"BackgroundRun3.tflite", "BackgroundB0.tflite"}) {
        SCOPED_TRACE(file);
        std::vector<float> reference;
        // The first prediction on one thread becomes the reference, and the other nine (five
        // counts, two runs each) are compared with it.
        for (std::size_t threads : {1u, 2u, 3u, 4u, 7u}) {
            SCOPED_TRACE(threads);
            const auto m = Interpreter::load(modelPath(file), {threads});
            // Reseeding inside the loop gives each new interpreter the same input; one generator
            // shared by all would change it.
            std::mt19937 rng(11);
            std::uniform_real_distribution<float> d(0.0f, 1.0f);
            for (float& v : m->input(0)) {
                v = d(rng);
            }
            for (int run = 0; run < 2; ++run) {
                m->invoke();
                const auto out = m->output(0);
                if (reference.empty()) {
                    reference.assign(out.begin(), out.end());
                    continue;
                }
                // Must stop the test on a mismatch, because memcmp below would read past the
                // shorter buffer.
                ASSERT_EQ(out.size(), reference.size());
                // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would differ
                // here.
                EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size_bytes()), 0)
                    << "run " << run;
            }
        }
    }
}

TEST(ModelFile, ChoosingThreadsByTimingKeepsACountWithinTheMostAndTheSameMask) {
    struct Case {
        const char* file;
        std::size_t most;
        std::vector<std::size_t> measured;
    };
    // `measured` is the exact list of counts expected to be timed, in order. With at most 6
    // threads, 5 is not among them.
    const Case cases[] = {
        {"BackgroundB0.tflite", 4, {1, 2, 3, 4}},
        {"BackgroundB0.tflite", 6, {1, 2, 3, 4, 6}},
        {"BackgroundB0.tflite", 1, {1}},
        {"BackgroundRun3.tflite", 3, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.file << " on at most " << c.most);
        const auto m = Interpreter::load(modelPath(c.file), {c.most});
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> d(0.0f, 1.0f);
        for (float& v : m->input(0)) {
            v = d(rng);
        }
        // The mask and the input are copied before the timing, so the checks below can show that
        // choosing a count disturbed neither.
        m->invoke();
        const std::vector<float> before(m->output(0).begin(), m->output(0).end());
        const std::vector<float> input(m->input(0).begin(), m->input(0).end());

        const std::vector<ThreadTiming> timings = m->chooseThreads(2);
        std::vector<std::size_t> counts;
        for (const ThreadTiming& t : timings) {
            counts.push_back(t.threads);
            EXPECT_GT(t.milliseconds, 0.0) << t.threads << " threads";
        }
        EXPECT_EQ(counts, c.measured);
        // The model must settle on what chooseThreadCount() picks from the same timings with its
        // default margin of 0.1. With 10, 6, 5.6 and 5.5 ms for 1 to 4 threads the limit is 5.5 *
        // 1.1 = 6.05 ms, so the answer would be 2.
        EXPECT_EQ(m->threadCount(), chooseThreadCount(timings));
        EXPECT_GE(m->threadCount(), 1u);
        EXPECT_LE(m->threadCount(), c.most);
        EXPECT_EQ(m->maxThreadCount(), c.most);

        EXPECT_TRUE(std::equal(input.begin(), input.end(), m->input(0).begin()));
        m->invoke();
        EXPECT_EQ(std::memcmp(m->output(0).data(), before.data(), before.size() * 4), 0);
    }
}

TEST(ModelFile, ChoosingThreadsWhilePredictingKeepsTheMaskBitForBit) {
    // Predictions move between thread counts (probes and new choices); none may change a bit.
    const auto m = Interpreter::load(modelPath("BackgroundB0.tflite"), {3});
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (float& v : m->input(0)) {
        v = d(rng);
    }
    m->invoke();
    const std::vector<float> reference(m->output(0).begin(), m->output(0).end());
    // With true, the count may keep changing during later predictions, so the loop checks both the
    // mask and the range of 1 to 3 after each one.
    m->chooseThreads(2, true);
    for (int prediction = 0; prediction < 100; ++prediction) {
        m->invoke();
        ASSERT_EQ(std::memcmp(m->output(0).data(), reference.data(), reference.size() * 4), 0)
            << "prediction " << prediction << " on " << m->threadCount();
        ASSERT_GE(m->threadCount(), 1u);
        ASSERT_LE(m->threadCount(), 3u);
    }
    // A count set by hand has to hold: it is read after another prediction, where a choice still
    // in progress could have moved it.
    m->setThreadCount(2);
    m->invoke();
    EXPECT_EQ(m->threadCount(), 2u);
    EXPECT_EQ(std::memcmp(m->output(0).data(), reference.data(), reference.size() * 4), 0);
}

TEST(ModelFile, ThreadCountCanBeLoweredAndRaisedUpToTheMost) {
    const auto m = Interpreter::load(modelPath("BackgroundB0.tflite"), {3});
    std::vector<float> reference;
    // The order lowers and raises the count in turn. 0 and 9 lie outside the range and must become
    // 1 and 3.
    for (std::size_t asked : {1u, 3u, 0u, 9u, 2u}) {
        SCOPED_TRACE(asked);
        m->setThreadCount(asked);
        EXPECT_EQ(m->threadCount(), std::clamp<std::size_t>(asked, 1, 3));
        m->invoke();
        if (reference.empty()) {
            reference.assign(m->output(0).begin(), m->output(0).end());
        } else {
            EXPECT_EQ(std::memcmp(m->output(0).data(), reference.data(), reference.size() * 4), 0);
        }
    }
}

TEST(ModelFile, MissingOrOversizedFileIsAnError) {
    EXPECT_THROW(Interpreter::load("/nonexistent/model.tflite", {}), ModelError);
    const auto dir = std::filesystem::temp_directory_path() / "dorediz-ml-big";
    std::filesystem::create_directories(dir);
    {
        // The inner scope closes the stream, so the byte is written out before the load below
        // looks at the file.
        std::ofstream big(dir / "big.tflite", std::ios::binary);
        // One byte written at position maxFileBytes + 1 makes the file maxFileBytes + 2 bytes
        // long. On file systems with sparse files the skipped part takes almost no disk space.
        big.seekp(static_cast<std::streamoff>(Interpreter::maxFileBytes) + 1);
        big.put(0);
    }
    EXPECT_THROW(Interpreter::load(dir / "big.tflite", {}), ModelError);
    std::filesystem::remove_all(dir);
}

// A valid little model (conv 3×3 → relu) that each case below breaks in one way.
struct Broken {
    const char* name;
    const char* message;  // part of the error text
    std::function<std::vector<std::uint8_t>()> make;
};

// The valid combination is a filter of {4, 3, 3, 2}, an output of {1, 6, 6, 4} and 4 biases, for
// an input with 2 channels. The cases change one argument at a time.
std::vector<std::uint8_t> convModel(std::vector<int> filterShape, std::vector<int> outShape,
                                    int biasCount = 4) {
    TfliteWriter m;
    const int x = m.tensor({1, 6, 6, 2});
    // The number of weights follows the filter's shape, 72 for {4, 3, 3, 2} and 108 for {4, 3, 3,
    // 3}. A changed shape is thus rejected for not fitting the input, not for a constant of the
    // wrong size.
    std::size_t n = 1;
    for (int d : filterShape)
        n *= static_cast<std::size_t>(d);
    const int f = m.constant(filterShape, std::vector<float>(n, 0.5f));
    const int b = m.constant({biasCount}, std::vector<float>(biasCount, 0.0f));
    const int y = m.tensor(outShape);
    m.op(testing::tfConv2d, {x, f, b}, {y}, 1, testing::convOptions(0, 1));
    return m.finish({x}, {y});
}

TEST(ModelFile, InconsistentModelsAreRejected) {
    const Broken cases[] = {
        {"valid control", "",
         [] {
             return convModel({4, 3, 3, 2}, {1, 6, 6, 4});
         }},
        {"filter channels", "does not fit",
         [] {
             // The filter expects 3 input channels and the tensor has 2.
             return convModel({4, 3, 3, 3}, {1, 6, 6, 4});
         }},
        {"output shape", "output is",
         [] {
             return convModel({4, 3, 3, 2}, {1, 5, 6, 4});
         }},
        {"bias size", "bias has",
         [] {
             // Three biases for four output channels.
             return convModel({4, 3, 3, 2}, {1, 6, 6, 4}, 3);
         }},
        {"batch of two", "not [1, h, w, c]",
         [] {
             // The batch of two is in the output; the input keeps its batch of one.
             return convModel({4, 3, 3, 2}, {2, 6, 6, 4});
         }},
        {"tensor index", "out of range",
         [] {
             TfliteWriter m;
             const int x = m.tensor({1, 2, 2, 1});
             const int y = m.tensor({1, 2, 2, 1});
             // The model has two tensors, so an index 7 past the input's does not exist.
             m.op(testing::tfRelu, {x + 7}, {y});
             return m.finish({x}, {y});
         }},
        {"read before written", "before it is written",
         [] {
             TfliteWriter m;
             const int x = m.tensor({1, 2, 2, 1});
             const int a = m.tensor({1, 2, 2, 1});
             const int y = m.tensor({1, 2, 2, 1});
             // Reads `a`, which the operator after this one writes. Operators are expected in
             // execution order.
             m.op(testing::tfRelu, {a}, {y});
             m.op(testing::tfRelu, {x}, {a});
             return m.finish({x}, {y});
         }},
        {"written twice", "second time",
         [] {
             TfliteWriter m;
             const int x = m.tensor({1, 2, 2, 1});
             const int y = m.tensor({1, 2, 2, 1});
             m.op(testing::tfRelu, {x}, {y});
             m.op(testing::tfRelu, {x}, {y});
             return m.finish({x}, {y});
         }},
        {"unsupported operator", "unsupported operator 9",
         [] {
             TfliteWriter m;
             const int x = m.tensor({1, 4});
             const int y = m.tensor({1, 4});
             m.op(9, {x}, {y});
             return m.finish({x}, {y});
         }},
        {"unknown custom operator", "unsupported custom operator",
         [] {
             TfliteWriter m;
             const int x = m.tensor({1, 4});
             const int y = m.tensor({1, 4});
             m.op(testing::tfCustom, {x}, {y}, 0, nullptr, "Rm -rf");
             return m.finish({x}, {y});
         }},
        {"constant size", "holds",
         [] {
             TfliteWriter m;
             const int x = m.tensor({1, 2, 2, 1});
             // 12 bytes are three floats, while the shape needs four, or 16 bytes.
             const int k = m.tensor({1, 2, 2, 1}, TfliteWriter::f32, std::vector<std::uint8_t>(12));
             const int y = m.tensor({1, 2, 2, 1});
             m.op(testing::tfAdd, {x, k}, {y});
             return m.finish({x}, {y});
         }},
        {"zero dimension", "dimension 0",
         [] {
             TfliteWriter m;
             const int x = m.tensor({1, 0, 2, 1});
             // The same tensor is input and output and there is no operator, which leaves the
             // dimension as the thing to reject.
             return m.finish({x}, {x});
         }},
        {"huge tensor", "too large",
         [] {
             TfliteWriter m;
             // 65536 * 65536 * 3 is 3 * 2^32 elements, a product that would wrap to 0 in 32 bits.
             // The tensor is given no data, so the file itself stays small.
             const int x = m.tensor({1, 65536, 65536, 3});
             return m.finish({x}, {x});
         }},
        {"mean over channels", "height and width",
         [] {
             TfliteWriter m;
             const int x = m.tensor({1, 2, 2, 3});
             const int y = m.tensor({1, 2, 2, 1});
             // Axis 3 is the channels in [1, h, w, c].
             m.op(testing::tfMean, {x, m.ints({3})}, {y});
             return m.finish({x}, {y});
         }},
        {"output never written", "no operator writes",
         [] {
             TfliteWriter m;
             const int x = m.tensor({1, 2});
             const int y = m.tensor({1, 2});
             return m.finish({x}, {y});
         }},
        {"broadcast mismatch", "do not broadcast",
         [] {
             TfliteWriter m;
             const int x = m.tensor({1, 2, 2, 3});
             // 2 channels against 3: sizes must be equal, or one of them 1, to broadcast.
             const int k = m.constant({1, 1, 1, 2}, {1, 2});
             const int y = m.tensor({1, 2, 2, 3});
             m.op(testing::tfAdd, {x, k}, {y});
             return m.finish({x}, {y});
         }},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = c.make();
        // An empty message marks the control. It must load, which shows that the other convolution
        // cases fail because of their one change.
        if (std::string(c.message).empty()) {
            EXPECT_NO_THROW(Interpreter{file});
            continue;
        }
        try {
            Interpreter m(file);
            // Records the failure without ending the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ModelError& e) {
            // Checking the text catches a model that is rejected for some other reason than the
            // one its case is about.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ModelFile, DamagedHeadersAreRejected) {
    const auto good = readFile(modelPath("BackgroundB0.tflite"));
    ASSERT_GT(good.size(), 1000u);
    std::vector<std::vector<std::uint8_t>> cases;
    cases.push_back({});
    cases.push_back({1, 2, 3});
    auto badId = good;
    // In a FlatBuffer, bytes 4 to 7 hold the file identifier.
    badId[4] = 'X';
    cases.push_back(badId);
    auto rootPastEnd = good;
    // The first four bytes are the offset of the root table. This one points 100 bytes past the
    // end.
    const std::uint32_t far = static_cast<std::uint32_t>(good.size() + 100);
    std::memcpy(rootPastEnd.data(), &far, 4);
    cases.push_back(rootPastEnd);
    auto rootAtEnd = good;
    // This offset is inside the file, but just two bytes remain there, too few for the four-byte
    // field that starts a table.
    const std::uint32_t last = static_cast<std::uint32_t>(good.size() - 2);
    std::memcpy(rootAtEnd.data(), &last, 4);
    cases.push_back(rootAtEnd);
    for (const auto& bytes : cases) {
        EXPECT_THROW(Interpreter{bytes}, ModelError);
    }
}

TEST(ModelFile, TruncatedAndCorruptedFilesNeverCrash) {
    const auto good = readFile(modelPath("BackgroundB0.tflite"));
    int rejected = 0, accepted = 0;
    // Only ModelError counts as a rejection. Another exception leaves the lambda and fails the
    // test, and a crash ends the process.
    auto attempt = [&](const std::vector<std::uint8_t>& bytes) {
        try {
            Interpreter m(bytes);
            m.invoke();  // a file that still plans must also run within its buffers
            ++accepted;
        } catch (const ModelError&) {
            ++rejected;
        }
    };
    // Cuts at lengths 0, 997, 1994 and so on, starting with an empty file.
    for (std::size_t length = 0; length < good.size(); length += 997) {
        attempt(std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(length)));
    }
    // Damage in the FlatBuffer structure (before the weights), a few bytes at a time.
    std::mt19937 rng(7);
    const std::size_t structure = std::min<std::size_t>(good.size(), 40000);
    for (int round = 0; round < 150; ++round) {
        auto bytes = good;
        // Replaces one to four bytes. A random value can equal the old one, so a round may leave
        // the file intact, and being accepted is a valid outcome. The fixed seed repeats the same
        // damage in each run.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            const std::size_t at = rng() % structure;
            bytes[at] = static_cast<std::uint8_t>(rng());
        }
        attempt(bytes);
    }
    EXPECT_GT(rejected, 0);
    // Adding 996 rounds the division up to the number of cuts: a size of 1995 would give 2991 /
    // 997 = 3, for lengths 0, 997 and 1994. With the 150 rounds added, the sum shows that each
    // attempt ended in one of the two ways.
    EXPECT_EQ(rejected + accepted, static_cast<int>((good.size() + 996) / 997) + 150);
}

}  // namespace
}  // namespace dorediz::ml
