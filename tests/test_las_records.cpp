// The header initialisers: exactly the listed bytes are written, the
// others keep what the caller's record held.
#include "VELMORA_LiDAR.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The 227 bytes after initialize_header1<version_minor> on a record whose
// bytes were `prior`, written out offset by offset.
std::string expected_initialized(const std::string &prior, uint8_t version_minor)
{
    std::string b = prior;
    auto put = [&b](size_t offset, const std::string &bytes) {
        std::memcpy(b.data() + offset, bytes.data(), bytes.size());
    };
    const std::string one_point_zero("\0\0\0\0\0\0\xf0\x3f", 8);
    put(0, "LASF");
    put(4, std::string(12, '\0'));      // Reserved / FileSourceID+Reserved|GlobalEncoding, GUIDData1..3
    put(16, std::string(1, '\0'));      // GUIDData4[0] only
    put(24, std::string(1, '\x01'));    // VersionMajor
    put(25, std::string(1, char(version_minor)));
    put(26, std::string(1, '\0'));      // SystemIdentifier[0] only
    put(58, std::string("VELMORA LiDAR Utilities\0", 24));  // bytes 82..89 untouched
    put(90, std::string(4, '\0'));      // day and year
    put(94, std::string("\xe3\x00", 2));             // HeaderSize 227
    put(96, std::string("\xe3\x00\x00\x00", 4));     // OffsetToData 227
    put(100, std::string(31, '\0'));    // VLR count, format, record length, point count, by return
    put(131, one_point_zero + one_point_zero + one_point_zero);
    put(155, std::string(72, '\0'));    // offsets and extents, 0.0
    return b;
}

// Runs the initialiser of version 1.<version_minor> on a record whose bytes
// are `prior` and returns the record's bytes.
std::string initialized(uint8_t version_minor, const std::string &prior)
{
    std::string out(227, '\0');
    switch (version_minor) {
    case 0: {
        LAS10Header h;
        std::memcpy(&h, prior.data(), sizeof h);
        initialize_header10(&h);
        std::memcpy(out.data(), &h, sizeof h);
        break;
    }
    case 1: {
        LAS11Header h;
        std::memcpy(&h, prior.data(), sizeof h);
        initialize_header11(&h);
        std::memcpy(out.data(), &h, sizeof h);
        break;
    }
    default: {
        LAS12Header h;
        std::memcpy(&h, prior.data(), sizeof h);
        initialize_header12(&h);
        std::memcpy(out.data(), &h, sizeof h);
        break;
    }
    }
    return out;
}

// The documented image of a zero-filled record after initialize_header12:
// every byte but the signature, version, software name, 227 twice and the
// three scale factors of 1.0 is zero.
std::string documented_zero_filled_12()
{
    std::string expected(227, '\0');
    expected.replace(0, 4, "LASF");
    expected[24] = 1;
    expected[25] = 2;
    expected.replace(58, 23, "VELMORA LiDAR Utilities");
    expected[94] = char(227);
    expected[96] = char(227);
    for (size_t at : {131, 139, 147}) {
        expected[at + 6] = char(0xf0);
        expected[at + 7] = char(0x3f);
    }
    return expected;
}

std::string patterned()
{
    std::string prior(227, '\0');
    for (size_t i = 0; i < prior.size(); ++i)
        prior[i] = char(i * 37 + 11);
    return prior;
}

TEST(InitializeHeader, WritesExactlyTheListedBytesAndTheVersionsDifferOnlyInVersionMinor)
{
    struct Case {
        const char *prior_name;
        std::string prior;
        std::string documented_12;  // the documented image of 1.2, where there is one
    };
    const Case cases[] = {
        {"zero-filled", std::string(227, '\0'), documented_zero_filled_12()},
        {"ones-filled", std::string(227, '\xff'), ""},
        {"patterned", patterned(), ""},
    };
    for (const Case &c : cases) {
        std::string by_version[3];
        for (const uint8_t minor : {0, 1, 2}) {
            by_version[minor] = initialized(minor, c.prior);
            const std::string expected = expected_initialized(c.prior, minor);
            for (size_t i = 0; i < 227; ++i)
                EXPECT_EQ(int(uint8_t(by_version[minor][i])), int(uint8_t(expected[i])))
                    << "version 1." << int(minor) << ", " << c.prior_name << ", offset " << i;
        }
        if (!c.documented_12.empty()) {
            EXPECT_TRUE(by_version[2] == c.documented_12) << c.prior_name;
        }
        for (size_t i = 0; i < 227; ++i) {
            if (i == 25)
                continue;
            EXPECT_EQ(by_version[0][i], by_version[1][i]) << c.prior_name << ", offset " << i;
            EXPECT_EQ(by_version[0][i], by_version[2][i]) << c.prior_name << ", offset " << i;
        }
        EXPECT_EQ(by_version[0][25], 0);
        EXPECT_EQ(by_version[1][25], 1);
        EXPECT_EQ(by_version[2][25], 2);
    }
}

}  // namespace
