// Flights exported as CSV, GeoJSON and LAS 1.2 point format 1.
#include "export.h"

#include "report.h"

#include "VELMORA_LiDAR.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

// The millimetre grid of the LAS output.
constexpr double las_scale = 0.001;

// Pairs an input name with the summary that read_flight fills. The writers take header-level facts
// (number, extents, counts) from the summary, and each_position reads the positions again by name.
struct Flight {
    std::string name;
    TrajSummary summary;
};

// A flight that can be exported: whole, with finite times and coordinates.
bool read_flight(const std::string &name, Flight *flight, std::string *reason)
{
    TrajFile tf;
    if (!traj_open(name.c_str(), &tf)) {
        *reason = tf.reason;
        return false;
    }
    // traj_summarize is called with 0.0 as its second argument. The file is closed before the
    // result is checked, so a failed summary does not leave it open.
    const bool read = traj_summarize(&tf, 0.0, &flight->summary, reason);
    traj_close(&tf);
    if (!read)
        return false;
    const TrajSummary &s = flight->summary;
    // A file shorter than its header's expected size is refused. The reason counts whole positions
    // against PosCnt, e.g. "truncated: 998 of 1000 positions whole".
    if (s.file_size < s.expected_size) {
        *reason = "truncated: " + std::to_string(s.positions) + " of " + std::to_string(s.hdr.PosCnt) +
                  " positions whole";
        return false;
    }
    // Only a non-finite Time, X, Y or Z rejects the flight here. A non-finite value reported in
    // any other field does not.
    if (s.non_finite.count > 0 && (s.non_finite_field == "Time" || s.non_finite_field == "X" ||
                                   s.non_finite_field == "Y" || s.non_finite_field == "Z")) {
        *reason = "position " + std::to_string(s.non_finite.first) + " has a non-finite " + s.non_finite_field;
        return false;
    }
    // A later record may hold the non-finite coordinate: the extents say so.
    const bool finite = std::isfinite(s.x.min) && std::isfinite(s.x.max) && s.x.count == s.positions &&
                        s.y.count == s.positions && s.z.count == s.positions && s.time_range.count == s.positions;
    if (!finite) {
        *reason = "a time or coordinate is not finite";
        return false;
    }
    return true;
}

// Calls visit(record) for every position of a flight read before.
template <typename Visit>
bool each_position(const Flight &flight, std::string *reason, Visit visit)
{
    TrajFile tf;
    // The flight is opened again by name rather than kept open since read_flight, so each writer
    // pass streams the positions afresh.
    if (!traj_open(flight.name.c_str(), &tf)) {
        *reason = flight.name + ": " + tf.reason;
        return false;
    }
    TrajReader r;
    const bool started = traj_reader_start(&r, tf.f, tf.whole);
    bool visited = true;
    int32_t n = 0;
    // A positive n is the number of records now in r.block and 0 ends the file. The loop also
    // stops at the first visit that returns false.
    while (started && visited && (n = traj_reader_next(&r)) > 0)
        for (int32_t k = 0; k < n && visited; ++k)
            visited = visit(r.block[size_t(k)]);
    // errno is saved around traj_close so that a failed write's errno survives for the strerror
    // message in export_flights.
    const int error = errno;
    traj_close(&tf);
    errno = error;
    // A stopped visit leaves n positive, so only a failed start or a negative read sets this
    // reason. A failed visit returns false with the reason left as it was.
    if (!started || n < 0) {
        *reason = flight.name + ": cannot read the positions again";
        return false;
    }
    return visited;  // a visit that failed (a write) leaves its errno for the caller's reason
}

// True only when fwrite took every byte. A short write returns false, leaving errno to stdio.
bool put(FILE *f, const std::string &text) { return std::fwrite(text.data(), 1, text.size(), f) == text.size(); }

