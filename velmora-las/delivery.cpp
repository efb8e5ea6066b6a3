// The delivery report made from check entries alone.
#include "delivery.h"

#include "render.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <map>
#include <set>
#include <string>

// Fills the per-file fields the delivery report reads back: the CRS, the [min, max] GPS time or
// null, and the footprint as polygons of rings of [x, y] pairs. That nesting is the one a GeoJSON
// MultiPolygon uses, so delivery_geojson can pass it on unchanged.
void add_delivery_json(Json &j, const LasRead &r, const LasFootprint &footprint)
{
    j["crs"] = json_crs(r);
    j["gps_time"] = r.found.has_gps_time ? Json::array({r.found.min_gps_time, r.found.max_gps_time}) : Json(nullptr);
    // No points, or a footprint grid without columns, leaves footprint null; polygons_of then
    // finds no outline for the file.
    if (r.found.count == 0 || footprint.cols == 0) {
        j["footprint"] = nullptr;
        return;
    }
    const double area = las_footprint_area(footprint);
    Json polygons = Json::array();
    for (const LasPolygon &polygon : las_footprint_polygons(footprint)) {
        Json rings = Json::array();
        for (const LasRing &ring : polygon) {
            Json points = Json::array();
            for (const auto &p : ring)
                points.push_back(Json::array({p[0], p[1]}));
            rings.push_back(points);
        }
        polygons.push_back(rings);
    }
    Json f;
    f["cell_size"] = Json::array({las_footprint_cell_width(footprint), las_footprint_cell_height(footprint)});
    f["cells"] = las_footprint_occupied(footprint);
    f["area"] = area;
    // A zero area gives null instead of a division by zero.
    f["density"] = area > 0 ? Json(double(r.found.count) / area) : Json(nullptr);
    f["polygons"] = polygons;
    j["footprint"] = f;
}

// Parses without throwing (a failed parse yields a discarded value) and checks every entry before
// appending any, so a refused text leaves entries as they were. Entries from several texts
// accumulate, and an empty array adds nothing.
bool read_check_entries(const std::string &text, std::vector<Json> *entries, std::string *reason)
{
    const Json all = Json::parse(text, nullptr, false);
    if (all.is_discarded()) {
        *reason = "not JSON";
        return false;
    }
    if (!all.is_array()) {
        *reason = "not a JSON array of check entries";
        return false;
    }
    for (const Json &e : all) {
        if (!e.is_object() || !e.contains("file") || !e["file"].is_string()) {
            *reason = "an entry is not a check entry (an object with its \"file\")";
            return false;
        }
    }
    entries->insert(entries->end(), all.begin(), all.end());
    return true;
}

