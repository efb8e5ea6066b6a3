// The entropy core of the LAZ decoder: the integer decompressor reads back
// what an encoder of the same models wrote, over the whole range of its
// correctors; the range decoder stays inside its bytes whatever they are;
// the streaming median follows its replacement rule.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "VELMORA_LiDAR_laz_entropy.h"
#include "laz_support.h"

namespace {

std::vector<LazCodedInteger> integer_cases(uint32_t bits, uint32_t contexts)
{
    std::mt19937 random(bits * 100 + contexts);
    std::vector<LazCodedInteger> values;
    const uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    auto add = [&](uint32_t pred, uint32_t real) {
        values.push_back({int32_t(pred & mask), int32_t(real & mask), uint32_t(values.size() % contexts)});
    };
    // Every corrector width k, both signs, at its edges, and random values.
    for (uint32_t k = 0; k <= bits; ++k) {
        const uint32_t top = k >= 32 ? 0x80000000u : (1u << k);
        add(1000, 1000 + top);
        add(1000, 1000 - top + 1);
        add(7, 7 + top / 2 + 1);
        add(7, 7 - top / 2);
    }
    add(0, 0);
    add(5, 6);
    if (bits >= 32)
        add(0, uint32_t(INT32_MIN));
    for (int i = 0; i < 3000; ++i)
        add(random(), i % 3 ? random() : random() % 64);
    return values;
}

TEST(LazIntegers, ReadBackWhatWasWritten)
{
    for (uint32_t bits : {16u, 32u}) {
        for (uint32_t contexts : {1u, 4u, 22u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << contexts << " contexts");
            const std::vector<LazCodedInteger> values = integer_cases(bits, contexts);
            const std::string stream = encode_integers(values, bits, contexts);
            const auto *begin = reinterpret_cast<const uint8_t *>(stream.data());
            LazDecoder d;
            ASSERT_TRUE(laz_init_decoder(d, begin, begin + stream.size()));
            LazIntegerDecompressor ic;
            laz_init_integer_decompressor(ic, bits, contexts);
            size_t wrong = 0;
            for (const LazCodedInteger &v : values)
                wrong += laz_decompress_integer(ic, d, v.pred, v.context) != v.real;
            EXPECT_EQ(wrong, 0u);
            EXPECT_FALSE(laz_decoder_failed(d));
        }
    }
}

// A stream ended as the writers end one leaves the decoder exactly at its
// end in the state laz_decoder_ends_as_written knows, whether the writer's
// interval was wide at the end (a byte and three zeros) or narrow (two bytes
// and two zeros); a last byte other than zero, or a stream that does not
// end with its last value, does not.
TEST(LazDecoderEnd, AStreamEndsAsItsWriterEndedIt)
{
    bool seen_wide = false, seen_narrow = false;
    for (uint32_t count = 1; count <= 40; ++count) {
        SCOPED_TRACE(testing::Message() << count << " integers");
        std::vector<LazCodedInteger> values;
        std::mt19937 random(count);
        for (uint32_t i = 0; i < count; ++i)
            values.push_back({0, int32_t(random() % 1000), 0});
        const std::string stream = encode_integers(values, 32, 1, true);
        auto decode = [&](const std::string &bytes, size_t integers) {
            const auto *begin = reinterpret_cast<const uint8_t *>(bytes.data());
            LazDecoder d;
            laz_init_decoder(d, begin, begin + bytes.size());
            LazIntegerDecompressor ic;
            laz_init_integer_decompressor(ic, 32, 1);
            for (size_t i = 0; i < integers; ++i)
                laz_decompress_integer(ic, d, 0, 0);
            return d;
        };
        const LazDecoder d = decode(stream, values.size());
        ASSERT_FALSE(laz_decoder_failed(d));
        EXPECT_EQ(d.next, d.end);
        EXPECT_TRUE(laz_decoder_ends_as_written(d));
        (d.length > 2 * laz_min_length ? seen_wide : seen_narrow) = true;
        std::string last_byte_set = stream;
        last_byte_set.back() = 1;
        EXPECT_FALSE(laz_decoder_ends_as_written(decode(last_byte_set, values.size())));
        if (count > 1) {
            const LazDecoder early = decode(stream, values.size() - 1);
            EXPECT_FALSE(early.next == early.end && laz_decoder_ends_as_written(early));
        }
    }
    EXPECT_TRUE(seen_wide);
    EXPECT_TRUE(seen_narrow);
}

// Whatever the bytes, decoding stops at their end: more reads than the
// bytes hold set overrun and yield zeros, and nothing reads past them (the
// buffers are exactly the size given; sanitizer builds catch a read past).
TEST(LazDecoderBounds, NeverReadsPastItsBytes)
{
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0x12}, {0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}, std::vector<uint8_t>(40, 0xFF),
        std::vector<uint8_t>(40, 0x00), {0x80, 0x01, 0xFE, 0x7F, 0x33, 0x99}};
    for (const std::vector<uint8_t> &bytes : inputs) {
        SCOPED_TRACE(testing::Message() << bytes.size() << " bytes");
        std::vector<uint8_t> exact(bytes);
        const uint8_t *end = exact.data() + exact.size();
        LazDecoder d;
        EXPECT_EQ(laz_init_decoder(d, exact.data(), end), exact.size() >= 4);
        LazSymbolModel small, large;
        laz_init_symbol_model(small, 6);
        laz_init_symbol_model(large, 516);
        LazBitModel bit;
        laz_init_bit_model(bit);
        LazIntegerDecompressor ic;
        laz_init_integer_decompressor(ic, 32, 2);
        for (int i = 0; i < 200; ++i) {
            EXPECT_LT(laz_decode_symbol(d, small), 6u);
            EXPECT_LT(laz_decode_symbol(d, large), 516u);
            EXPECT_LE(laz_decode_bit(d, bit), 1u);
            EXPECT_LT(laz_read_bits(d, 13), 1u << 13);
            laz_read_int64(d);
            laz_decompress_integer(ic, d, i, i & 1);
            ASSERT_LE(d.next, end);
        }
        EXPECT_TRUE(d.overrun);
    }
}

TEST(LazMedian, FollowsItsReplacementRule)
{
    LazMedian5 m;
    laz_init_median5(m);
    // value added -> the five values afterwards, and whether the next one
    // replaces the largest (high) or the smallest.
    struct Step {
        int32_t add;
        int32_t values[5];
        bool high;
    } steps[] = {
        {5, {0, 0, 0, 0, 5}, false},   // not below the middle: next replaces the smallest
        {3, {0, 0, 0, 3, 5}, false},
        {4, {0, 0, 3, 4, 5}, false},
        {1, {0, 1, 3, 4, 5}, true},    // not above the middle: next replaces the largest
        {2, {0, 1, 2, 3, 4}, true},
        {2, {0, 1, 2, 2, 3}, false},   // equal to the middle counts as not below
        {-7, {-7, 1, 2, 2, 3}, true},
    };
    for (const Step &s : steps) {
        laz_add_median5(m, s.add);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(m.values[i], s.values[i]) << "after adding " << s.add;
        EXPECT_EQ(m.high, s.high) << "after adding " << s.add;
        EXPECT_EQ(laz_median5(m), s.values[2]);
    }
}

}  // namespace
