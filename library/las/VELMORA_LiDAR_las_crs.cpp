// The coordinate system from GeoTIFF keys or WKT.
#include "VELMORA_LiDAR_las_crs.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

// GeoTIFF keys that name the coordinate system.
constexpr uint16_t GTModelTypeGeoKey = 1024;
constexpr uint16_t GTCitationGeoKey = 1026;
constexpr uint16_t GeographicTypeGeoKey = 2048;
constexpr uint16_t GeogCitationGeoKey = 2049;
constexpr uint16_t GeogAngularUnitsGeoKey = 2054;
constexpr uint16_t ProjectedCSTypeGeoKey = 3072;
constexpr uint16_t PCSCitationGeoKey = 3073;
constexpr uint16_t ProjLinearUnitsGeoKey = 3076;
constexpr uint16_t VerticalCSTypeGeoKey = 4096;
constexpr uint16_t GeoAsciiParamsTag = 34737;
constexpr uint16_t user_defined = 32767;

// Turns an EPSG unit code into its usual name; a code outside the four known ones keeps its
// number, as in "EPSG unit 9030".
std::string unit_name(uint32_t code)
{
    switch (code) {
    case 9001: return "metre";
    case 9002: return "foot";
    case 9003: return "US survey foot";
    case 9102: return "degree";
    default: return "EPSG unit " + std::to_string(code);
    }
}

// One entry of the GeoKey directory: the key id, where its value lives (0 for the short itself, or
// a tag such as the ASCII parameters), how many values, and the value or an offset into that tag.
struct GeoKey {
    uint16_t id, location, count, value;
};

// The directory is little-endian shorts: four header shorts, the fourth being the key count, then
// four shorts per key.
std::vector<GeoKey> keys_of(const std::string &bytes)
{
    std::vector<GeoKey> keys;
    const auto at = [&](size_t k) {
        // Reads short k as two bytes, low byte first.
        return uint16_t(uint8_t(bytes[2 * k]) | uint8_t(bytes[2 * k + 1]) << 8);
    };
    // An odd trailing byte is dropped by the halving; fewer than four shorts means no header and
    // no keys.
    const size_t values = bytes.size() / 2;
    if (values < 4)
        return keys;
    const size_t count = at(3);
    // Stops at the declared count or at the last whole entry, whichever comes first: with count 2
    // and 22 bytes (11 shorts), key 0 needs short 7 and is read, but key 1 needs short 11 and is
    // not.
    for (size_t k = 0; k < count && 4 + 4 * k + 3 < values; ++k)
        keys.push_back(GeoKey{at(4 + 4 * k), at(5 + 4 * k), at(6 + 4 * k), at(7 + 4 * k)});
    return keys;
}

// A key's short value; 0 when absent, user-defined or kept elsewhere.
uint32_t short_value(const std::vector<GeoKey> &keys, uint16_t id)
{
    for (const GeoKey &k : keys)
        if (k.id == id && k.location == 0 && k.value != user_defined)
            return k.value;
    return 0;
}

bool has_key(const std::vector<GeoKey> &keys, uint16_t id)
{
    for (const GeoKey &k : keys)
        if (k.id == id)
            return true;
    return false;
}

// The model type key when it says; else which system key is there.
LasCrsKind geokeys_kind(const std::vector<GeoKey> &keys)
{
    // short_value gives 0 for an absent or user-defined model type, which falls to the key checks
    // below.
    switch (short_value(keys, GTModelTypeGeoKey)) {
    case 1: return LasCrsKind::projected;
    case 2: return LasCrsKind::geographic;
    case 3: return LasCrsKind::unknown;  // geocentric
    default: break;
    }
    // has_key rather than short_value, so a user-defined projected system (32767) still counts as
    // projected.
    if (has_key(keys, ProjectedCSTypeGeoKey))
        return LasCrsKind::projected;
    if (has_key(keys, GeographicTypeGeoKey))
        return LasCrsKind::geographic;
    return LasCrsKind::unknown;
}

