/*
 * Feeds hand-built camera lists and format options to the ranking and the format catalogue and
 * compares the answers with fixed expectations. The ranking tests build on each other: a transport
 * code and a kind give a tier, tiers and names give an order, and the order gives the preferred
 * camera. V4L2 devices go through a conversion to candidates first and then follow the same rules.
 * The catalogue tests cover the offered modes, the rounding of rates and the choice of a capture
 * size for a wanted mode. No state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DoredizCore/Pipeline/CameraFormatCatalog.h"
#include "DoredizCore/Pipeline/CameraRanking.h"

using namespace dorediz::core;
using Kind = CameraCandidate::Kind;
using Tier = CameraRanking::Tier;

namespace {

const std::int32_t usb = CameraRanking::fourCC("usb ");
const std::int32_t virt = CameraRanking::fourCC("virt");

// The default transport 0 is none of the four hardware codes. It suits built-in and continuity
// cameras, whose tier follows from the kind alone.
CameraCandidate cam(std::string id, std::string name, Kind kind, std::int32_t transport = 0) {
    return {std::move(id), std::move(name), kind, transport};
}

std::vector<std::string> ids(const std::vector<CameraCandidate>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
        out.push_back(c.id);
    return out;
}

}  // namespace

TEST(CameraRanking, FourCCAndTiers) {
    // The first character lands in the highest byte: 'u' 0x75, 's' 0x73, 'b' 0x62 and the space
    // 0x20. The trailing space is part of the code.
    EXPECT_EQ(CameraRanking::fourCC("usb "), 0x75736220);
    // The size together with the four memberships below pins the set exactly; a fifth transport
    // would fail here.
    EXPECT_EQ(CameraRanking::hardwareTransports().size(), 4u);
    for (const char* code : {"usb ", "thun", "pci ", "1394"}) {
        EXPECT_TRUE(CameraRanking::hardwareTransports().count(CameraRanking::fourCC(code)));
    }
    // The kind is looked at before the transport: the same usb code gives three different tiers.
    // The transport matters for external cameras, where usb is physical and virt is software.
    EXPECT_EQ(CameraRanking::tier(cam("a", "A", Kind::builtIn, usb)), Tier::builtIn);
    EXPECT_EQ(CameraRanking::tier(cam("a", "A", Kind::continuity, usb)), Tier::phone);
    EXPECT_EQ(CameraRanking::tier(cam("a", "A", Kind::external, usb)), Tier::physicalExternal);
    EXPECT_EQ(CameraRanking::tier(cam("a", "A", Kind::external, virt)), Tier::software);
    // Ties the raw values to the enum's numbers, so renumbering the tiers fails here. Values just
    // outside 0 to 3 give an empty result, not a nearest tier.
    for (int raw : {0, 1, 2, 3}) {
        EXPECT_EQ(CameraRanking::tierFromRawValue(raw), static_cast<Tier>(raw));
    }
    EXPECT_FALSE(CameraRanking::tierFromRawValue(4));
    EXPECT_FALSE(CameraRanking::tierFromRawValue(-1));
}

TEST(CameraRanking, OrderByTierThenNameIgnoringCase) {
    std::vector<CameraCandidate> list{
        cam("soft", "OBS Virtual", Kind::external, virt),
        cam("mac", "Built-in Camera", Kind::builtIn),
        cam("usb-b", "b camera", Kind::external, usb),
        cam("phone", "Phone", Kind::continuity),
        cam("usb-A", "A camera", Kind::external, usb),
        cam("usb-a2", "a camera", Kind::external, usb),  // equal ignoring case: input order kept
    };
    // Tiers come out as physical external, built-in, software, phone. Within the first, "b camera"
    // leads the input but sorts after both spellings of "a camera".
    EXPECT_EQ(ids(CameraRanking::ordered(list)),
              (std::vector<std::string>{"usb-A", "usb-a2", "usb-b", "mac", "soft", "phone"}));
}

TEST(CameraRanking, PreferredCamera) {
    const std::vector<CameraCandidate> mixed{cam("phone", "Phone", Kind::continuity),
                                             cam("mac", "Built-in", Kind::builtIn),
                                             cam("soft", "Virtual", Kind::external, virt)};
    // A phone is taken only when it is selected. With nothing but phones and no selection the
    // answer is empty, although the list is not.
    const std::vector<CameraCandidate> phones{cam("p1", "Phone", Kind::continuity),
                                              cam("p2", "Other phone", Kind::continuity)};
    struct Case {
        const char* name;
        const std::vector<CameraCandidate>* list;
        std::optional<std::string> selected;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"the selected phone is used", &mixed, "phone", "phone"},
        {"without a selection the best non-phone", &mixed, std::nullopt, "mac"},
        {"an unknown selection falls back to the ranking", &mixed, "gone", "mac"},
        {"the selected software camera beats the built-in one", &mixed, "soft", "soft"},
        {"only phones and no selection: none", &phones, std::nullopt, std::nullopt},
        {"only phones, one selected", &phones, "p2", "p2"},
    };
    for (const Case& c : cases) {
        auto chosen = CameraRanking::preferred(*c.list, c.selected);
        // Compares ids as optionals, so a row that expects no camera and a row that expects one
        // share the same check.
        EXPECT_EQ(chosen ? std::optional(chosen->id) : std::nullopt, c.expected) << c.name;
    }
    EXPECT_FALSE(CameraRanking::preferred({}, std::nullopt));
}

TEST(CameraRanking, PreferredDeviceAndV4l2Identity) {
    const std::vector<V4l2DeviceIdentity> devices{
        {"", "Dummy video device", "platform:v4l2loopback-000", "v4l2 loopback", "", ""},
        {"usb-Chicony_Integrated_Camera-video-index0", "Integrated Camera", "usb-0000:00:14.0-8",
         "uvcvideo", "usb", "fixed"},
        {"usb-Logitech_C920-video-index0", "HD Pro Webcam C920", "usb-0000:00:14.0-2", "uvcvideo",
         "usb", "removable"},
    };
    auto toCandidate = [](const V4l2DeviceIdentity& d) { return CameraCandidate::fromV4l2(d); };
    // The loopback device and the MIPI camera below both have a platform bus string, so that
    // prefix alone must not make a device built in.
    EXPECT_EQ(CameraRanking::tier(toCandidate(devices[0])), Tier::software);
    // With its first field empty, the device gets an id made of the bus string, a colon and the
    // card name. Devices with a first field use that as their id, as the selection below shows.
    EXPECT_EQ(toCandidate(devices[0]).id, "platform:v4l2loopback-000:Dummy video device");
    // The two usb cameras share driver and transport; the last field, "fixed" or "removable",
    // decides between built-in and physical external.
    EXPECT_EQ(CameraRanking::tier(toCandidate(devices[1])), Tier::builtIn);
    EXPECT_EQ(CameraRanking::tier(toCandidate(devices[2])), Tier::physicalExternal);
    EXPECT_EQ(toCandidate(devices[2]).name, "HD Pro Webcam C920");
    // A MIPI camera on the platform bus is built in; one on PCI without a fixed port is
    // an external device on a hardware transport.
    EXPECT_EQ(toCandidate({"x", "ov5675", "platform:intel-ipu6", "ipu6", "", ""}).kind,
              Kind::builtIn);
    EXPECT_EQ(CameraRanking::tier(
                  toCandidate({"y", "Capture", "PCI:0000:03:00.0", "cx23885", "pci", ""})),
              Tier::physicalExternal);

    // This form ranks through the conversion but returns the original device, so the caller still
    // has fields such as card that a candidate lacks.
    auto chosen = CameraRanking::preferred(devices, std::nullopt, toCandidate);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->card, "HD Pro Webcam C920");
    chosen = CameraRanking::preferred(
        devices, std::string("usb-Chicony_Integrated_Camera-video-index0"), toCandidate);
    EXPECT_EQ(chosen->card, "Integrated Camera");
    // The vector type is spelled out because a template cannot deduce the device type from bare
    // braces.
    EXPECT_FALSE(
        CameraRanking::preferred(std::vector<V4l2DeviceIdentity>{}, std::nullopt, toCandidate));
}

TEST(CameraFormatCatalog, ModesAndRoundedRates) {
    const auto& modes = CameraFormatCatalog::modes();
    ASSERT_EQ(modes.size(), 4u);
    const std::pair<int, int> sizes[] = {{1920, 1080}, {1280, 720}, {960, 540}, {640, 360}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(modes[i], CameraFormatCatalog::Mode(sizes[i].first, sizes[i].second, 1, 30));
        EXPECT_EQ(modes[i].minFPS, CameraFormatCatalog::minFPS);
        EXPECT_EQ(modes[i].maxFPS, CameraFormatCatalog::maxFPS);
    }
    EXPECT_EQ(CameraFormatCatalog::roundedFPS(29.97002997), 29.97);
    // 0.125 is exact in binary, so this is a true half: 12.5 hundredths become 13. Rounding halves
    // to even would give 0.12.
    EXPECT_EQ(CameraFormatCatalog::roundedFPS(0.125), 0.13);  // halves away from zero
    EXPECT_EQ(CameraFormatCatalog::roundedFPS(-0.125), -0.13);
    double zero = CameraFormatCatalog::roundedFPS(-0.001);
    EXPECT_EQ(zero, 0.0);
    // -0.001 rounds to zero and could keep its minus sign. The comparison above cannot tell,
    // because -0.0 == 0.0, so the sign bit is checked separately.
    EXPECT_FALSE(std::signbit(zero));
    // The constructor rounds the rates itself: 7.499 becomes 7.5. The larger minimum does not
    // change the maximum.
    EXPECT_EQ(CameraFormatCatalog::Mode(1, 1, 29.97002997, 7.499).maxFPS, 7.5);
    // Equal modes must hash alike, or lookups in unordered containers would miss them.
    EXPECT_EQ(std::hash<CameraFormatCatalog::Mode>{}(modes[1]),
              std::hash<CameraFormatCatalog::Mode>{}(CameraFormatCatalog::Mode(1280, 720, 1, 30)));
}

TEST(CameraFormatCatalog, CaptureChoiceTable) {
    using Option = CameraFormatCatalog::CaptureOption;
    struct Case {
        const char* name;
        std::vector<Option> options;
        std::optional<std::size_t> expected;
    };
    // The wanted size is 1280 x 720, and an option holds width, height and rate delta. In the
    // "narrower but taller" row 1200 x 1080 does not cover the width, so it counts as smaller
    // despite its larger area; its 1,296,000 pixels then beat the 700,000 of 1000 x 700. The delta
    // matters between options of the same size, not across sizes.
    const Case cases[] = {
        {"exact wins", {{1920, 1080, 0}, {1280, 720, 0}, {640, 480, 0}}, 1},
        {"smallest covering", {{1920, 1080, 0}, {3840, 2160, 0}, {640, 480, 0}}, 0},
        {"largest smaller", {{640, 480, 0}, {800, 600, 0}}, 1},
        {"exact with the smaller fps delta", {{1280, 720, 5}, {1280, 720, 0.5}}, 1},
        {"equal delta keeps the earlier", {{1280, 720, 1}, {1280, 720, 1}}, 0},
        {"a NaN delta never beats another", {{1280, 720, 1}, {1280, 720, NAN}}, 0},
        {"covering beats a better rate", {{1920, 1080, 9}, {640, 360, 0}}, 0},
        {"narrower but taller is smaller; largest area wins", {{1200, 1080, 0}, {1000, 700, 0}}, 0},
        {"empty", {}, std::nullopt},
        {"one option, even a smaller one", {{320, 240, 7}}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CameraFormatCatalog::captureChoice(c.options, 1280, 720), c.expected) << c.name;
    }
}

TEST(CameraFormatCatalog, CaptureCovers) {
    // The rate may fall short by half a frame: 29.5 still covers 30, 29.4 does not. Sizes get no
    // such slack, as the 1919 row shows.
    EXPECT_TRUE(CameraFormatCatalog::captureCovers(1920, 1080, 29.5, 1920, 1080, 30));
    EXPECT_FALSE(CameraFormatCatalog::captureCovers(1920, 1080, 29.4, 1920, 1080, 30));
    EXPECT_FALSE(CameraFormatCatalog::captureCovers(1919, 1080, 30, 1920, 1080, 30));
    EXPECT_TRUE(CameraFormatCatalog::captureCovers(1920, 1080, 29.97, 1280, 720, 30));
}
