#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

// Code page 437 from 0x80 up, as Unicode code points.
constexpr uint16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
static_assert(cp437_high[0xDA - 0x80] == 0x250C && cp437_high[0xC4 - 0x80] == 0x2500);

struct case_pair {
    uint8_t lower, upper;
};
// The letters of code page 437 that exist in both cases.
constexpr case_pair cp437_pairs[] = {
    {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
    {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
};
// Letters of code page 437 with no partner in the other case.
constexpr uint8_t cp437_lower_only[] = {0x83, 0x85, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x93,
                                        0x95, 0x96, 0x97, 0x98, 0xA0, 0xA1, 0xA2, 0xA3, 0xE1};

// The C locale's classes for ASCII, independent of the process's locale.
uint16_t ascii_type(unsigned c) {
    uint16_t t = 0;
    if (c >= 'A' && c <= 'Z') t |= Ct_upper | Ct_alpha;
    if (c >= 'a' && c <= 'z') t |= Ct_lower | Ct_alpha;
    if (c >= '0' && c <= '9') t |= Ct_digit;
    if (c == ' ' || (c >= '\t' && c <= '\r')) t |= Ct_space;
    if (c == ' ' || c == '\t') t |= Ct_blank;
    if (c < 0x20 || c == 0x7F) t |= Ct_cntrl;
    if (c > 0x20 && c < 0x7F && !(t & (Ct_alpha | Ct_digit))) t |= Ct_punct;
    return t;
}

void append_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

} // namespace

void build_char_tables(int code_page, char_tables *tables) {
    for (unsigned c = 0; c < 256; ++c) {
        tables->upper[c] = uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
        tables->lower[c] = uint8_t(c >= 'A' && c <= 'Z' ? c + 32 : c);
        tables->type[c] = c < 0x80 ? ascii_type(c) : 0;
    }
    if (code_page != 437) return;
    for (unsigned c = 0x80; c < 256; ++c)
        tables->type[c] = Ct_punct;
    tables->type[0xFF] = Ct_space | Ct_blank;
    for (const case_pair &p : cp437_pairs) {
        tables->upper[p.lower] = p.upper;
        tables->lower[p.upper] = p.lower;
        tables->type[p.lower] = Ct_lower | Ct_alpha;
        tables->type[p.upper] = Ct_upper | Ct_alpha;
    }
    for (uint8_t c : cp437_lower_only)
        tables->type[c] = Ct_lower | Ct_alpha;
}

std::string cp437_to_console(unsigned char c) {
    if (c < 0x80 || console_code_page() != 65001) return std::string(1, char(c));
    std::string out;
    append_utf8(out, cp437_high[c - 0x80]);
    return out;
}

} // namespace platform