// A key's text from the ASCII parameters, without the '|' that ends it.
std::string ascii_value(const std::vector<GeoKey> &keys, uint16_t id, const std::string &ascii)
{
    for (const GeoKey &k : keys) {
        // For these keys the value is an offset into the ASCII parameters and count is the text's
        // length; an offset past the end skips the key.
        if (k.id != id || k.location != GeoAsciiParamsTag || k.value >= ascii.size())
            continue;
        // substr shortens a count that runs past the end of the text.
        std::string text = ascii.substr(k.value, k.count);
        // Strips every trailing '|' and NUL, so "NAD83 / UTM 15N|" gives "NAD83 / UTM 15N".
        while (!text.empty() && (text.back() == '|' || text.back() == '\0'))
            text.pop_back();
        return text;
    }
    return "";
}

// ---------------------------------------------------------------------------
// WKT as a tree of keyword[arguments]: quoted texts, numbers and words, and
// nodes. Depth is bounded, so a hostile nesting is read as far as it goes.

struct WktNode {
    std::string keyword;
    // A bare argument is kept as written, so a number stays text here and epsg_of parses it.
    std::vector<std::string> texts;  // the arguments that are not nodes, unquoted
    std::vector<WktNode> children;
};

// Nodes deeper than this fail to read, which stops the recursion between read_node and
// read_argument.
constexpr int wkt_max_depth = 32;

struct WktReader {
    // A reference to the text being read, so the text must outlive the reader.
    const std::string &s;
    // Index of the next character to read; the functions below advance it as they consume input.
    size_t at;
};

void skip_space(WktReader &r)
{
    while (r.at < r.s.size() && std::isspace(static_cast<unsigned char>(r.s[r.at])))
        ++r.at;
}

// Declared ahead because read_argument and read_node call each other for nested nodes.
bool read_node(WktReader &r, WktNode *node, int depth);

// One argument: a quoted text ("" inside stands for one quote), a node, or
// a bare number or word.
bool read_argument(WktReader &r, WktNode *node, int depth)
{
    skip_space(r);
    if (r.at < r.s.size() && r.s[r.at] == '"') {
        std::string text;
        for (++r.at; r.at < r.s.size(); ++r.at) {
            if (r.s[r.at] == '"') {
                // Two quotes in a row put one quote into the text and the reading goes on: "a""b"
                // reads as a"b.
                if (r.at + 1 < r.s.size() && r.s[r.at + 1] == '"') {
                    text += '"';
                    ++r.at;
                    continue;
                }
                ++r.at;
                node->texts.push_back(text);
                return true;
            }
            text += r.s[r.at];
        }
        // A quote that never closes fails the whole read.
        return false;
    }
    const size_t start = r.at;
    // A bare token may hold letters, digits and _ . + -, which covers words, signed and decimal
    // numbers.
    while (r.at < r.s.size() && (std::isalnum(static_cast<unsigned char>(r.s[r.at])) || std::strchr("_.+-", r.s[r.at])))
        ++r.at;
    skip_space(r);
    // A token followed by a bracket is a node's keyword, so the index goes back to the token's
    // start and read_node reads it again as one.
    if (r.at < r.s.size() && (r.s[r.at] == '[' || r.s[r.at] == '(')) {
        r.at = start;
        WktNode child;
        if (!read_node(r, &child, depth + 1))
            return false;
        node->children.push_back(std::move(child));
        return true;
    }
    node->texts.push_back(r.s.substr(start, r.at - start));
    // An empty argument, such as the one in ",," or in "UNIT[]", is kept but fails the read, so a
    // node needs at least one argument.
    return r.at > start;
}

