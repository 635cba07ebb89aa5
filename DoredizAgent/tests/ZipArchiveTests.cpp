#include "DoredizAgent/Presentation/ZipArchive.h"

#include <gtest/gtest.h>

#include <functional>

#include "DoredizAgent/tests/LibreOfficeDecks.h"
#include "DoredizAgent/tests/ZipBuilder.h"

namespace dorediz::agent {
namespace {

using testing::ZipBuilder;
using ZipError = ZipArchive::ZipError;

ZipBuilder oneMember() {
    ZipBuilder b;
    b.add("ppt/slides/slide1.xml", "<p:sld/>");
    return b;
}

std::optional<ZipError> openError(const std::string& bytes) {
    try {
        ZipArchive zip(bytes);
        return std::nullopt;
    } catch (const ZipError& e) {
        return e;
    }
}

TEST(ZipArchive, ErrorTexts) {
    const struct {
        ZipError error;
        const char* text;
    } cases[] = {
        {ZipError::unsupported("ZIP64"), "The archive uses ZIP64, which is not supported."},
        {ZipError::unsupported("encryption"),
         "The archive uses encryption, which is not supported."},
        {ZipError::unsupported("compression method 12"),
         "The archive uses compression method 12, which is not supported."},
        {ZipError::tooManyEntries(20001), "The archive holds 20001 entries, more than 20000."},
        {ZipError::partTooLarge("ppt/media/big.png", 16777217),
         "ppt/media/big.png inflates to 16777217 bytes, more than 16777216."},
        {ZipError::missing("ppt/presentation.xml"), "The archive has no ppt/presentation.xml."},
        {ZipError::corrupt("ppt/slides/slide1.xml"), "ppt/slides/slide1.xml could not be read."},
        {ZipError::notAZip(), "The file is not a zip archive."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.text);
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

TEST(ZipArchive, OpeningCases) {
    const auto withTotal = [](std::uint16_t total) {
        ZipBuilder b = oneMember();
        b.total = total;
        return b.build();
    };
    const struct {
        const char* what;
        std::function<std::string()> bytes;
        std::optional<ZipError> error;
    } cases[] = {
        {"empty data", [] { return std::string(); }, ZipError::notAZip()},
        {"21 bytes", [] { return oneMember().build().substr(0, 21); }, ZipError::notAZip()},
        {"not a zip at all", [] { return std::string(4096, 'x'); }, ZipError::notAZip()},
        {"an OLE file (legacy .ppt)",
         [] { return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'); },
         ZipError::notAZip()},
        {"end record 65,536 bytes before the end",
         [] { return oneMember().build() + std::string(65536, ' '); }, ZipError::notAZip()},
        {"end record 65,535 bytes before the end",
         [] { return oneMember().build() + std::string(65535, ' '); }, std::nullopt},
        {"an archive comment of 65,535 bytes",
         [] {
             ZipBuilder b = oneMember();
             b.comment = std::string(65535, 'c');
             return b.build();
         },
         std::nullopt},
        {"no records", [] { return ZipBuilder().build(); }, std::nullopt},
        {"a record total of 0xFFFF", [&] { return withTotal(0xFFFF); },
         ZipError::unsupported("ZIP64")},
        {"a directory size of 0xFFFFFFFF",
         [] {
             ZipBuilder b = oneMember();
             b.directorySize = 0xFFFFFFFF;
             return b.build();
         },
         ZipError::unsupported("ZIP64")},
        {"a directory offset of 0xFFFFFFFF",
         [] {
             ZipBuilder b = oneMember();
             b.directoryOffset = 0xFFFFFFFF;
             return b.build();
         },
         ZipError::unsupported("ZIP64")},
        {"a record total of 20,001", [&] { return withTotal(20001); },
         ZipError::tooManyEntries(20001)},
        {"a directory that ends after the end record",
         [] {
             ZipBuilder b = oneMember();
             b.directorySize = 1000;
             return b.build();
         },
         ZipError::notAZip()},
        {"more records declared than written", [&] { return withTotal(2); }, ZipError::notAZip()},
        {"a wrong record signature",
         [] {
             ZipBuilder b = oneMember();
             b.directoryOffset = 4;
             return b.build();
         },
         ZipError::notAZip()},
        {"a name running past the end record",
         [] {
             std::string bytes = oneMember().build();
             // The central record's name length, at +28 of the record that starts after
             // the single local header.
             const std::size_t central = bytes.find("PK\x01\x02");
             bytes[central + 28] = '\x7F';
             return bytes;
         },
         ZipError::notAZip()},
        {"an encrypted member",
         [] {
             ZipBuilder b = oneMember();
             b.members[0].flags = 1;
             return b.build();
         },
         ZipError::unsupported("encryption")},
        {"a compressed size of 0xFFFFFFFF",
         [] {
             ZipBuilder b = oneMember();
             b.members[0].compressedSize = 0xFFFFFFFF;
             return b.build();
         },
         ZipError::unsupported("ZIP64")},
        {"an uncompressed size of 0xFFFFFFFF",
         [] {
             ZipBuilder b = oneMember();
             b.members[0].size = 0xFFFFFFFF;
             return b.build();
         },
         ZipError::unsupported("ZIP64")},
        {"a local offset of 0xFFFFFFFF",
         [] {
             ZipBuilder b = oneMember();
             b.members[0].localOffset = 0xFFFFFFFF;
             return b.build();
         },
         ZipError::unsupported("ZIP64")},
        {"bytes before the first member",
         [] {
             ZipBuilder b = oneMember();
             b.leading = "#!/bin/sh\n";
             return b.build();
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openError(c.bytes()), c.error);
    }
}

TEST(ZipArchive, EntryCountLimit) {
    ZipBuilder b;
    b.add("kernel", "same bytes for everyone");
    for (std::size_t i = 1; i < 20000; ++i) {
        auto& m = b.add("m" + std::to_string(i), {});
        m.sameAs = 0;
    }
    const ZipArchive zip(b.build());
    EXPECT_EQ(zip.names().size(), 20000u);
    EXPECT_EQ(zip.read("m19999"), "same bytes for everyone");

    b.add("one too many", "x");
    EXPECT_EQ(openError(b.build()), ZipError::tooManyEntries(20001));
}

TEST(ZipArchive, HighestEndSignatureWins) {
    // A comment that holds an end record of its own, declaring no records: the later one
    // is found first and the archive reads as empty.
    ZipBuilder b = oneMember();
    std::string fake("PK\x05\x06", 4);
    fake += std::string(18, '\0');
    b.comment = "note " + fake;
    const ZipArchive zip(b.build());
    EXPECT_TRUE(zip.names().empty());
    EXPECT_FALSE(zip.contains("ppt/slides/slide1.xml"));
}

TEST(ZipArchive, EmptyArchiveHasNoMembers) {
    const ZipArchive zip(ZipBuilder().build());
    EXPECT_TRUE(zip.names().empty());
    EXPECT_EQ(zip.size("x"), std::nullopt);
    EXPECT_THROW(
        {
            try {
                (void)zip.read("ppt/presentation.xml");
            } catch (const ZipError& e) {
                EXPECT_EQ(e, ZipError::missing("ppt/presentation.xml"));
                throw;
            }
        },
        ZipError);
}

std::string payload(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>("<p:sld>abc</p:sld>\n"[i % 19]);
    }
    return s;
}

TEST(ZipArchive, ReadingCases) {
    const std::string text = payload(5000);
    const std::string big = std::string(16777216, 'a');
    const struct {
        const char* what;
        std::function<void(ZipBuilder::Member&)> change;
        std::variant<std::string, ZipError> result;
    } cases[] = {
        {"deflated", [](auto&) {}, text},
        {"stored", [](auto& m) { m.method = 0; }, text},
        {"deflated with a data descriptor", [](auto& m) { m.dataDescriptor = true; }, text},
        {"stored with a data descriptor",
         [](auto& m) {
             m.method = 0;
             m.dataDescriptor = true;
         },
         text},
        {"local name and extra differ from the central record",
         [](auto& m) {
             m.localName = "a-much-longer-local-name.xml";
             m.localExtra = std::string(37, 'e');
         },
         text},
        {"exactly 16,777,216 bytes", [&](auto& m) { m.content = big; }, big},
        {"16,777,217 bytes declared", [](auto& m) { m.size = 16777217; },
         ZipError::partTooLarge("m", 16777217)},
        {"local header offset past the data", [](auto& m) { m.localOffset = 1u << 30; },
         ZipError::corrupt("m")},
        {"local header offset into the member data", [](auto& m) { m.localOffset = 30 + 1 + 4; },
         ZipError::corrupt("m")},
        {"data running past the end", [](auto& m) { m.compressedSize = 1u << 24; },
         ZipError::corrupt("m")},
        {"a truncated deflate stream",
         [&](auto& m) { m.stored = ZipBuilder::deflate(text).substr(0, 40); },
         ZipError::corrupt("m")},
        {"a deflate stream of garbage", [](auto& m) { m.stored = std::string(64, '\xFF'); },
         ZipError::corrupt("m")},
        {"declared size larger than the stream gives",
         [&](auto& m) { m.size = static_cast<std::uint32_t>(text.size() + 1); },
         ZipError::corrupt("m")},
        {"deflate, declared size 0 over a damaged stream",
         [](auto& m) {
             m.content.clear();
             m.stored = "garbage";
         },
         std::string()},
        {"stored with differing sizes",
         [&](auto& m) {
             m.method = 0;
             m.size = static_cast<std::uint32_t>(text.size() - 1);
         },
         ZipError::corrupt("m")},
        {"method 12",
         [](auto& m) {
             m.method = 12;
             m.stored = "BZh9";
         },
         ZipError::unsupported("compression method 12")},
        {"method 99 (AES)",
         [](auto& m) {
             m.method = 99;
             m.stored = "x";
         },
         ZipError::unsupported("compression method 99")},
        {"a stored member with a wrong CRC",
         [](auto& m) {
             m.method = 0;
             m.crc = 0x12345678;
         },
         ZipError::corrupt("m")},
        {"a deflated member with a wrong CRC", [](auto& m) { m.crc = 0x12345678; },
         ZipError::corrupt("m")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBuilder b;
        c.change(b.add("m", text));
        const ZipArchive zip(b.build());
        if (const auto* expected = std::get_if<std::string>(&c.result)) {
            EXPECT_EQ(zip.read("m"), *expected);
        } else {
            try {
                (void)zip.read("m");
                ADD_FAILURE() << "read succeeded";
            } catch (const ZipError& e) {
                EXPECT_EQ(e, std::get<ZipError>(c.result)) << e.what();
            }
        }
    }
}

TEST(ZipArchive, LongerStreamStopsAtTheDeclaredSize) {
    // The decoder never produces more than the declared size, however long the stream.
    const std::string huge(64u << 20, '\0');
    ZipBuilder b;
    auto& m = b.add("bomb", "");
    m.stored = ZipBuilder::deflate(huge, 9);
    m.size = 1u << 20;
    m.crc = ZipBuilder::crc32(std::string_view(huge).substr(0, 1u << 20));
    const ZipArchive zip(b.build());
    EXPECT_EQ(zip.size("bomb"), 1 << 20);
    EXPECT_EQ(zip.read("bomb").size(), 1u << 20);
}

TEST(ZipArchive, NamesAndLookups) {
    ZipBuilder b;
    b.add("ppt/", "", 0);
    b.add("ppt/slides/slide1.xml", "first");
    b.add("[Content_Types].xml", "types");
    b.add("ppt/slides/slide1.xml", "second");
    b.add(
        "bad\xFF\xFE"
        "name",
        "repaired");
    b.add("ppt/a/../b.xml", "kept as written");
    auto& shared = b.add("ppt/media/copy.png", "");
    shared.sameAs = 2;  // overlaps the bytes of [Content_Types].xml
    const ZipArchive zip(b.build());

    EXPECT_EQ(zip.names(),
              (std::vector<std::string>{"ppt/", "ppt/slides/slide1.xml", "[Content_Types].xml",
                                        "bad\xEF\xBF\xBD\xEF\xBF\xBDname", "ppt/a/../b.xml",
                                        "ppt/media/copy.png"}));
    EXPECT_EQ(zip.read("ppt/"), "");
    EXPECT_EQ(zip.read("ppt/slides/slide1.xml"), "second");
    EXPECT_EQ(zip.size("ppt/slides/slide1.xml"), 6);
    EXPECT_EQ(zip.read("bad\xEF\xBF\xBD\xEF\xBF\xBDname"), "repaired");
    EXPECT_EQ(zip.read("ppt/a/../b.xml"), "kept as written");
    EXPECT_EQ(zip.read("ppt/media/copy.png"), "types");
    EXPECT_FALSE(zip.contains("PPT/slides/slide1.xml"));
    EXPECT_FALSE(zip.contains("/ppt/slides/slide1.xml"));
    EXPECT_FALSE(zip.contains("ppt/b.xml"));
    EXPECT_FALSE(zip.contains("ppt"));

    // Copies share the bytes and stay readable after the original is gone.
    std::optional<ZipArchive> original(zip);
    const ZipArchive copy = *original;
    original.reset();
    EXPECT_EQ(copy.read("[Content_Types].xml"), "types");
}

TEST(ZipArchive, ZipBombOfOverlappingMembers) {
    // 20,000 members that all point at one deflated kernel of 16 MiB: opening reads the
    // directory only, and each read is bounded by the declared size.
    const std::string kernel(ZipArchive::maxPartBytes, 'A');
    ZipBuilder b;
    b.add("kernel", kernel).stored = ZipBuilder::deflate(kernel, 9);
    for (int i = 1; i < 20000; ++i) {
        b.add("k" + std::to_string(i), "").sameAs = 0;
    }
    const std::string bytes = b.build();
    EXPECT_LT(bytes.size(), 2u << 20);
    const ZipArchive zip(bytes);
    EXPECT_EQ(zip.size("k123"), ZipArchive::maxPartBytes);
    EXPECT_EQ(zip.read("k19999").size(), kernel.size());
}

// Archives written by Info-ZIP's zip command.
class ZipCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::writeFile(dir.path() / "a.xml", payload(3000));
        testing::writeFile(dir.path() / "b.txt", "tiny");
        std::filesystem::create_directory(dir.path() / "ppt");
        testing::writeFile(dir.path() / "ppt" / "c.xml", payload(70000));
    }
    std::string zipWith(const std::vector<std::string>& options) {
        std::vector<std::string> argv{"zip", "-q", "-X", "-r"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"out.zip", "a.xml", "b.txt", "ppt"});
        std::filesystem::remove(dir.path() / "out.zip");
        EXPECT_EQ(testing::runProgram(argv, dir.path()), 0);
        return testing::readFile(dir.path() / "out.zip");
    }
    void expectAllMembers(const ZipArchive& zip) {
        EXPECT_EQ(zip.names(), (std::vector<std::string>{"a.xml", "b.txt", "ppt/", "ppt/c.xml"}));
        EXPECT_EQ(zip.read("a.xml"), payload(3000));
        EXPECT_EQ(zip.read("b.txt"), "tiny");
        EXPECT_EQ(zip.read("ppt/"), "");
        EXPECT_EQ(zip.read("ppt/c.xml"), payload(70000));
    }
    testing::TempFolder dir;
};

TEST_F(ZipCommand, StoredAndDeflated) {
    expectAllMembers(ZipArchive(zipWith({"-0"})));
    expectAllMembers(ZipArchive(zipWith({"-9"})));
}

TEST_F(ZipCommand, StreamedFromStandardInput) {
    // Streaming writes data descriptors and a ZIP64 end record beside valid classic fields.
    testing::writeFile(dir.path() / "in.xml", payload(50000));
    ASSERT_EQ(testing::runProgram({"zip", "-q", "-", "-"}, dir.path(), dir.path() / "in.xml",
                                  dir.path() / "streamed.zip"),
              0);
    const ZipArchive zip(testing::readFile(dir.path() / "streamed.zip"));
    EXPECT_EQ(zip.names(), std::vector<std::string>{"-"});
    EXPECT_EQ(zip.read("-"), payload(50000));
}

TEST_F(ZipCommand, ForcedZip64AndEncryptionAreRefused) {
    EXPECT_EQ(openError(zipWith({"-fz"})), ZipError::unsupported("ZIP64"));
    EXPECT_EQ(openError(zipWith({"-P", "secret"})), ZipError::unsupported("encryption"));
}

}  // namespace
}  // namespace dorediz::agent
