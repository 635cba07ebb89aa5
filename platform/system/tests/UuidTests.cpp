#include <gtest/gtest.h>

#include <set>

#include "platform/system/Base64.h"
#include "platform/system/Uuid.h"

using namespace dorediz::platform;

TEST(Uuid, UpperCaseRandomVersionFour) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = makeUuid();
        ASSERT_TRUE(isUuidText(id)) << id;
        for (char c : id) {
            EXPECT_FALSE(c >= 'a' && c <= 'z') << id;
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, RecognisesTextForm) {
    EXPECT_TRUE(isUuidText("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_FALSE(isUuidText("E621E1F8C36C495A93FC0C247A3E6E5F"));
    EXPECT_FALSE(isUuidText("E621E1F8-C36C-495A-93FC-0C247A3E6E5"));
    EXPECT_FALSE(isUuidText("G621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    EXPECT_FALSE(isUuidText(""));
}

TEST(Base64, EncodesAndDecodesStandardAlphabet) {
    const std::pair<const char*, const char*> table[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, encoded] : table) {
        EXPECT_EQ(encodeBase64(std::string_view(plain)), encoded);
        auto decoded = decodeBase64(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9*", "Zm=v", "Zg= ="}) {
        EXPECT_FALSE(decodeBase64(bad).has_value()) << bad;
    }
}
