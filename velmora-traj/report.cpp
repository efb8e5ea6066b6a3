// Findings, warnings and figures of a flight, as JSON objects and text.
#include "report.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <cstdio>
#include <cstring>

namespace {

// A derived value (an interval, a speed, a length) to at most decimals
// decimals, trailing zeros dropped.
std::string rounded(double value, int decimals)
{
    // NaN and infinity go to exact, which writes nan, inf or -inf.
    if (!std::isfinite(value))
        return exact(value);
    char text[64];
    // E.g. 0.25 at 6 decimals prints as 0.250000 and is trimmed to 0.25; 12.000000 becomes 12.
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        // Zeros are trimmed only when there is a point, so the zeros of "100" stay.
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    // A small negative value prints as -0.000000, which trims to "-0" and is shown as 0.
    return s == "-0" ? "0" : s;
}

std::string plural(int64_t n, const char *one, const char *many)
{
    // E.g. 1 gives "1 interval" and 0 gives "0 intervals".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

Json finding(const char *code, bool warning, const std::string &message)
{
    // ordered_json keeps insertion order, so code, severity and message lead every finding's
    // object, ahead of the values added after it.
    return Json{{"code", code}, {"severity", warning ? "warning" : "finding"}, {"message", message}};
}

// A JSON number, or null for NaN and infinity (JSON has neither).
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

void add_truncated(const TrajSummary &s, std::vector<Finding> *out)
{
    // Reports a file shorter than its header's PosCnt records need; positions counts only the
    // whole records the file holds.
    if (s.file_size >= s.expected_size)
        return;
    Json j = finding("truncated", false,
                     "truncated: PosCnt " + std::to_string(s.hdr.PosCnt) + " needs " +
                         std::to_string(s.expected_size) + " bytes, the file holds " + std::to_string(s.file_size) +
                         ": " + plural(s.positions, "whole position", "whole positions"));
    j["PosCnt"] = s.hdr.PosCnt;
    j["whole_positions"] = s.positions;
    j["file_size"] = s.file_size;
    j["needed_size"] = s.expected_size;
    // A finding (warning false) counts in finding_count and so in the status and exit code;
    // warnings do not.
    out->push_back({false, j});
}

void add_time_order(const TrajSummary &s, std::vector<Finding> *out)
{
    const TrajFault &f = s.time_order;
    if (f.count == 0)
        return;
    Json j = finding("time-order", false,
                     "time-order: " + plural(f.count, "time", "times") + " not after the one before; the first at position " +
                         std::to_string(f.first) + ", time " + exact(f.time) + " after " + exact(f.value));
    j["count"] = f.count;
    j["first_index"] = f.first;
    // The times go through number() as they may be NaN or infinite, which JSON cannot hold.
    j["time"] = number(f.time);
    j["previous_time"] = number(f.value);
    out->push_back({false, j});
}

void add_non_finite(const TrajSummary &s, std::vector<Finding> *out)
{
    const TrajFault &f = s.non_finite;
    if (f.count == 0)
        return;
    Json j = finding("non-finite", false,
                     "non-finite: " + plural(f.count, "position holds", "positions hold") +
                         " NaN or infinity; the first at position " + std::to_string(f.first) + " (" +
                         s.non_finite_field + ")");
    j["count"] = f.count;
    j["first_index"] = f.first;
    j["field"] = s.non_finite_field;
    out->push_back({false, j});
}

void add_header_times(const TrajSummary &s, std::vector<Finding> *out)
{
    if (s.positions == 0)
        return;
    // The header's times may differ from the first and last record times by one median interval
    // plus traj_time_slack. E.g. a median of 0.005 s allows 0.005 s plus that slack.
    const double allowed = s.median_interval + traj_time_slack;
    const bool truncated = s.file_size < s.expected_size;
    std::vector<std::string> parts;
    // Written as !(difference <= allowed) so that a NaN difference also counts as out of range.
    if (!(std::fabs(s.hdr.BegTime - s.first_time) <= allowed))
        parts.push_back("BegTime " + exact(s.hdr.BegTime) + " is " + rounded(std::fabs(s.hdr.BegTime - s.first_time), 6) +
                        " s from the first time " + exact(s.first_time));
    // The last whole record of a truncated file is not the flight's last.
    if (!truncated && !(std::fabs(s.hdr.EndTime - s.last_time) <= allowed))
        parts.push_back("EndTime " + exact(s.hdr.EndTime) + " is " + rounded(std::fabs(s.hdr.EndTime - s.last_time), 6) +
                        " s from the last time " + exact(s.last_time));
    if (parts.empty())
        return;
    std::string message = "header-times: ";
    for (size_t k = 0; k < parts.size(); ++k)
        message += (k == 0 ? "" : "; ") + parts[k];
    Json j = finding("header-times", false, message + " (allowed: " + rounded(allowed, 6) + " s)");
    j["BegTime"] = number(s.hdr.BegTime);
    j["first_time"] = number(s.first_time);
    j["EndTime"] = number(s.hdr.EndTime);
    j["last_time"] = number(s.last_time);
    j["allowed"] = allowed;
    out->push_back({false, j});
}

void add_gaps(const TrajSummary &s, std::vector<Finding> *out)
{
    const TrajFault &f = s.gaps;
    if (f.count == 0)
        return;
    // A gap, like a spike or an odd PosSize, is a warning: it is reported but leaves the status
    // ok.
    Json j = finding("time-gap", true,
                     "time-gap: " + plural(f.count, "interval", "intervals") + " longer than " + rounded(s.max_gap, 6) +
                         " s; the first after position " + std::to_string(f.first) + ", time " + exact(f.time) +
                         " (the longest " + rounded(f.value, 6) + " s)");
    j["count"] = f.count;
    j["first_index"] = f.first;
    j["time"] = f.time;
    j["longest"] = f.value;
    j["max_gap"] = s.max_gap;
    out->push_back({true, j});
}

void add_spikes(const TrajSummary &s, std::vector<Finding> *out)
{
    const TrajFault &f = s.spikes;
    if (f.count == 0)
        return;
    Json j = finding("spike", true,
                     "spike: " + plural(f.count, "position", "positions") + " faster than " + rounded(s.spike_speed, 1) +
                         " m/s to both neighbours; the first at position " + std::to_string(f.first) + ", time " +
                         exact(f.time) + " (up to " + rounded(f.value, 1) + " m/s)");
    j["count"] = f.count;
    j["first_index"] = f.first;
    j["time"] = f.time;
    j["speed"] = f.value;
    j["threshold"] = s.spike_speed;
    out->push_back({true, j});
}

void add_pos_size(const TrajSummary &s, std::vector<Finding> *out)
{
    // Any PosSize other than sizeof(TrajPos) warns; the message reports the records as read at 64
    // bytes.
    if (s.hdr.PosSize == int32_t(sizeof(TrajPos)))
        return;
    Json j = finding("pos-size", true,
                     "pos-size: PosSize " + std::to_string(s.hdr.PosSize) + ", records read as 64 bytes");
    j["PosSize"] = s.hdr.PosSize;
    out->push_back({true, j});
}

// A fixed-size text field up to its first NUL, shown as file names are.
std::string text_field(const char *bytes, size_t size)
{
    // strnlen stops at size, so a field filled to its end without a NUL is read to its end and no
    // further.
    return shown_name(std::string(bytes, strnlen(bytes, size)));
}

Json header_json(const TrajHdr &h)
{
    Json j;
    j["Recog"] = text_field(h.Recog, sizeof h.Recog);
    j["Version"] = h.Version;
    j["HdrSize"] = h.HdrSize;
    j["PosCnt"] = h.PosCnt;
    j["PosSize"] = h.PosSize;
    j["Desc"] = text_field(h.Desc, sizeof h.Desc);
    // Read through unsigned char so that a byte above 127 shows as 128 to 255, not as a negative
    // number.
    j["Quality"] = int(static_cast<unsigned char>(h.Quality));
    j["BegTime"] = number(h.BegTime);
    j["EndTime"] = number(h.EndTime);
    j["OrigNbr"] = h.OrigNbr;
    j["Number"] = h.Number;
    j["VrtVideo"] = text_field(h.VrtVideo, sizeof h.VrtVideo);
    j["VrtBeg"] = number(h.VrtBeg);
    j["VrtEnd"] = number(h.VrtEnd);
    j["FwdVideo"] = text_field(h.FwdVideo, sizeof h.FwdVideo);
    return j;
}

Json range_json(const TrajRange &r)
{
    // A range with no values is null, so no min or max is shown from no data.
    if (r.count == 0)
        return nullptr;
    return Json{{"min", r.min}, {"max", r.max}};
}

Json counts_json(const TrajCounts &c)
{
    Json j = Json::object();
    // Keys are the values as decimal text, since JSON keys are strings; "other" appears only when
    // some values were counted there.
    for (const auto &[value, count] : c.values)
        j[std::to_string(value)] = count;
    if (c.other > 0)
        j["other"] = c.other;
    return j;
}

std::string counts_text(const Json &counts)
{
    std::string text;
    for (const auto &[value, count] : counts.items())
        text += (text.empty() ? "" : ", ") + value + ": " + std::to_string(count.get<int64_t>());
    return text.empty() ? "none" : text;
}

std::string text_of(const Json &v)
{
    if (v.is_null())
        return "-";
    // Floats go through exact so the text shows the whole double; integers and others print as
    // dump gives them.
    if (v.is_number_float())
        return exact(v.get<double>());
    if (v.is_string())
        return v.get<std::string>();
    return v.dump();
}

std::string range_text(const Json &r) { return r.is_null() ? "-" : text_of(r["min"]) + " to " + text_of(r["max"]); }

}  // namespace

std::string exact(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // Plain decimals where they are short (coordinates, times), the
    // shortest exponent form where they would not be (1e-300).
    char text[400];
    // Fixed notation is kept when it converts and takes at most 24 characters, e.g. 123456.789.
    // Otherwise the shortest round-trip form is used: the fixed form of 1e-300 runs past 300
    // characters.
    const auto fixed = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    if (fixed.ec == std::errc() && fixed.ptr - text <= 24)
        return std::string(text, fixed.ptr);
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string shown_name(const std::string &name)
{
    std::string shown;
    for (const unsigned char c : name) {
        // The backslash is doubled so that a name holding the text \x41 differs from one holding
        // the escaped byte.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += char(c);
        } else if (c == '\\') {
            shown += "\\\\";
        } else {
            char hex[8];
            // E.g. a newline byte shows as \x0A and byte 0xE9 as \xE9.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            shown += hex;
        }
    }
    return shown;
}

// Fixes the order of the report: truncated, time-order, non-finite and header-times findings, then
// the gap, spike and pos-size warnings.
std::vector<Finding> findings_of(const TrajSummary &s)
{
    std::vector<Finding> found;
    add_truncated(s, &found);
    add_time_order(s, &found);
    add_non_finite(s, &found);
    add_header_times(s, &found);
    add_gaps(s, &found);
    add_spikes(s, &found);
    add_pos_size(s, &found);
    return found;
}

int finding_count(const std::vector<Finding> &found)
{
    int n = 0;
    for (const Finding &f : found)
        n += f.warning ? 0 : 1;
    return n;
}

Json json_refused(const std::string &name, const std::string &reason)
{
    return Json{{"file", shown_name(name)}, {"refused", reason}};
}

Json json_check(const std::string &name, const TrajSummary &s, const std::vector<Finding> &found)
{
    Json j;
    j["file"] = shown_name(name);
    j["positions"] = s.positions;
    // "ok" also when only warnings were found; a single finding makes it "findings".
    j["status"] = finding_count(found) == 0 ? "ok" : "findings";
    j["findings"] = Json::array();
    j["warnings"] = Json::array();
    for (const Finding &f : found)
        j[f.warning ? "warnings" : "findings"].push_back(f.object);
    return j;
}

void print_check(const std::string &name, const std::vector<Finding> &found)
{
    const std::string shown = shown_name(name);
    for (const Finding &f : found)
        std::printf("%s: %s%s\n", shown.c_str(), f.warning ? "warning: " : "",
                    f.object["message"].get<std::string>().c_str());
    const int n = finding_count(found);
    if (n == 0)
        std::printf("%s: ok\n", shown.c_str());
    else
        std::printf("%s: %d finding%s\n", shown.c_str(), n, n == 1 ? "" : "s");
}

Json json_info(const std::string &name, const TrajSummary &s)
{
    Json j;
    j["file"] = shown_name(name);
    j["header"] = header_json(s.hdr);
    j["positions"] = s.positions;
    const bool any = s.positions > 0;
    // Null without positions; a duration that is not finite becomes null through number().
    j["time"] = any ? Json{{"first", number(s.first_time)}, {"last", number(s.last_time)},
                           {"duration", number(s.last_time - s.first_time)}}
                    : Json(nullptr);
    // Extent rests on x.count; the min and max arrays hold x, y and z in that order.
    j["extent"] = s.x.count > 0 ? Json{{"min", {s.x.min, s.y.min, s.z.min}}, {"max", {s.x.max, s.y.max, s.z.max}}}
                                : Json(nullptr);
    // A median interval of 0 or less is shown as null.
    j["median_interval"] = s.median_interval > 0.0 ? Json(s.median_interval) : Json(nullptr);
    j["path_length"] = s.path_length;
    j["ground_speed"] = s.ground_speed.count > 0 ? Json{{"min", s.ground_speed.min},
                                                        {"median", s.median_ground_speed},
                                                        {"max", s.ground_speed.max}}
                                                 : Json(nullptr);
    j["heading"] = range_json(s.head);
    j["roll"] = range_json(s.roll);
    j["pitch"] = range_json(s.pitch);
    j["quality"] = counts_json(s.quality);
    j["marks"] = counts_json(s.marks);
    j["gaps"] = Json{{"max_gap", s.max_gap}, {"count", s.gaps.count}, {"longest_interval", s.longest_interval}};
    return j;
}

void print_info(const Json &j)
{
    auto line = [](const char *label, const std::string &value) { std::printf("  %-16s %s\n", label, value.c_str()); };
    // Reads only the object json_info builds, so the text and the JSON show the same values.
    std::printf("%s:\n", j["file"].get<std::string>().c_str());
    // Header fields print in the order header_json set them, since ordered_json keeps that order.
    for (const auto &[field, value] : j["header"].items())
        line(field.c_str(), text_of(value));
    line("positions", std::to_string(j["positions"].get<int64_t>()));
    const Json &t = j["time"];
    line("time", t.is_null() ? "-"
                             : text_of(t["first"]) + " to " + text_of(t["last"]) + " (" +
                                   (t["duration"].is_null() ? "-" : rounded(t["duration"].get<double>(), 6)) + " s)");
    const Json &e = j["extent"];
    line("extent min", e.is_null() ? "-" : text_of(e["min"][0]) + " " + text_of(e["min"][1]) + " " + text_of(e["min"][2]));
    line("extent max", e.is_null() ? "-" : text_of(e["max"][0]) + " " + text_of(e["max"][1]) + " " + text_of(e["max"][2]));
    line("median interval",
         j["median_interval"].is_null() ? "-" : rounded(j["median_interval"].get<double>(), 6) + " s");
    line("path length", rounded(j["path_length"].get<double>(), 3) + " m");
    const Json &g = j["ground_speed"];
    line("ground speed", g.is_null() ? "-"
                                     : rounded(g["min"].get<double>(), 2) + " / " + rounded(g["median"].get<double>(), 2) +
                                           " / " + rounded(g["max"].get<double>(), 2) + " m/s (min / median / max)");
    line("heading", range_text(j["heading"]));
    line("roll", range_text(j["roll"]));
    line("pitch", range_text(j["pitch"]));
    line("quality", counts_text(j["quality"]));
    line("marks", counts_text(j["marks"]));
    const Json &gaps = j["gaps"];
    line("gaps", std::to_string(gaps["count"].get<int64_t>()) + " longer than " +
                     rounded(gaps["max_gap"].get<double>(), 6) + " s (longest interval " +
                     rounded(gaps["longest_interval"].get<double>(), 6) + " s)");
}