namespace {

// Ranks error 2, warning 1 and anything else (notes, a missing severity) 0; comparisons with
// int(fail_on) need Severity numbered in that same order.
int severity_rank(const std::string &s)
{
    return s == "error" ? 2 : s == "warning" ? 1 : 0;
}

// Every finding of an entry: its errors, then its warnings and notes.
std::vector<Json> findings_in(const Json &entry)
{
    std::vector<Json> list;
    // A missing key, or one that is not an array, adds nothing.
    for (const char *key : {"findings", "warnings"})
        if (entry.contains(key) && entry[key].is_array())
            list.insert(list.end(), entry[key].begin(), entry[key].end());
    return list;
}

const std::string &text_of(const Json &j)
{
    // Throws unless j is a string; callers use it on fields such as "file", which
    // read_check_entries requires to be a string.
    return j.get_ref<const std::string &>();
}

// A coordinate system as one name: its EPSG codes, else its name, else how
// it is given; "none" for a file without one.
std::string crs_identity(const Json &crs)
{
    // A horizontal 2193 with a vertical 5703 gives "EPSG:2193+5703". A vertical code without a
    // horizontal one is ignored, and an object with no codes, no name and no source gives "unnamed
    // (unknown)".
    if (!crs.is_object())
        return "none";
    if (crs.value("horizontal_epsg", Json(nullptr)).is_number()) {
        std::string id = "EPSG:" + crs["horizontal_epsg"].dump();
        if (crs.value("vertical_epsg", Json(nullptr)).is_number())
            id += "+" + crs["vertical_epsg"].dump();
        return id;
    }
    if (crs.value("name", Json(nullptr)).is_string())
        return text_of(crs["name"]);
    return "unnamed (" + crs.value("source", std::string("unknown")) + ")";
}

// Adds an item to a list in words, after a separator unless it is the first.
void append_listed(std::string *list, const char *separator, const std::string &item)
{
    if (!list->empty())
        *list += separator;
    *list += item;
}

std::string files_text(uint64_t n)
{
    // 1 gives "1 file"; 0 and 2 give "0 files" and "2 files".
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

bool scanned(const Json &entry)
{
    // Any "refused" key, whatever its value, marks the entry as refused.
    return !entry.contains("refused");
}

}  // namespace

std::string entry_verdict(const Json &entry)
{
    if (!scanned(entry))
        return "refused";
    // Since the start is below every rank, an entry with no findings, or only notes, comes out
    // "ok".
    int worst = -1;
    for (const Json &f : findings_in(entry))
        worst = std::max(worst, severity_rank(f.value("severity", "")));
    return worst == 2 ? "error" : worst == 1 ? "warning" : "ok";
}

bool entry_fails(const Json &entry, Severity fail_on)
{
    // A refused entry fails whatever fail_on is; otherwise one finding at or above fail_on is
    // enough.
    if (!scanned(entry))
        return true;
    for (const Json &f : findings_in(entry))
        if (severity_rank(f.value("severity", "")) >= int(fail_on))
            return true;
    return false;
}

Json delivery_summary(const std::vector<Json> &entries, Severity fail_on)
{
    // ok and with_findings split the scanned files by fail_on, so a file whose findings all rank
    // below it counts as ok. Refused files add to refused only, and to no other tally.
    uint64_t ok = 0, with_findings = 0, refused = 0, points = 0;
    std::map<std::string, uint64_t> codes, versions, formats;
    // A vector keeps the coordinate systems in the order the entries first name them, which a map
    // would lose.
    std::vector<std::pair<std::string, Json>> crs;  // identity, its files, in order met
    Json min = nullptr, max = nullptr, gps = nullptr;
    for (const Json &e : entries) {
        if (!scanned(e)) {
            ++refused;
            continue;
        }
        entry_fails(e, fail_on) ? ++with_findings : ++ok;
        const Json &found = e.value("found", Json::object());
        points += found.value("point_count", uint64_t(0));
        // Counting each code once per file makes codes map a code to how many files have it, not
        // how many findings.
        std::set<std::string> seen;
        for (const Json &f : findings_in(e))
            if (seen.insert(f.value("code", "")).second)
                ++codes[f.value("code", "")];
        ++versions[e.value("version", "")];
        // Point formats are keyed as text, so the map sorts "10" before "6"; a missing format
        // counts as 0.
        ++formats[std::to_string(e.value("point_format", 0))];
        const std::string id = crs_identity(e.value("crs", Json(nullptr)));
        auto at = std::find_if(crs.begin(), crs.end(), [&](const auto &c) { return c.first == id; });
        if (at == crs.end())
            at = crs.insert(crs.end(), {id, Json::array()});
        at->second.push_back(e["file"]);
        // The first entry with a min array seeds both corners; later ones widen them axis by axis
        // over x, y and z.
        if (found.contains("min") && found["min"].is_array()) {
            if (min.is_null()) {
                min = found["min"];
                max = found["max"];
            } else {
                for (size_t k = 0; k < 3; ++k) {
                    min[k] = std::min(min[k].get<double>(), found["min"][k].get<double>());
                    max[k] = std::max(max[k].get<double>(), found["max"][k].get<double>());
                }
            }
        }
        const Json &t = e.value("gps_time", Json(nullptr));
        if (t.is_array()) {
            // Seeding with the first range makes it compare with itself, which leaves it
            // unchanged.
            if (gps.is_null())
                gps = t;
            gps[0] = std::min(gps[0].get<double>(), t[0].get<double>());
            gps[1] = std::max(gps[1].get<double>(), t[1].get<double>());
        }
    }
    Json s;
    // files counts refused entries too, so it equals ok + with_findings + refused.
    s["files"] = entries.size();
    s["ok"] = ok;
    s["with_findings"] = with_findings;
    s["refused"] = refused;
    s["points"] = points;
    s["codes"] = Json::object();
    for (const auto &[code, n] : codes)
        s["codes"][code] = n;
    Json crs_list = Json::array();
    for (const auto &[id, files] : crs)
        crs_list.push_back(Json{{"crs", id}, {"files", files}});
    s["crs"] = crs_list;
    s["extent"] = min.is_null() ? Json(nullptr) : Json{{"min", min}, {"max", max}};
    s["gps_time"] = gps;
    s["versions"] = Json::object();
    for (const auto &[v, n] : versions)
        s["versions"][v] = n;
    s["point_formats"] = Json::object();
    for (const auto &[f, n] : formats)
        s["point_formats"][f] = n;
    Json findings = Json::array();
    size_t named = 0;
    for (const auto &c : crs)
        named += c.first != "none";
    // Files without a coordinate system neither count nor trigger the warning. Two files in
    // EPSG:2193 and one in EPSG:28355 give "2 coordinate systems in one delivery: EPSG:2193 (2
    // files), EPSG:28355 (1 file)".
    if (named > 1) {
        std::string list;
        for (const auto &[id, files] : crs) {
            if (id == "none")
                continue;
            append_listed(&list, ", ", id + " (" + files_text(files.size()) + ")");
        }
        findings.push_back(Json{{"code", "crs-mixed"},
                                {"severity", "warning"},
                                {"message", std::to_string(named) + " coordinate systems in one delivery: " + list},
                                {"coordinate_systems", named}});
    }
    s["findings"] = findings;
    return s;
}

bool summary_fails(const Json &summary, Severity fail_on)
{
    // Only the delivery's own findings, such as crs-mixed, count here; per-file findings are
    // judged by entry_fails.
    for (const Json &f : summary["findings"])
        if (severity_rank(f.value("severity", "")) >= int(fail_on))
            return true;
    return false;
}

namespace {

// Fifteen significant digits, all a double vouches for: files of different
// scales share the delivery's extent, so no one scale sets the decimals,
// and the shortest text would show the binary noise (851217.5650000001).
std::string number_text(const Json &v)
{
    // Integers, null and strings keep their JSON text; a float such as 851217.565 prints as
    // "851217.565".
    if (!v.is_number_float())
        return v.dump();
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", v.get<double>());
    return text;
}

std::string counted_list(const Json &counts)
{
    std::string text;
    // {"1.2": 3} gives "1.2 (3 files)", and an empty object gives "none".
    for (const auto &[key, n] : counts.items())
        append_listed(&text, ", ", key + " (" + files_text(n.get<uint64_t>()) + ")");
    return text.empty() ? "none" : text;
}

std::string triple_text(const Json &v)
{
    // Expects three components, as the extent's x, y and z corners have.
    return number_text(v[0]) + " " + number_text(v[1]) + " " + number_text(v[2]);
}

}  // namespace

std::string delivery_text(const std::vector<Json> &entries, const Json &s)
{
    std::string out;
    // Refused files get no line of their own, only their count in the totals; delivery_html passes
    // no entries so that it gets the totals alone.
    for (const Json &e : entries) {
        if (!scanned(e))
            continue;
        const std::vector<Json> list = findings_in(e);
        out += text_of(e["file"]) + ": " + entry_verdict(e);
        std::string codes;
        for (const Json &f : list)
            append_listed(&codes, ", ", f.value("code", ""));
        // Codes a and b give "f.las: warning (a, b)"; a file without findings ends after its
        // verdict.
        out += codes.empty() ? "\n" : " (" + codes + ")\n";
    }
    out += "files: " + s["files"].dump() + ": " + s["ok"].dump() + " ok, " + s["with_findings"].dump() +
           " with findings, " + s["refused"].dump() + " refused\n";
    out += "points: " + s["points"].dump() + "\n";
    out += "codes: " + counted_list(s["codes"]) + "\n";
    std::string crs;
    for (const Json &c : s["crs"])
        append_listed(&crs, ", ", text_of(c["crs"]) + " (" + files_text(c["files"].size()) + ")");
    out += "coordinate systems: " + (crs.empty() ? std::string("none") : crs) + "\n";
    // The extent and GPS time lines appear only when some scanned file had them.
    if (!s["extent"].is_null())
        out += "extent: " + triple_text(s["extent"]["min"]) + " to " + triple_text(s["extent"]["max"]) + "\n";
    if (!s["gps_time"].is_null())
        out += "GPS time: " + number_text(s["gps_time"][0]) + " to " + number_text(s["gps_time"][1]) + "\n";
    out += "versions: " + counted_list(s["versions"]) + "\n";
    out += "point formats: " + counted_list(s["point_formats"]) + "\n";
    for (const Json &f : s["findings"])
        out += text_of(f["severity"]) + ": " + text_of(f["message"]) + "\n";
    return out;
}

std::string delivery_json(const std::vector<Json> &entries, const Json &summary)
{
    Json j;
    j["summary"] = summary;
    // The summary comes first, then every entry as read, refused ones included.
    j["files"] = entries;
    return json_document(j) + "\n";
}

namespace {

// The figures a map shows of a file beside its outline.
Json feature_properties(const Json &e)
{
    // A refused entry gets only file, verdict and its refusal; the others carry null where the
    // entry lacks a figure.
    Json p;
    p["file"] = e["file"];
    p["verdict"] = entry_verdict(e);
    if (!scanned(e)) {
        p["refused"] = e["refused"];
        return p;
    }
    Json codes = Json::array();
    for (const Json &f : findings_in(e))
        codes.push_back(f.value("code", ""));
    p["codes"] = codes;
    p["points"] = e.value("found", Json::object()).value("point_count", Json(nullptr));
    p["version"] = e.value("version", Json(nullptr));
    p["point_format"] = e.value("point_format", Json(nullptr));
    p["crs"] = crs_identity(e.value("crs", Json(nullptr)));
    const Json &fp = e.value("footprint", Json(nullptr));
    p["area"] = fp.is_object() ? fp["area"] : Json(nullptr);
    p["density"] = fp.is_object() ? fp["density"] : Json(nullptr);
    p["gps_time"] = e.value("gps_time", Json(nullptr));
    return p;
}

// Points into e, so it is valid only as long as e is; null when the footprint is absent, null or
// without polygons.
const Json *polygons_of(const Json &e)
{
    const auto it = e.find("footprint");
    if (it == e.end() || !it->is_object() || !it->contains("polygons"))
        return nullptr;
    return &(*it)["polygons"];
}

}  // namespace

std::string delivery_geojson(const std::vector<Json> &entries)
{
    // Every entry becomes a feature, those without an outline with a null geometry, so the
    // collection lists all files.
    Json features = Json::array();
    for (const Json &e : entries) {
        Json f;
        f["type"] = "Feature";
        f["properties"] = feature_properties(e);
        const Json *polygons = polygons_of(e);
        f["geometry"] = polygons ? Json{{"type", "MultiPolygon"}, {"coordinates", *polygons}} : Json(nullptr);
        features.push_back(f);
    }
    Json j;
    j["type"] = "FeatureCollection";
    j["note"] = "coordinates in each file's own coordinate system (its crs property), not WGS 84";
    j["features"] = features;
    return json_document(j) + "\n";
}

namespace {

std::string escaped(const std::string &text)
{
    // Escapes both kinds of quote, so the result fits inside attribute values as well as element
    // text.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

const char *verdict_colour(const std::string &verdict)
{
    if (verdict == "ok")
        return "#2e7d32";
    if (verdict == "warning")
        return "#f0a500";
    if (verdict == "error")
        return "#c62828";
    // Refused, and any other verdict, is grey.
    return "#9e9e9e";
}

struct MapFrame {
    // The bounds start at infinity so that any first point replaces them. They stay infinite when
    // no entry has an outline, which delivery_html tests with isfinite.
    double min_x = HUGE_VAL, min_y = HUGE_VAL, max_x = -HUGE_VAL, max_y = -HUGE_VAL;
    double scale = 1;
};

constexpr double map_width = 800;

MapFrame frame_of(const std::vector<Json> &entries)
{
    MapFrame m;
    for (const Json &e : entries)
        if (const Json *polygons = polygons_of(e))
            for (const Json &polygon : *polygons)
                for (const Json &ring : polygon)
                    for (const Json &p : ring) {
                        m.min_x = std::min(m.min_x, p[0].get<double>());
                        m.max_x = std::max(m.max_x, p[0].get<double>());
                        m.min_y = std::min(m.min_y, p[1].get<double>());
                        m.max_y = std::max(m.max_y, p[1].get<double>());
                    }
    // The larger span is fitted to map_width: spans of 2000 by 1000 give scale 0.4 and an 800 by
    // 400 map; a zero span keeps scale 1.
    const double span = std::max(m.max_x - m.min_x, m.max_y - m.min_y);
    m.scale = span > 0 ? map_width / span : 1;
    return m;
}

std::string fixed(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// One footprint as an SVG path, north up.
std::string path_of(const Json &polygons, const MapFrame &m)
{
    std::string d;
    for (const Json &polygon : polygons)
        for (const Json &ring : polygon) {
            // Stopping one short leaves out each ring's last point, which in a closed ring repeats
            // the first; Z closes the ring instead.
            for (size_t k = 0; k + 1 < ring.size(); ++k) {
                d += k == 0 ? 'M' : 'L';
                d += fixed((ring[k][0].get<double>() - m.min_x) * m.scale);
                d += ' ';
                // SVG y grows downward, so y is measured down from max_y to keep north up.
                d += fixed((m.max_y - ring[k][1].get<double>()) * m.scale);
            }
            d += "Z";
        }
    return d;
}

// The verdict classes match the words row_of puts in each verdict cell's class.
const char page_style[] =
    "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}"
    "th,td{border:1px solid #ccc;padding:2px 6px;text-align:left}th{cursor:pointer;background:#eee}"
    "svg{border:1px solid #ccc;max-width:100%;height:auto}path{fill-opacity:.5;stroke-width:1}"
    ".ok{color:#2e7d32}.warning{color:#a06c00}.error{color:#c62828}.refused{color:#757575}";

// Sorting by a column's data (numbers as numbers), filtering by text and verdict.
const char page_script[] =
    "var t=document.getElementById('files'),b=t.tBodies[0],q=document.getElementById('q'),"
    "v=document.getElementById('verdict');"
    "function f(){var s=q.value.toLowerCase(),w=v.value;for(var r of b.rows){"
    "r.hidden=!(r.textContent.toLowerCase().includes(s)&&(!w||r.dataset.verdict==w));}}"
    "q.oninput=f;v.onchange=f;"
    "t.tHead.rows[0].querySelectorAll('th').forEach(function(h){h.onclick=function(){"
    "var k=h.dataset.key,up=h.dataset.up!='1';h.dataset.up=up?'1':'0';"
    "var rows=Array.from(b.rows);rows.sort(function(x,y){var a=x.dataset[k],c=y.dataset[k],"
    "m=parseFloat(a),n=parseFloat(c);var o=(!isNaN(m)&&!isNaN(n))?m-n:a.localeCompare(c);return up?o:-o;});"
    "rows.forEach(function(r){b.appendChild(r);});};});";

std::string row_of(const Json &e)
{
    const Json p = feature_properties(e);
    const std::string verdict = text_of(p["verdict"]);
    std::string codes;
    for (const Json &f : findings_in(e))
        append_listed(&codes, " ", f.value("code", ""));
    std::string findings;
    for (const Json &f : findings_in(e))
        findings += "<div>" + escaped(f.value("severity", "") + ": " + f.value("message", "")) + "</div>";
    // A refused entry shows its refusal in place of findings.
    if (!scanned(e))
        findings = "<div>" + escaped(text_of(e["refused"])) + "</div>";
    const auto figure = [&p](const char *key) { return p.contains(key) && !p[key].is_null() ? number_text(p[key]) : ""; };
    const std::string file = escaped(text_of(e["file"]));
    // The data-* names match the header cells' data-key values, which the script sorts on. An
    // empty figure makes parseFloat give NaN, so such pairs compare as text. Verdicts are fixed
    // words and go in unescaped.
    return "<tr data-file=\"" + file + "\" data-verdict=\"" + verdict + "\" data-points=\"" + figure("points") +
           "\" data-area=\"" + figure("area") + "\" data-density=\"" + figure("density") + "\" data-codes=\"" +
           escaped(codes) + "\"><td>" + file + "</td><td class=\"" + verdict + "\">" + verdict + "</td><td>" +
           figure("points") + "</td><td>" + figure("area") + "</td><td>" + figure("density") + "</td><td>" +
           findings + "</td></tr>\n";
}

}  // namespace

std::string delivery_html(const std::vector<Json> &entries, const Json &summary)
{
    const MapFrame m = frame_of(entries);
    // Without any outline, the map is an empty 800 by 400 frame.
    const double w = std::isfinite(m.min_x) ? (m.max_x - m.min_x) * m.scale : map_width;
    const double h = std::isfinite(m.min_y) ? (m.max_y - m.min_y) * m.scale : map_width / 2;
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Delivery report</title>\n<style>" +
                       std::string(page_style) + "</style>\n</head>\n<body>\n<h1>Delivery report</h1>\n<pre>" +
                       escaped(delivery_text({}, summary)) + "</pre>\n";
    // The viewBox adds a 10-unit margin on every side of the scaled outlines.
    page += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-10 -10 " + fixed(w + 20) + " " + fixed(h + 20) +
            "\" width=\"" + fixed(w + 20) + "\" height=\"" + fixed(h + 20) + "\">\n";
    for (const Json &e : entries) {
        const Json *polygons = polygons_of(e);
        if (polygons == nullptr)
            continue;
        const char *colour = verdict_colour(entry_verdict(e));
        // The evenodd rule leaves a footprint's holes unfilled.
        page += "<path fill-rule=\"evenodd\" fill=\"" + std::string(colour) + "\" stroke=\"" + colour +
                "\" data-file=\"" + escaped(text_of(e["file"])) + "\" d=\"" + path_of(*polygons, m) + "\"><title>" +
                escaped(text_of(e["file"]) + ": " + entry_verdict(e)) + "</title></path>\n";
    }
    page += "</svg>\n<p><input id=\"q\" placeholder=\"filter\"> <select id=\"verdict\"><option value=\"\">all</option>"
            "<option>ok</option><option>warning</option><option>error</option><option>refused</option></select></p>\n"
            "<table id=\"files\">\n<thead><tr><th data-key=\"file\">file</th><th data-key=\"verdict\">verdict</th>"
            "<th data-key=\"points\">points</th><th data-key=\"area\">area</th><th data-key=\"density\">density</th>"
            "<th data-key=\"codes\">findings</th></tr></thead>\n<tbody>\n";
    // Refused files get rows too, though they have no outline on the map.
    for (const Json &e : entries)
        page += row_of(e);
    page += "</tbody>\n</table>\n<script>" + std::string(page_script) + "</script>\n</body>\n</html>\n";
    return page;
}
