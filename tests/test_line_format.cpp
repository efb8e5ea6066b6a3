// The fast line formatter against the C library's snprintf, byte for byte.
#include "line_writer.h"
#include "trajectory.h"
#include "fixed_format.h"
#include "line_format.h"
#include "record_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <ostream>
#include <vector>

// A kind prints by its name in test names and messages (GoogleTest finds
// PrintTo beside the type; without it a kind prints as its bytes).
static const char *kind_name(RecordLinesKind kind)
{
    return kind == RecordLinesKind::vector ? "Vector" : "Scalar";
}

void PrintTo(RecordLinesKind kind, std::ostream *os)
{
    *os << kind_name(kind);
}

namespace {

// Random values per kind and precision; fewer in unoptimised sanitizer builds.
#ifdef NDEBUG
constexpr int kRandomPerKind = 400000;
#else
constexpr int kRandomPerKind = 40000;
#endif

constexpr int kLinePrecisions[] = {3, 5, 8};

double from_bits(uint64_t bits) { return std::bit_cast<double>(bits); }

std::string hex_bits(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", (unsigned long long)std::bit_cast<uint64_t>(v));
    return text;
}

std::string printf_fixed(double v, int precision)
{
    char text[kMaxFixedChars + 1];
    const int n = std::snprintf(text, sizeof text, "%6.*f", precision, v);
    return std::string(text, size_t(n));
}

// The output goes to a heap block of exactly the promised size, so that the
// sanitizers catch any write past it.
std::string ours_fixed(double v, int precision)
{
    std::vector<char> out(kMaxFixedChars);
    char *end = format_fixed(out.data(), v, precision);
    return std::string(out.data(), end);
}

// Empty when equal, otherwise a description naming the value's bits.
std::string fixed_mismatch(double v, int precision)
{
    const std::string expected = printf_fixed(v, precision);
    const std::string actual = ours_fixed(v, precision);
    if (expected == actual)
        return "";
    return "%6." + std::to_string(precision) + "f of " + hex_bits(v) + ": printf \"" + expected +
           "\", ours \"" + actual + "\"";
}

// Odd multiples of 2^-(p+1) are the doubles exactly halfway between two
// p-decimal values: (2k+1) / 2^(p+1) = (2k+1) * 5^(p+1) / 10^(p+1).
double tie(double whole, uint64_t odd, int precision)
{
    return whole + std::ldexp(double(odd), -(precision + 1));
}

// Ties and the doubles next to them on either side.
void add_ties_and_neighbours(std::vector<double> &values, int precision)
{
    const double wholes[] = {0.0, 1.0, 9.0, 99.0, 12345.0, 604799.0, 4503599627.0};
    const uint64_t odds[] = {1, 3, 5, 7, 9, 11, 13, 15, 127, 1023, 8191};
    for (double whole : wholes)
        for (uint64_t odd : odds) {
            if (odd >= (uint64_t(1) << (precision + 1)))
                continue;
            const double t = tie(whole, odd, precision);
            for (double v : {t, std::nextafter(t, 0.0), std::nextafter(t, HUGE_VAL)}) {
                values.push_back(v);
                values.push_back(-v);
            }
        }
}

std::vector<double> hard_values(int precision)
{
    const double dbl_max = std::numeric_limits<double>::max();
    const double two53 = std::ldexp(1.0, 53), two63 = std::ldexp(1.0, 63), two64 = std::ldexp(1.0, 64);
    std::vector<double> values = {
        0.0, -0.0, 0.0004, -0.0004, 0.00049999, -0.00049999, 0.0005, -0.0005, 1e-9, -1e-9,
        0.0625, -0.0625, 1.0625, -1.0625, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375,
        0.9995, 9.9995, 99.9995, 999999.9995, 9.99999999, 0.999999995, 99999.999995,
        123456.789, -123456.789, 1234567.891, 4321.0, 6.02214076e23, 1e15, 1e16, 1e17,
        1e300, -1e300, dbl_max, -dbl_max, DBL_MIN, -DBL_MIN, std::nextafter(DBL_MIN, 0.0),
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        from_bits(0x000fffffffffffffull), from_bits(0x0008000000000000ull),
        HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan(""),
        from_bits(0x7ff0000000000001ull), from_bits(0xfff0000000000001ull),  // signalling
        from_bits(0x7ff8deadbeef0001ull), from_bits(0xfff4000000000abcull),  // payloads
    };
    // The integer path ends at 2^64; 2^53 is where doubles become even integers.
    for (double edge : {two53, two63, two64, two64 * 2}) {
        double below = edge, above = edge;
        for (int step = 0; step < 3; ++step) {
            values.insert(values.end(), {below, -below, above, -above});
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, HUGE_VAL);
        }
    }
    // Powers of ten and the largest double below each: digit counts change there.
    for (int k = -30; k <= 308; ++k) {
        const double power = std::pow(10.0, k);
        values.insert(values.end(), {power, std::nextafter(power, 0.0), -std::nextafter(power, 0.0)});
    }
    // Values that round up into one more integer digit at this precision.
    for (int k = 0; k <= 18; ++k) {
        const double just_below = std::pow(10.0, k) - 0.5 * std::pow(10.0, -precision);
        values.insert(values.end(), {just_below, std::nextafter(just_below, 0.0),
                                     std::nextafter(just_below, HUGE_VAL)});
    }
    // Half a unit in the last place: the smallest values that do not print as zero.
    for (double units : {0.5, 1.5}) {
        const double v = units * std::pow(10.0, -precision);
        values.insert(values.end(), {v, -v, std::nextafter(v, 0.0), std::nextafter(v, 1.0)});
    }
    add_ties_and_neighbours(values, precision);
    return values;
}