// Writes one header row, then one row per position. The flight column holds the header's Number,
// not the file name, and any failed flight ends the whole export.
bool write_csv(const std::vector<Flight> &flights, FILE *f, std::string *reason)
{
    if (!put(f, "flight,time,x,y,z,heading,roll,pitch,quality,mark\n"))
        return false;
    for (const Flight &flight : flights) {
        const std::string id = std::to_string(flight.summary.hdr.Number);
        const bool ok = each_position(flight, reason, [&](const TrajPos &p) {
            return put(f, id + "," + exact(p.Time) + "," + exact(p.X) + "," + exact(p.Y) + "," + exact(p.Z) + "," +
                              exact(p.Head) + "," + exact(p.Roll) + "," + exact(p.Pitch) + "," +
                              std::to_string(p.Quality) + "," + std::to_string(p.Mark) + "\n");
        });
        if (!ok)
            return false;
    }
    return true;
}

// A crs above zero adds a named CRS member, e.g. 25832 gives "urn:ogc:def:crs:EPSG::25832". Zero
// or less omits it.
bool write_geojson(const std::vector<Flight> &flights, int crs, FILE *f, std::string *reason)
{
    std::string head = "{\"type\":\"FeatureCollection\",";
    if (crs > 0)
        head += "\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"urn:ogc:def:crs:EPSG::" + std::to_string(crs) +
                "\"}},";
    if (!put(f, head + "\"features\":["))
        return false;
    for (size_t k = 0; k < flights.size(); ++k) {
        const TrajSummary &s = flights[k].summary;
        const Json properties{{"file", shown_name(flights[k].name)},
                              {"number", s.hdr.Number},
                              {"first_time", s.positions > 0 ? Json(s.first_time) : Json(nullptr)},
                              {"last_time", s.positions > 0 ? Json(s.last_time) : Json(nullptr)},
                              {"positions", s.positions}};
        // A LineString needs two positions: one is a Point, none no geometry.
        const char *type = s.positions == 1 ? "Point" : "LineString";
        // Every feature after the first is preceded by a comma, so the features array stays valid
        // JSON.
        std::string feature = std::string(k == 0 ? "" : ",") + "\n{\"type\":\"Feature\",\"properties\":" +
                              properties.dump() + ",\"geometry\":";
        feature += s.positions == 0 ? "null" : std::string("{\"type\":\"") + type + "\",\"coordinates\":";
        // A Point's single coordinate triple is written bare, while a LineString's triples are
        // wrapped in brackets. With zero positions the geometry is null and each_position visits
        // nothing.
        if (!put(f, feature + (s.positions > 1 ? "[" : "")))
            return false;
        bool first = true;
        const bool ok = each_position(flights[k], reason, [&](const TrajPos &p) {
            const std::string at = std::string(first ? "" : ",") + "[" + exact(p.X) + "," + exact(p.Y) + "," +
                                   exact(p.Z) + "]";
            first = false;
            return put(f, at);
        });
        if (!ok)
            return false;
        // The closing depends on the count. Zero closes only the feature, one closes geometry and
        // feature, and more also closes the coordinate array.
        const std::string tail = s.positions == 0 ? "}" : s.positions == 1 ? "}}" : "]}}";
        if (!put(f, tail))
            return false;
    }
    return put(f, "\n]}\n");
}

