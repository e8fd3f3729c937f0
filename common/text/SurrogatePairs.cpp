/*
 * Rewrites a UTF-16-style pattern by scanning it element by element: where an atom of
 * lead-surrogate escapes is directly followed by an atom of trail-surrogate escapes, the pair is
 * replaced by one class of the code points those pairs encode, written as \x{...}. parseEscapeAtom
 * reads the atoms, allWithin checks their ranges and codePointClass builds the class. All other
 * text is copied unchanged, and an escape is copied together with its backslash.
 */
#include "common/text/SurrogatePairs.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace tralivo {

namespace {

struct Range {
    std::uint32_t first;
    std::uint32_t last;
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "\uHHHH" at pos.
std::optional<std::uint32_t> parseEscape(std::string_view s, std::size_t& pos) {
    if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = pos + 2; i < pos + 6; ++i) {
        int digit = hexValue(s[i]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    // pos moves only on success; on any failure it is left where it was.
    pos += 6;
    return value;
}

// One atom made only of escapes: "\uHHHH", or a class "[...]" of escapes and
// escape ranges. Leaves pos unchanged when the text there is something else.
std::optional<std::vector<Range>> parseEscapeAtom(std::string_view s, std::size_t& pos) {
    std::size_t p = pos;
    if (auto single = parseEscape(s, p)) {
        pos = p;
        return std::vector<Range>{{*single, *single}};
    }
    // p still equals pos here, since a failed parseEscape does not move it.
    if (p >= s.size() || s[p] != '[') return std::nullopt;
    ++p;
    std::vector<Range> ranges;
    while (p < s.size() && s[p] != ']') {
        auto first = parseEscape(s, p);
        if (!first) return std::nullopt;
        std::uint32_t last = *first;
        // A hyphen after an escape makes a range; a range whose end is below its start is refused.
        if (p < s.size() && s[p] == '-') {
            ++p;
            auto end = parseEscape(s, p);
            if (!end || *end < *first) return std::nullopt;
            last = *end;
        }
        ranges.push_back({*first, last});
    }
    // An unclosed class or "[]" is not an escape atom, and pos is left unchanged.
    if (p >= s.size() || ranges.empty()) return std::nullopt;
    pos = p + 1;
    return ranges;
}

bool allWithin(const std::vector<Range>& ranges, std::uint32_t low, std::uint32_t high) {
    for (const auto& r : ranges)
        if (r.first < low || r.last > high) return false;
    return true;
}

std::uint32_t combine(std::uint32_t lead, std::uint32_t trail) {
    return 0x10000 + ((lead - 0xD800) << 10) + (trail - 0xDC00);
}

std::string codePoint(std::uint32_t cp) {
    char buffer[16];
    // Written in ICU's \x{...} syntax, which names a code point of any size.
    std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(cp));
    return buffer;
}

std::string codePointClass(const std::vector<Range>& leads, const std::vector<Range>& trails) {
    std::vector<Range> result;
    for (const auto& lead : leads) {
        for (const auto& trail : trails) {
            // With a full trail block the code points of consecutive leads are contiguous: leads
            // D840-D868 with trails DC00-DFFF give one run 0x20000-0x2A3FF.
            if (trail.first == 0xDC00 && trail.last == 0xDFFF) {
                // Every trail: the leads' whole blocks form one run.
                result.push_back({combine(lead.first, trail.first), combine(lead.last, trail.last)});
            } else {
                // Otherwise the runs of different leads are not adjacent, so each lead gives its
                // own run: D800-D801 with DC00-DC0F gives 0x10000-0x1000F and 0x10400-0x1040F.
                for (std::uint32_t l = lead.first; l <= lead.last; ++l)
                    result.push_back({combine(l, trail.first), combine(l, trail.last)});
            }
        }
    }
    // A single code point is written bare, without brackets.
    if (result.size() == 1 && result[0].first == result[0].last) return codePoint(result[0].first);
    std::string out = "[";
    for (const auto& r : result) {
        out += codePoint(r.first);
        if (r.last != r.first) out += "-" + codePoint(r.last);
    }
    return out + "]";
}

}  // namespace

std::string codePointPattern(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t p = pos;
        auto leads = parseEscapeAtom(s, p);
        // Only a lead atom wholly within D800-DBFF followed by a trail atom wholly within
        // DC00-DFFF is rewritten; a class mixing other escapes is copied as written.
        if (leads && allWithin(*leads, 0xD800, 0xDBFF)) {
            auto trails = parseEscapeAtom(s, p);
            if (trails && allWithin(*trails, 0xDC00, 0xDFFF)) {
                out += codePointClass(*leads, *trails);
                pos = p;
                continue;
            }
        }
        // Copy one element as written; an escaped character travels with its backslash.
        if (s[pos] == '\\' && pos + 1 < s.size()) {
            out.append(s.substr(pos, 2));
            pos += 2;
        } else {
            out.push_back(s[pos++]);
        }
    }
    return out;
}

}  // namespace tralivo
