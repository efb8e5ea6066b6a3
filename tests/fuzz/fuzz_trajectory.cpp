// The bytes are a trajectory file. The converter's per-file path opens it,
// checks its sizes, prints the header summary (to /dev/null) and formats one
// line per position into a memory-only writer. Checked here:
//  - the file is converted exactly when its header offset and count fit the
//    file, and refused otherwise, with no line formatted;
//  - a converted file's lines equal the C library's printf of its records,
//    and so do those of each record formatter kind.
#include "line_writer.h"
#include "record_lines.h"
#include "trajectory.h"
#include "fuzz_support.h"

#include <cstring>
#include <vector>

namespace {

std::vector<char> &writer_buffer()
{
    static std::vector<char> buffer(kWriterBytes);
    return buffer;
}

// printf of one record in the given shape, appended to text.
void append_expected_line(std::string &text, LineShape shape, const TrajPos &p, int32_t id)
{
    char line[kMaxLineBytes + 1];
    int n = 0;
    switch (shape) {
    case LineShape::xyzt:
        n = std::snprintf(line, sizeof line, "%6.3f %6.3f %6.3f %6.5f\n", p.X, p.Y, p.Z, p.Time);
        break;
    case LineShape::xyzt_id:
        n = std::snprintf(line, sizeof line, "%6.3f %6.3f %6.3f %6.5f %d\n", p.X, p.Y, p.Z, p.Time, id);
        break;
    case LineShape::xyzt8_id:
        n = std::snprintf(line, sizeof line, "%6.3f %6.3f %6.3f %6.8f %d\n", p.X, p.Y, p.Z, p.Time, id);
        break;
    }
    FUZZ_CHECK(n > 0 && size_t(n) <= kMaxLineBytes);
    text.append(line, size_t(n));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_stdout();
    writer_buffer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = fuzz::scratch_file("input.trj");
    fuzz::write_bytes(path, data, size);

    // The first byte of Recog, which the converter never examines, picks the shape.
    const LineShape shape = size == 0 ? LineShape::xyzt : LineShape(data[0] % 3);
    LineWriter w{nullptr, writer_buffer().data(), 0, false};
    const TrajResult result = convert_trajectory(path.c_str(), shape, &w);
    FUZZ_CHECK(result == TrajResult::converted || result == TrajResult::refused);
    FUZZ_CHECK(!w.failed);

    // The same decision taken independently of the converter.
    TrajHdr hdr;
    bool fits = size >= sizeof hdr;
    int64_t offset = 0, count = 0;
    if (fits) {
        std::memcpy(&hdr, data, sizeof hdr);
        offset = hdr.HdrSize;
        count = hdr.PosCnt;
        fits = offset >= 0 && offset <= int64_t(size) && count >= 0 &&
               count <= (int64_t(size) - offset) / int64_t(sizeof(TrajPos));
    }
    FUZZ_CHECK((result == TrajResult::converted) == fits);
    if (!fits) {
        FUZZ_CHECK(w.used == 0);
        return 0;
    }

    std::string expected;
    for (int64_t k = 0; k < count; ++k) {
        TrajPos p;
        std::memcpy(&p, data + offset + k * int64_t(sizeof p), sizeof p);
        append_expected_line(expected, shape, p, hdr.Number);
    }
    // Past the flush threshold the writer has let earlier lines go; only
    // shorter outputs can be compared whole.
    if (expected.size() < kWriterFlushAt) {
        FUZZ_CHECK(w.used == expected.size());
        FUZZ_CHECK(std::memcmp(w.buffer, expected.data(), expected.size()) == 0);
    }

    // The converter formats with the fastest kind this processor runs; every
    // kind prints the same lines.
    std::vector<TrajPos> records(static_cast<size_t>(count));
    if (count != 0)
        std::memcpy(records.data(), data + offset, records.size() * sizeof(TrajPos));
    for (RecordLinesKind kind : {RecordLinesKind::scalar, RecordLinesKind::vector}) {
        std::vector<char> text(records.size() * kMaxLineBytes + kMaxLineBytes);
        char *end = nullptr;
        const int32_t done = record_lines_function(shape, kind)(
            text.data(), text.data() + records.size() * kMaxLineBytes, records.data(),
            int32_t(count), hdr.Number, &end);
        FUZZ_CHECK(done == count);
        FUZZ_CHECK(size_t(end - text.data()) == expected.size());
        FUZZ_CHECK(std::memcmp(text.data(), expected.data(), expected.size()) == 0);
    }
    return 0;
}
