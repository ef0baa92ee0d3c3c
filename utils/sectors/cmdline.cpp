#include "utils/sectors/cmdline.h"

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
void skip_blanks(std::string_view text, size_t *at) {
    while (*at < text.size() && is_blank(text[*at]))
        ++*at;
}
bool fail(parse_failure *failure, const char *message, size_t position) {
    failure->message = message;
    failure->has_context = true;
    failure->position = position;
    return false;
}

int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    c = char(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 99;
}

// The three ordinates of an address after its "(". Omitted ordinates are 0, or the
// highest value in the end of a range.
bool scan_address(std::string_view text, size_t *at, bool range_end, sector_address *address,
                  parse_failure *failure) {
    static const char *const garbled[3] = {Msg_garbled_cylinder, Msg_garbled_head,
                                           Msg_garbled_sector};
    sector_ordinate *ordinates[3] = {&address->cylinder, &address->head, &address->sector};
    ++*at;
    bool closed = false;
    for (int k = 0; k < 3; ++k) {
        sector_ordinate &o = *ordinates[k];
        o = sector_ordinate{0, range_end};
        if (closed) continue;
        skip_blanks(text, at);
        if (k > 0 && *at < text.size() && text[*at] == ',') {
            ++*at;
            skip_blanks(text, at);
        }
        if (*at >= text.size()) return fail(failure, Msg_missing_paren, *at);
        char c = text[*at];
        if (c == ')') {
            closed = true;
            continue;
        }
        if (c == ',') continue;
        int64_t value;
        if (!scan_number(text, at, &value)) return fail(failure, garbled[k], *at);
        o = value < 0 ? sector_ordinate{0, true} : sector_ordinate{value, false};
        if (*at < text.size() && !is_blank(text[*at]) && text[*at] != ',' && text[*at] != ')')
            return fail(failure, garbled[k], *at);
    }
    skip_blanks(text, at);
    if (*at >= text.size() || text[*at] != ')') return fail(failure, Msg_missing_paren, *at);
    ++*at;
    return true;
}

} // namespace

bool scan_number(std::string_view text, size_t *at, int64_t *value) {
    size_t i = *at;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i >= text.size() || !is_digit(text[i])) return false;
    int base = 10;
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] | 0x20) == 'x') {
        base = 16;
        i += 2;
        if (i >= text.size() || digit_value(text[i]) >= 16) return false;
    } else if (text[i] == '0') {
        base = 8;
    }
    uint64_t v = 0;
    while (i < text.size() && digit_value(text[i]) < base) {
        v = v * uint64_t(base) + uint64_t(digit_value(text[i]));
        if (v > 0xFFFFFFFFu) return false;
        ++i;
    }
    // "09" is not octal and not anything else either.
    if (i < text.size() && is_digit(text[i])) return false;
    *value = negative ? -int64_t(v) : int64_t(v);
    *at = i;
    return true;
}

bool parse_sector_list(std::string_view text, std::vector<sector_item> *items,
                       parse_failure *failure) {
    items->clear();
    size_t at = 0;
    for (;;) {
        while (at < text.size() && (is_blank(text[at]) || text[at] == ','))
            ++at;
        if (at >= text.size()) return true;
        if (text[at] != '(') return fail(failure, Msg_garbled_range, at);
        sector_item item;
        item.position = at;
        if (!scan_address(text, &at, false, &item.first, failure)) return false;
        size_t after = at;
        skip_blanks(text, &at);
        if (at < text.size() && text[at] == '-') {
            ++at;
            skip_blanks(text, &at);
            if (at >= text.size() || text[at] != '(') return fail(failure, Msg_garbled_range, at);
            item.range = true;
            if (!scan_address(text, &at, true, &item.last, failure)) return false;
        } else {
            at = after;
        }
        items->push_back(item);
    }
}

bool valid_file_name(std::string_view name) {
    static constexpr std::string_view refused = "\"/\\[]:|<>+=;,&*. \t";
    if (name.empty()) return false;
    for (char c : name)
        if (refused.find(c) != std::string_view::npos || uint8_t(c) < 32) return false;
    return true;
}

bool parse_command_line(std::string_view text, std::string_view letters,
                        std::string_view introducers, sector_options *options,
                        parse_failure *failure) {
    size_t at = 0;
    for (;;) {
        skip_blanks(text, &at);
        if (at >= text.size()) return true;
        char c = text[at];
        if (introducers.find(c) != std::string_view::npos) {
            ++at;
            bool ended = false;
            while (at < text.size() && !is_blank(text[at])) {
                char letter = text[at++];
                if (introducers.find(letter) != std::string_view::npos) {
                    ended = true;
                    continue;
                }
                if (letter == 'h') {
                    options->help = true;
                    return true;
                }
                if (uint8_t(letter) >= 128 || letters.find(letter) == std::string_view::npos) {
                    options->usage = true;
                    return true;
                }
                if (letter == 'Z') {
                    if (at >= text.size() || text[at] != '!') {
                        options->usage = true;
                        return true;
                    }
                    ++at;
                    options->flag['Z'] = true;
                } else if (letter == 'n' || letter == 'V') {
                    skip_blanks(text, &at);
                    size_t start = at;
                    while (at < text.size() && !is_blank(text[at]))
                        ++at;
                    std::string_view value = text.substr(start, at - start);
                    if (value.empty()) {
                        failure->message = Msg_missing_name;
                        return false;
                    }
                    if (!valid_file_name(value)) {
                        failure->message = Msg_bad_name;
                        return false;
                    }
                    std::string upper(value);
                    for (char &u : upper)
                        if (u >= 'a' && u <= 'z') u = char(u - 32);
                    if (letter == 'n') {
                        options->has_name = true;
                        options->name = upper;
                    } else {
                        options->has_volid = true;
                        options->volid = upper;
                    }
                } else if (letter == 'N' || letter == 's' || letter == 't') {
                    skip_blanks(text, &at);
                    size_t start = at;
                    int64_t value;
                    if (!scan_number(text, &at, &value) || value <= 0 ||
                        (at < text.size() && !is_blank(text[at])))
                        return fail(failure, Msg_bad_numeric, start);
                    (letter == 'N' ? options->per_track
                     : letter == 's' ? options->sector_size
                                     : options->tracks) = value;
                } else {
                    options->flag[uint8_t(letter)] = true;
                }
            }
            if (ended) break;
            continue;
        }
        if (options->drive == 0 && at + 1 < text.size() && text[at + 1] == ':' &&
            ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') &&
            (at + 2 >= text.size() || is_blank(text[at + 2]) || text[at + 2] == '(' ||
             text[at + 2] == ',')) {
            options->drive = (c | 0x20) - 'a' + 1;
            at += 2;
            continue;
        }
        break;
    }
    // Everything after the options and the drive is the sector list.
    skip_blanks(text, &at);
    if (options->drive == 0 && at + 1 < text.size() && text[at + 1] == ':' &&
        ((text[at] | 0x20) >= 'a' && (text[at] | 0x20) <= 'z')) {
        options->drive = (text[at] | 0x20) - 'a' + 1;
        at += 2;
        skip_blanks(text, &at);
    }
    options->list = std::string(text.substr(at));
    while (!options->list.empty() && is_blank(options->list.back()))
        options->list.pop_back();
    options->list_position = at;
    return true;
}