bool read_node(WktReader &r, WktNode *node, int depth)
{
    // Past the depth bound the node fails, and with it every node around it.
    if (depth > wkt_max_depth)
        return false;
    skip_space(r);
    const size_t start = r.at;
    while (r.at < r.s.size() && (std::isalnum(static_cast<unsigned char>(r.s[r.at])) || r.s[r.at] == '_'))
        ++r.at;
    node->keyword = r.s.substr(start, r.at - start);
    // Keywords are uppercased, so the comparisons below match "projcs" as well as "PROJCS".
    for (char &c : node->keyword)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    skip_space(r);
    // A node must have a keyword and then '[' or '('; either bracket may open the node.
    if (node->keyword.empty() || r.at >= r.s.size() || (r.s[r.at] != '[' && r.s[r.at] != '('))
        return false;
    ++r.at;
    for (;;) {
        if (!read_argument(r, node, depth))
            return false;
        skip_space(r);
        if (r.at >= r.s.size())
            return false;
        // After each argument, a closing bracket ends the node, a comma asks for another argument,
        // and anything else fails.
        const char c = r.s[r.at++];
        if (c == ']' || c == ')')
            return true;
        if (c != ',')
            return false;
    }
}

bool is_one_of(const std::string &keyword, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (keyword == name)
            return true;
    return false;
}

// The node's own authority code: AUTHORITY["EPSG","26915"] or ID["EPSG",26915].
uint32_t epsg_of(const WktNode &node)
{
    // Only the first AUTHORITY or ID child naming EPSG is used; its second text is the code.
    for (const WktNode &c : node.children) {
        if (!is_one_of(c.keyword, {"AUTHORITY", "ID"}) || c.texts.size() < 2 || c.texts[0] != "EPSG")
            continue;
        uint32_t code = 0;
        for (char d : c.texts[1]) {
            // A non-digit gives 0; the limit before multiplying keeps the code within 32 bits,
            // since 100000000 * 10 + 9 is below 2^32.
            if (d < '0' || d > '9' || code > 100000000)
                return 0;
            code = code * 10 + uint32_t(d - '0');
        }
        return code;
    }
    return 0;
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The unit a node gives directly: by its EPSG code, else by its name.
std::string wkt_unit_of(const WktNode &node)
{
    // Only the first unit child with a name is read, and only among the node's direct children.
    for (const WktNode &c : node.children) {
        if (!is_one_of(c.keyword, {"UNIT", "LENGTHUNIT", "ANGLEUNIT"}) || c.texts.empty())
            continue;
        // An EPSG code on the unit wins over its name.
        if (const uint32_t code = epsg_of(c); code != 0)
            return unit_name(code);
        const std::string name = lower(c.texts[0]);
        if (name == "metre" || name == "meter" || name == "m")
            return "metre";
        if (name == "us survey foot" || name == "foot_us" || name == "us_survey_foot" || name == "ftus")
            return "US survey foot";
        if (name == "foot" || name == "international foot" || name == "ft")
            return "foot";
        if (name == "degree" || name == "degrees")
            return "degree";
        // A name not matched above is returned as the file wrote it, in its own case.
        return c.texts[0];
    }
    return "";
}

bool is_horizontal(const std::string &keyword)
{
    // Geocentric and geodetic keywords count as horizontal, so they give an EPSG code and a unit,
    // but wkt_kind leaves their kind unknown.
    return is_one_of(keyword, {"PROJCS", "PROJCRS", "PROJECTEDCRS", "GEOGCS", "GEOGCRS", "GEOGRAPHICCRS", "GEODCRS",
                               "GEODETICCRS", "GEOCCS"});
}

LasCrsKind wkt_kind(const std::string &keyword)
{
    if (is_one_of(keyword, {"PROJCS", "PROJCRS", "PROJECTEDCRS"}))
        return LasCrsKind::projected;
    if (is_one_of(keyword, {"GEOGCS", "GEOGCRS", "GEOGRAPHICCRS"}))
        return LasCrsKind::geographic;
    return LasCrsKind::unknown;
}

bool is_vertical(const std::string &keyword)
{
    return is_one_of(keyword, {"VERT_CS", "VERTCRS", "VERTICALCRS"});
}

}  // namespace