TEST(FormatFixed, HardValuesMatchPrintfAtEveryPrecision)
{
    for (int precision = 0; precision <= kMaxFixedPrecision; ++precision)
        for (double v : hard_values(precision))
            EXPECT_EQ(ours_fixed(v, precision), printf_fixed(v, precision))
                << "%6." << precision << "f of " << hex_bits(v);
}

TEST(FormatFixed, SpecialValuesHaveTheLibrarySpelling)
{
    struct Case {
        double v;
        int precision;
        const char *text;
    };
    const Case cases[] = {
        {0.0, 3, " 0.000"},
        {-0.0, 3, "-0.000"},
        {-0.0004, 3, "-0.000"},
        {0.0625, 3, " 0.062"},   // tie, to even
        {1.0625, 3, " 1.062"},
        {0.1875, 3, " 0.188"},   // tie, to even upwards
        {1.0005, 3, " 1.000"},   // just below the tie in binary
        {0.9995, 3, " 1.000"},   // just above it, and one more digit
        {1.5, 0, "     2"},
        {2.5, 0, "     2"},
        {HUGE_VAL, 3, "   inf"},
        {-HUGE_VAL, 8, "  -inf"},
        {std::nan(""), 5, "   nan"},
        {-std::nan(""), 5, "  -nan"},
        {123456.0, 3, "123456.000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ours_fixed(c.v, c.precision), c.text) << hex_bits(c.v);
}

TEST(FormatInt32, MatchesPrintfAtEveryDigitCount)
{
    std::vector<int32_t> values = {0, 1, -1, INT_MAX, INT_MIN, INT_MIN + 1, INT_MAX - 1};
    for (int64_t power = 10; power <= INT_MAX; power *= 10)
        for (int64_t v : {power - 1, power, power + 1})
            values.insert(values.end(), {int32_t(v), int32_t(-v)});
    for (int32_t v : values) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%d", v);
        std::vector<char> out(11);
        char *end = format_int32(out.data(), v);
        EXPECT_EQ(std::string(out.data(), end), expected);
    }
}

// The three line shapes, each with its printf format and our formatter.
struct LineShapeCase {
    const char *format;
    int time_precision;
    char *(*ours)(char *, double, double, double, double, int32_t);
    LineShape shape;
};

char *xyzt_ignoring_id(char *out, double x, double y, double z, double t, int32_t)
{
    return format_line_xyzt(out, x, y, z, t);
}

const LineShapeCase kShapes[] = {
    {"%6.3f %6.3f %6.3f %6.5f\n", 5, xyzt_ignoring_id, LineShape::xyzt},
    {"%6.3f %6.3f %6.3f %6.5f %d\n", 5, format_line_xyzt_id, LineShape::xyzt_id},
    {"%6.3f %6.3f %6.3f %6.8f %d\n", 8, format_line_xyzt8_id, LineShape::xyzt8_id},
};

std::string line_mismatch(const LineShapeCase &shape, double x, double y, double z, double t,
                          int32_t id)
{
    std::vector<char> expected(kMaxLineBytes);
    const int n = std::snprintf(expected.data(), kMaxLineBytes, shape.format, x, y, z, t, id);
    std::vector<char> actual(kMaxLineBytes);
    char *end = shape.ours(actual.data(), x, y, z, t, id);
    const std::string want(expected.data(), size_t(n)), got(actual.data(), end);
    if (want == got)
        return "";
    return std::string(shape.format) + " of " + hex_bits(x) + " " + hex_bits(y) + " " +
           hex_bits(z) + " " + hex_bits(t) + " " + std::to_string(id) + ": printf \"" + want +
           "\", ours \"" + got + "\"";
}

TEST(FormatLine, HardValuesInEveryColumnAndShape)
{
    const int32_t ids[] = {0, 7, -1, INT_MAX, INT_MIN};
    const std::vector<double> xyz = hard_values(3);
    for (const LineShapeCase &shape : kShapes) {
        const std::vector<double> times = hard_values(shape.time_precision);
        for (size_t k = 0; k < xyz.size(); ++k) {
            const double v = xyz[k], other = xyz[(k * 7 + 3) % xyz.size()];
            const int32_t id = ids[k % std::size(ids)];
            EXPECT_EQ(line_mismatch(shape, v, other, 1.5, 0.0, id), "");
            EXPECT_EQ(line_mismatch(shape, other, v, -0.0, 1.0, id), "");
            EXPECT_EQ(line_mismatch(shape, 100.0, other, v, -2.0, id), "");
        }
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_EQ(line_mismatch(shape, 3.0, -4.0, xyz[k % xyz.size()], times[k],
                                    ids[k % std::size(ids)]), "");
    }
}

TEST(FormatLine, WidestLineFitsTheLineRoom)
{
    const double widest = -std::numeric_limits<double>::max();
    for (const LineShapeCase &shape : kShapes)
        EXPECT_EQ(line_mismatch(shape, widest, widest, widest, widest, INT_MIN), "");
}

// Random doubles of one kind; the test compares them at each line precision.
struct RandomKind {
    const char *name;
    double (*draw)(std::mt19937_64 &, int precision);
};

double any_bit_pattern(std::mt19937_64 &rng, int) { return from_bits(rng()); }

// Bit patterns whose magnitude is below 2^70: the integer path and its edge.
double integer_path_bit_pattern(std::mt19937_64 &rng, int)
{
    const uint64_t bits = rng();
    const uint64_t biased = (bits >> 52 & 0x7ff) % (1023 + 70);
    return from_bits((bits & 0x800fffffffffffffull) | biased << 52);
}

double survey_value(std::mt19937_64 &rng, int)
{
    // Eastings, northings, heights and GPS seconds of the week.
    static const double ranges[][2] = {
        {-1e6, 1e6}, {0.0, 1e7}, {-500.0, 9000.0}, {0.0, 604800.0}, {-1.0, 1.0}};
    const auto &range = ranges[rng() % std::size(ranges)];
    return std::uniform_real_distribution<double>(range[0], range[1])(rng);
}

double near_tie(std::mt19937_64 &rng, int precision)
{
    const double whole = double(rng() % 10000000);
    const uint64_t odd = (rng() % (uint64_t(1) << precision)) * 2 + 1;
    double v = tie(whole, odd, precision);
    for (int steps = int(rng() % 7) - 3; steps != 0; steps += steps < 0 ? 1 : -1)
        v = std::nextafter(v, steps < 0 ? 0.0 : HUGE_VAL);
    return rng() % 2 ? v : -v;
}

const RandomKind kRandomKinds[] = {
    {"any bit pattern", any_bit_pattern},
    {"integer path bit pattern", integer_path_bit_pattern},
    {"survey value", survey_value},
    {"near a tie", near_tie},
};

TEST(FormatFixed, RandomValuesMatchPrintf)
{
    std::mt19937_64 rng(20240605);
    for (const RandomKind &kind : kRandomKinds)
        for (int precision : kLinePrecisions) {
            std::string first_mismatch;
            for (int k = 0; k < kRandomPerKind && first_mismatch.empty(); ++k)
                first_mismatch = fixed_mismatch(kind.draw(rng, precision), precision);
            EXPECT_EQ(first_mismatch, "") << kind.name;
        }
}

TEST(FormatLine, RandomSurveyLinesMatchPrintf)
{
    std::mt19937_64 rng(7);
    for (const LineShapeCase &shape : kShapes) {
        std::string first_mismatch;
        for (int k = 0; k < kRandomPerKind / 4 && first_mismatch.empty(); ++k) {
            const double x = survey_value(rng, 3), y = survey_value(rng, 3);
            const double z = near_tie(rng, 3), t = survey_value(rng, 8);
            first_mismatch = line_mismatch(shape, x, y, z, t, int32_t(uint32_t(rng())));
        }
        EXPECT_EQ(first_mismatch, "") << shape.format;
    }
}

// The record formatters of each kind (record_lines.h) against snprintf:
// the vector kind must print what the scalar kind prints, and hand every
// field it does not cover to the scalar formatter.
class RecordLines : public ::testing::TestWithParam<RecordLinesKind> {
protected:
    void SetUp() override
    {
        if (GetParam() == RecordLinesKind::vector && !vector_record_lines_supported())
            GTEST_SKIP() << "this processor has no AVX2";
    }

    RecordLinesFunction function(LineShape shape) const { return record_lines_function(shape, GetParam()); }
};

TrajPos position(double x, double y, double z, double t)
{
    TrajPos pos{};
    pos.X = x;
    pos.Y = y;
    pos.Z = z;
    pos.Time = t;
    return pos;
}

// Empty when the records' lines, formatted in one call into a heap block
// with exactly the promised room, are snprintf's; otherwise the first
// mismatch.
std::string record_lines_mismatch(RecordLinesFunction format_lines, const LineShapeCase &shape,
                                  const std::vector<TrajPos> &records, int32_t id)
{
    std::vector<char> text(records.size() * kMaxLineBytes + kMaxLineBytes);
    const char *stop = text.data() + records.size() * kMaxLineBytes;
    char *end = nullptr;
    const int32_t n = int32_t(records.size());
    const int32_t done = format_lines(text.data(), stop, records.data(), n, id, &end);
    if (done != n)
        return "formatted " + std::to_string(done) + " of " + std::to_string(n) + " records";
    const char *at = text.data();
    for (const TrajPos &pos : records) {
        const double x = pos.X, y = pos.Y, z = pos.Z, t = pos.Time;
        char expected[kMaxLineBytes];
        const size_t length = size_t(std::snprintf(expected, sizeof expected, shape.format, x, y, z, t, id));
        const std::string want(expected, length);
        const std::string got(at, std::min(length, size_t(end - at)));
        if (want != got)
            return std::string(shape.format) + " of " + hex_bits(x) + " " + hex_bits(y) + " " +
                   hex_bits(z) + " " + hex_bits(t) + " " + std::to_string(id) + ": printf \"" + want +
                   "\", ours \"" + got + "\"";
        at += length;
    }
    return at == end ? "" : "text runs on past the last line";
}

TEST_P(RecordLines, HardValuesInEveryColumnAndShape)
{
    const int32_t ids[] = {0, 7, -1, INT_MAX, INT_MIN};
    const std::vector<double> xyz = hard_values(3);
    const double widest = -std::numeric_limits<double>::max();
    for (const LineShapeCase &shape : kShapes) {
        const std::vector<double> times = hard_values(shape.time_precision);
        std::vector<TrajPos> records = {position(widest, widest, widest, widest)};
        for (size_t k = 0; k < xyz.size(); ++k) {
            const double v = xyz[k], other = xyz[(k * 7 + 3) % xyz.size()];
            records.push_back(position(v, other, 1.5, 0.0));
            records.push_back(position(other, v, -0.0, 1.0));
            records.push_back(position(100.0, other, v, -2.0));
            records.push_back(position(512346.075, 4181251.308, v, 387412.35));
        }
        for (size_t k = 0; k < times.size(); ++k) {
            records.push_back(position(3.0, -4.0, xyz[k % xyz.size()], times[k]));
            records.push_back(position(512346.075, -4181251.308, 1385.278, times[k]));
        }
        for (int32_t id : ids)
            EXPECT_EQ(record_lines_mismatch(function(shape.shape), shape, records, id), "");
    }
}

// Each field drawn from its own kind, so that records the vector path
// covers and records it hands on alternate at random.
TEST_P(RecordLines, RandomRecordsMatchPrintf)
{
    std::mt19937_64 rng(11);
    const auto draw = [&rng](int precision) {
        if (rng() % 4 != 0)
            return survey_value(rng, precision);
        return kRandomKinds[rng() % std::size(kRandomKinds)].draw(rng, precision);
    };
    for (const LineShapeCase &shape : kShapes) {
        std::vector<TrajPos> records;
        for (int k = 0; k < kRandomPerKind / 4; ++k) {
            const double x = draw(3), y = draw(3), z = draw(3);
            records.push_back(position(x, y, z, draw(shape.time_precision)));
        }
        EXPECT_EQ(record_lines_mismatch(function(shape.shape), shape, records, int32_t(uint32_t(rng()))), "")
            << shape.format;
    }
}

// A call stops after the line that reaches stop, as a line writer flushes
// after the line that fills its buffer to the mark.
TEST_P(RecordLines, StopsAfterTheLineThatReachesStop)
{
    const std::vector<TrajPos> records(4, position(512346.075, 4181251.308, 1385.278, 387412.35));
    const size_t line = std::strlen("512346.075 4181251.308 1385.278 387412.35000000 7\n");
    struct Case {
        size_t stop;
        int32_t n;
        int32_t lines;
    };
    const Case cases[] = {
        {1, 4, 1},                // anywhere inside the first line
        {line - 1, 4, 1},
        {line, 4, 1},             // exactly at its end
        {line + 1, 4, 2},
        {3 * line, 4, 3},
        {3 * line + 1, 4, 4},     // all of them before stop
        {100 * line, 2, 2},       // n comes first
        {100 * line, 0, 0},
    };
    std::vector<char> text(100 * line + kMaxLineBytes);
    for (const Case &c : cases) {
        char *end = nullptr;
        const int32_t done = function(LineShape::xyzt8_id)(text.data(), text.data() + c.stop,
                                                           records.data(), c.n, 7, &end);
        EXPECT_EQ(done, c.lines) << "stop " << c.stop << ", n " << c.n;
        EXPECT_EQ(end - text.data(), ptrdiff_t(size_t(c.lines) * line)) << "stop " << c.stop;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RecordLines,
                         ::testing::Values(RecordLinesKind::scalar, RecordLinesKind::vector),
                         [](const ::testing::TestParamInfo<RecordLinesKind> &kind) {
                             return std::string(kind_name(kind.param));
                         });

}  // namespace