// The LAS header of all flights, on the millimetre grid; false when the
// flights do not fit it.
bool las_header_of(const std::vector<Flight> &flights, LAS12Header *h, std::string *reason)
{
    // Zeroing first means any field not set afterward holds zero.
    std::memset(h, 0, sizeof *h);
    initialize_header12(h);
    std::strncpy(h->SystemIdentifier, "trajectory export", sizeof h->SystemIdentifier);
    h->PointDataFormatID = 1;
    h->PointDataRecordLength = sizeof(LAS12fm1);
    h->XScaleFactor = h->YScaleFactor = h->ZScaleFactor = las_scale;
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    uint64_t total = 0;
    for (const Flight &flight : flights) {
        const TrajSummary &s = flight.summary;
        // The number is checked only for flights with positions. An empty flight writes no points,
        // so it needs no point source ID.
        if (s.positions > 0 && (s.hdr.Number < 0 || s.hdr.Number > 65535)) {
            *reason = flight.name + ": flight number " + std::to_string(s.hdr.Number) +
                      " does not fit a LAS point source ID (0 to 65535)";
            return false;
        }
        if (s.positions == 0)
            continue;
        const double flo[3] = {s.x.min, s.y.min, s.z.min}, fhi[3] = {s.x.max, s.y.max, s.z.max};
        for (int a = 0; a < 3; ++a) {
            // While total is 0, no earlier flight has contributed, so this flight seeds lo and hi
            // instead of being compared with the initial zeros. If every flight is empty, extents
            // and offsets stay 0.
            lo[a] = total == 0 ? flo[a] : std::min(lo[a], flo[a]);
            hi[a] = total == 0 ? fhi[a] : std::max(hi[a], fhi[a]);
        }
        total += uint64_t(s.positions);
    }
    // The header's point count is a 32-bit field.
    if (total > UINT32_MAX) {
        *reason = "more than 4294967295 positions: too many for one LAS 1.2 file";
        return false;
    }
    double offset[3], min[3], max[3];
    const char *axes = "XYZ";
    for (int a = 0; a < 3; ++a) {
        // Whole metres below the smallest value, so that the grid steps
        // count up from there within a signed 32-bit integer.
        offset[a] = std::floor(lo[a]);
        // Example: lo 500123.4567 gives offset 500123, and hi 500223.4567 needs 100456.7 steps.
        // This is well under 2147483647, about 2147 km of millimetres.
        if ((hi[a] - offset[a]) / las_scale > 2147483647.0) {
            *reason = std::string("the flights span more than 2147 km in ") + axes[a] +
                      ": too wide for a millimetre grid";
            return false;
        }
        // The extents of the stored values, exactly as a reader computes them.
        min[a] = double(std::llround((lo[a] - offset[a]) / las_scale)) * las_scale + offset[a];
        max[a] = double(std::llround((hi[a] - offset[a]) / las_scale)) * las_scale + offset[a];
    }
    h->XOffset = offset[0];
    h->YOffset = offset[1];
    h->ZOffset = offset[2];
    h->MinX = min[0];
    h->MinY = min[1];
    h->MinZ = min[2];
    h->MaxX = max[0];
    h->MaxY = max[1];
    h->MaxZ = max[2];
    // Every point is written as return 1 of 1, so the first by-return count equals the total.
    h->NumberOfPointReturns = uint32_t(total);
    h->NumberOfPointsByReturn[0] = uint32_t(total);
    return true;
}

// Converts metres to millimetre steps above the offset, rounded to nearest, e.g. 500123.4567 at
// offset 500123 gives 457. The span check in las_header_of keeps the result within int32.
int32_t grid(double value, double offset) { return int32_t(std::llround((value - offset) / las_scale)); }