LasCrs las_crs_from_geokeys(const std::string &keys_bytes, const std::string &doubles, const std::string &ascii)
{
    (void)doubles;  // the codes and names are short or ASCII values
    // Starts with no codes, name or unit; each step below fills in only what the keys give.
    LasCrs crs{LasCrsSource::geotiff_keys, 0, 0, "", "", LasCrsKind::unknown};
    const std::vector<GeoKey> keys = keys_of(keys_bytes);
    const uint32_t projected = short_value(keys, ProjectedCSTypeGeoKey);
    const uint32_t geographic = short_value(keys, GeographicTypeGeoKey);
    // A projected code wins over a geographic one when the keys give both.
    crs.horizontal_epsg = projected != 0 ? projected : geographic;
    crs.vertical_epsg = short_value(keys, VerticalCSTypeGeoKey);
    crs.kind = geokeys_kind(keys);
    // Citations are tried in this order, and the first non-empty one names the system.
    for (uint16_t id : {PCSCitationGeoKey, GTCitationGeoKey, GeogCitationGeoKey}) {
        crs.name = ascii_value(keys, id, ascii);
        if (!crs.name.empty())
            break;
    }
    // The linear unit key comes first; without it, a system that is only geographic takes its
    // angular unit, or 9102 (degree) when none is given; a projected system with no unit key keeps
    // an empty unit.
    if (const uint32_t unit = short_value(keys, ProjLinearUnitsGeoKey); unit != 0)
        crs.linear_unit = unit_name(unit);
    else if (projected == 0 && geographic != 0)
        crs.linear_unit = unit_name(short_value(keys, GeogAngularUnitsGeoKey) != 0
                                        ? short_value(keys, GeogAngularUnitsGeoKey) : 9102);
    return crs;
}

LasCrs las_crs_from_wkt(const std::string &wkt)
{
    LasCrs crs{LasCrsSource::wkt, 0, 0, "", "", LasCrsKind::unknown};
    WktReader reader{wkt, 0};
    WktNode top;
    // The return value is ignored: nodes that read in full before a failure stay in the tree.
    read_node(reader, &top, 0);  // a cut or odd text gives what was read before it
    // The first text argument of the top node, so a compound system gives the compound's name.
    crs.name = top.texts.empty() ? "" : top.texts[0];
    const WktNode *horizontal = is_horizontal(top.keyword) ? &top : nullptr;
    const WktNode *vertical = is_vertical(top.keyword) ? &top : nullptr;
    // In a compound system the first horizontal and the first vertical direct child are used;
    // deeper nesting is not searched.
    if (is_one_of(top.keyword, {"COMPD_CS", "COMPOUNDCRS"})) {
        for (const WktNode &c : top.children) {
            if (horizontal == nullptr && is_horizontal(c.keyword))
                horizontal = &c;
            if (vertical == nullptr && is_vertical(c.keyword))
                vertical = &c;
        }
    }
    if (horizontal != nullptr) {
        crs.horizontal_epsg = epsg_of(*horizontal);
        crs.kind = wkt_kind(horizontal->keyword);
        crs.linear_unit = wkt_unit_of(*horizontal);
    }
    if (vertical != nullptr)
        crs.vertical_epsg = epsg_of(*vertical);
    // A vertical-only system takes its unit from the vertical node.
    if (horizontal == nullptr && vertical != nullptr)
        crs.linear_unit = wkt_unit_of(*vertical);
    return crs;
}

LasCrs las_crs_of(const LasProjection &p, bool wkt_bit)
{
    // WKT is used when the bit is set, or when there are no GeoTIFF keys; otherwise the keys, when
    // present, win over a WKT record.
    if (p.has_wkt && (wkt_bit || !p.has_geokeys))
        return las_crs_from_wkt(p.wkt);
    if (p.has_geokeys)
        return las_crs_from_geokeys(p.geokeys, p.geodoubles, p.geoascii);
    return LasCrs{LasCrsSource::none, 0, 0, "", "", LasCrsKind::unknown};
}
