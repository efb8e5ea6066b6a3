// Long comparison of the line formatters with snprintf: random lines of
// every shape, through the line formatter and the record formatter the
// conversion runs, and single values at each precision, drawn from a mix
// of hard and realistic values.
//   format_longrun <values> <seed>
// Prints "checked <n> values, <d> differences"; status 1 when d > 0.
#include "line_writer.h"
#include "trajectory.h"
#include "fixed_format.h"
#include "line_format.h"
#include "record_lines.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

uint64_t rng_state;

// splitmix64: fast, and good enough to spread values over the bit patterns.
uint64_t next_random()
{
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double uniform(double low, double high)
{
    return low + (high - low) * double(next_random() >> 11) * 0x1p-53;
}

double random_sign(double v) { return next_random() & 1 ? -v : v; }

double step_ulps(double v, int steps)
{
    for (; steps != 0; steps += steps < 0 ? 1 : -1)
        v = std::nextafter(v, steps < 0 ? 0.0 : HUGE_VAL);
    return v;
}

double any_bit_pattern() { return std::bit_cast<double>(next_random()); }

// Magnitudes below 2^70: subnormals, the short path and the 128-bit path.
double integer_path_bit_pattern()
{
    const uint64_t bits = next_random();
    const uint64_t biased = (bits >> 52 & 0x7ff) % (1023 + 70);
    return std::bit_cast<double>((bits & 0x800fffffffffffffull) | biased << 52);
}

double survey_value()
{
    switch (next_random() % 5) {
    case 0: return uniform(-1e6, 1e6);      // eastings
    case 1: return uniform(0.0, 1e7);       // northings
    case 2: return uniform(-500.0, 9000.0); // heights
    case 3: return uniform(0.0, 604800.0);  // GPS seconds of the week
    default: return uniform(-1.0, 1.0);
    }
}

// Doubles halfway between two p-decimal values, odd multiples of 2^-(p+1),
// and their neighbours.
double near_tie(int p)
{
    const double whole = double(next_random() % 10000000);
    const uint64_t odd = (next_random() % (uint64_t(1) << p)) * 2 + 1;
    const double tie = whole + std::ldexp(double(odd), -(p + 1));
    return random_sign(step_ulps(tie, int(next_random() % 5) - 2));
}

// The doubles nearest to decimal numbers with p or slightly more decimals,
// where rounding from decimal input and back is most delicate.
double near_decimal(int p)
{
    const int decimals = p + int(next_random() % 3);
    const double scaled = double(next_random() % 100000000000000ull);
    const double v = scaled / std::pow(10.0, decimals);
    return random_sign(step_ulps(v, int(next_random() % 5) - 2));
}

double draw_value(int p)
{
    const uint64_t kind = next_random() % 16;
    if (kind == 0)
        return any_bit_pattern();
    if (kind <= 3)
        return integer_path_bit_pattern();
    if (kind <= 8)
        return survey_value();
    if (kind <= 11)
        return near_tie(p);
    return near_decimal(p);
}

int32_t draw_id()
{
    const uint32_t r = uint32_t(next_random());
    return r & 1 ? int32_t(r) : int32_t(r % 1000);
}

struct Shape {
    const char *format;
    int time_precision;
    bool with_id;
};

const Shape kShapes[] = {
    {"%6.3f %6.3f %6.3f %6.5f\n", 5, false},
    {"%6.3f %6.3f %6.3f %6.5f %d\n", 5, true},
    {"%6.3f %6.3f %6.3f %6.8f %d\n", 8, true},
};

char *format_with_shape(char *out, int shape, const double *v, int32_t id)
{
    switch (shape) {
    case 0: return format_line_xyzt(out, v[0], v[1], v[2], v[3]);
    case 1: return format_line_xyzt_id(out, v[0], v[1], v[2], v[3], id);
    default: return format_line_xyzt8_id(out, v[0], v[1], v[2], v[3], id);
    }
}

// The line as the conversion prints it: the fastest record formatter this
// processor runs (record_lines.h), one record at a time.
char *format_record_line(char *out, int shape, const double *v, int32_t id)
{
    TrajPos pos{};
    pos.X = v[0];
    pos.Y = v[1];
    pos.Z = v[2];
    pos.Time = v[3];
    char *end = nullptr;
    record_lines_function(LineShape(shape))(out, out + 1, &pos, 1, id, &end);
    return end;
}

bool column_differs(double v, int p)
{
    char expected[kMaxFixedChars + 1], actual[kMaxFixedChars];
    const int n = std::snprintf(expected, sizeof expected, "%6.*f", p, v);
    const char *end = format_fixed(actual, v, p);
    return end - actual != n || std::memcmp(expected, actual, size_t(n)) != 0;
}

long long differences;
constexpr long long kDifferencesShown = 20;

// Compares one line; counts the differing columns (or the line, when only
// the whole differs) and shows the first few.
void check_line(int shape, const double *v, int32_t id)
{
    static char expected[kMaxLineBytes], actual[kMaxLineBytes];
    const Shape &s = kShapes[shape];
    const int n = s.with_id
                      ? std::snprintf(expected, sizeof expected, s.format, v[0], v[1], v[2], v[3], id)
                      : std::snprintf(expected, sizeof expected, s.format, v[0], v[1], v[2], v[3]);
    const char *end = format_with_shape(actual, shape, v, id);
    if (end - actual == n && std::memcmp(expected, actual, size_t(n)) == 0) {
        end = format_record_line(actual, shape, v, id);
        if (end - actual == n && std::memcmp(expected, actual, size_t(n)) == 0)
            return;
    }
    long long columns = 0;
    for (int c = 0; c < 4; ++c)
        columns += column_differs(v[c], c < 3 ? 3 : s.time_precision) ? 1 : 0;
    differences += columns > 0 ? columns : 1;
    if (differences <= kDifferencesShown) {
        std::printf("difference in %s", s.format);
        for (int c = 0; c < 4; ++c)
            std::printf(" 0x%016llx", (unsigned long long)std::bit_cast<uint64_t>(v[c]));
        std::printf(" %d\n  printf: %.*s  ours:   %.*s", id, n, expected, int(end - actual), actual);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::printf("usage: format_longrun <values> <seed>\n");
        return 2;
    }
    const long long values = std::strtoll(argv[1], nullptr, 10);
    rng_state = std::strtoull(argv[2], nullptr, 10) * 0x2545f4914f6cdd1dull;
    const auto start = std::chrono::steady_clock::now();
    long long checked = 0, next_report = 100000000;
    while (checked < values) {
        for (int shape = 0; shape < 3; ++shape) {
            double v[4];
            for (int c = 0; c < 4; ++c)
                v[c] = draw_value(c < 3 ? 3 : kShapes[shape].time_precision);
            check_line(shape, v, draw_id());
            checked += 4;
        }
        // format_fixed itself, with the precision not known at compile time.
        for (int p : {3, 5, 8}) {
            const double v = draw_value(p);
            if (column_differs(v, p) && ++differences <= kDifferencesShown)
                std::printf("difference in %%6.%df of 0x%016llx\n", p,
                            (unsigned long long)std::bit_cast<uint64_t>(v));
            ++checked;
        }
        if (checked >= next_report) {
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            std::fprintf(stderr, "%lld values, %lld differences, %.0f s\n", checked, differences,
                         elapsed.count());
            next_report += 100000000;
        }
    }
    std::printf("checked %lld values, %lld differences\n", checked, differences);
    return differences == 0 ? 0 : 1;
}