bool write_las(const std::vector<Flight> &flights, FILE *f, std::string *reason)
{
    LAS12Header h;
    // Computed again from the same flights, so it matches the check export_flights made before
    // opening the output.
    if (!las_header_of(flights, &h, reason))
        return false;
    if (std::fwrite(&h, sizeof h, 1, f) != 1)
        return false;
    for (const Flight &flight : flights) {
        // las_header_of has already limited Number to 0..65535 for every flight with positions, so
        // the cast keeps its value.
        const uint16_t source = uint16_t(flight.summary.hdr.Number);
        const bool ok = each_position(flight, reason, [&](const TrajPos &p) {
            LAS12fm1 point;
            std::memset(&point, 0, sizeof point);
            point.X = grid(p.X, h.XOffset);
            point.Y = grid(p.Y, h.YOffset);
            point.Z = grid(p.Z, h.ZOffset);
            // Return number sits in bits 0-2 and number of returns in bits 3-5, so 1 | 8 encodes 1
            // of 1.
            point.bitfield = 1 | (1 << 3);  // return 1 of 1
            point.PointSourceID = source;
            point.GPSTime = p.Time;
            return std::fwrite(&point, sizeof point, 1, f) == 1;
        });
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

// Takes the text after the last dot, case-insensitively, e.g. "out/Flight.GeoJSON" gives geojson.
// No dot, or a dot that belongs to a directory name as in "data.v2/out", gives unknown.
ExportFormat export_format_of(const std::string &output)
{
    const size_t dot = output.find_last_of('.');
    if (dot == std::string::npos || output.find('/', dot) != std::string::npos)
        return ExportFormat::unknown;
    std::string ext = output.substr(dot + 1);
    for (char &c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "csv")
        return ExportFormat::csv;
    if (ext == "geojson")
        return ExportFormat::geojson;
    if (ext == "las")
        return ExportFormat::las;
    return ExportFormat::unknown;
}

namespace {

// The input an output name leads to (links followed), if any: an export
// never writes over one of its flights.
const std::string *input_named_by(const std::vector<std::string> &inputs, const std::string &output)
{
    struct stat target;
    // A missing output names no input. Otherwise device and inode are compared, so a link or a
    // different spelling of an input's path is caught. Inputs that cannot be stat'ed are skipped.
    if (stat(output.c_str(), &target) != 0)
        return nullptr;
    for (const std::string &input : inputs) {
        struct stat in;
        if (stat(input.c_str(), &in) == 0 && in.st_dev == target.st_dev && in.st_ino == target.st_ino)
            return &input;
    }
    return nullptr;
}

}  // namespace

bool export_flights(const std::vector<std::string> &inputs, const std::string &output, ExportFormat format,
                    int crs, std::string *failed, std::string *reason)
{
    // Every flight is read and checked before the output is opened, so a bad input leaves no
    // partial file, and failed names that input.
    std::vector<Flight> flights(inputs.size());
    for (size_t k = 0; k < inputs.size(); ++k) {
        flights[k].name = inputs[k];
        if (!read_flight(inputs[k], &flights[k], reason)) {
            *failed = inputs[k];
            return false;
        }
    }
    // The LAS limits (point source IDs, point count, span) are checked before any output is
    // created.
    if (format == ExportFormat::las) {
        LAS12Header h;
        if (!las_header_of(flights, &h, reason))
            return false;
    }
    if (const std::string *input = input_named_by(inputs, output)) {
        *reason = "the output " + output + " is the input " + *input;
        return false;
    }
    OutputFile out;
    OutputStatus status = output_open(output.c_str(), OutputPolicy{}, &out);
    FILE *f = status.fault == OutputFault::none ? output_stdio(&out) : nullptr;
    // f is null either because the open reported a fault or because no stdio stream came back.
    // Only the latter lacks a status, so one is built from errno.
    if (f == nullptr) {
        if (status.fault == OutputFault::none)
            status = OutputStatus{OutputFault::write_failed, errno};
        *reason = output_reason(out, status);
        output_abandon(&out);
        return false;
    }
    // Lines and points are handed over a few bytes at a time: stdio gathers
    // them (the commit flushes what it holds).
    std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
    // Cleared so that, after a writer fails, an empty reason points to a write error read from
    // errno. A non-empty reason was set by each_position.
    reason->clear();
    bool written = false;
    switch (format) {
    case ExportFormat::csv: written = write_csv(flights, f, reason); break;
    case ExportFormat::geojson: written = write_geojson(flights, crs, f, reason); break;
    case ExportFormat::las: written = write_las(flights, f, reason); break;
    // An unknown format writes nothing and leaves written false, so it takes the failure path
    // below.
    case ExportFormat::unknown: break;
    }
    if (!written) {
        if (reason->empty())
            *reason = "cannot write " + output + ": " + std::strerror(errno != 0 ? errno : EIO);
        // On failure the output is abandoned instead of committed.
        output_abandon(&out);
        return false;
    }
    // Only a fully written output is committed, which also flushes what stdio still holds.
    status = output_commit(&out);
    if (status.fault != OutputFault::none) {
        *reason = output_reason(out, status);
        return false;
    }
    return true;
}
