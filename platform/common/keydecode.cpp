#include <cstdint>

#include "platform/platform.h"

// The terminal key decoder: pure data work, the same for every layer.
namespace platform {

namespace {

constexpr uint32_t Vk_back = 8, Vk_tab = 9, Vk_return = 13, Vk_escape = 27, Vk_space = 32,
                   Vk_prior = 33, Vk_next = 34, Vk_end = 35, Vk_home = 36, Vk_left = 37,
                   Vk_up = 38, Vk_right = 39, Vk_down = 40, Vk_insert = 45, Vk_delete = 46,
                   Vk_f1 = 112;
constexpr uint32_t Esc_byte = 0x1B;

void push(key_decoder *d, uint32_t vk, uint32_t ch, uint32_t state,
          uint32_t kind = Key_kind_key) {
    if (d->queued == d->taken) d->queued = d->taken = 0;
    if (d->queued >= sizeof d->queue / sizeof d->queue[0]) return; // a burst beyond this is lost
    d->queue[d->queued++] = key_record{kind, vk, ch, state};
}

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
uint32_t modifier_state(long m) {
    if (m < 2) return 0;
    uint32_t bits = uint32_t(m - 1), state = 0;
    if (bits & 1) state |= Key_shift;
    if (bits & (2 | 8)) state |= Key_left_alt;
    if (bits & 4) state |= Key_left_ctrl;
    return state;
}

// A plain byte (or code point) as the key that types it.
void push_char(key_decoder *d, uint32_t c, uint32_t state) {
    if (c == '\r') return push(d, Vk_return, '\r', state);
    if (c == '\n') return push(d, 10, '\n', state | Key_left_ctrl);
    if (c == '\t') return push(d, Vk_tab, '\t', state);
    if (c == 0x7F || c == 0x08) return push(d, Vk_back, 8, state);
    if (c == Esc_byte) return push(d, Vk_escape, Esc_byte, state);
    if (c == 0) return push(d, '2', 0, state | Key_left_ctrl);
    if (c < 0x1B) return push(d, 'A' + c - 1, c, state | Key_left_ctrl);
    if (c < 0x20) {
        static constexpr uint32_t vks[] = {220, 221, '6', 189}; // \ ] ^ _
        return push(d, vks[c - 0x1C], c, state | Key_left_ctrl);
    }
    uint32_t vk = 0;
    if (c >= 'a' && c <= 'z') vk = c - 32;
    else if (c >= 'A' && c <= 'Z') vk = c, state |= Key_shift;
    else if (c >= '0' && c <= '9') vk = c;
    else if (c == ' ') vk = Vk_space;
    push(d, vk, c, state);
}

// A key reported by its character code (the extended forms): control codes keep their
// keys, others are typed with the modifiers; Ctrl with a letter still gives its code.
void push_coded(key_decoder *d, long code, uint32_t state) {
    if (code == 13) return push(d, Vk_return, '\r', state);
    if (code == 9) return push(d, Vk_tab, '\t', state);
    if (code == 27) return push(d, Vk_escape, Esc_byte, state);
    if (code == 127 || code == 8) return push(d, Vk_back, 8, state);
    if (code <= 0 || code > 0x10FFFF) return;
    uint32_t c = uint32_t(code), vk = 0;
    if (c >= 'a' && c <= 'z') vk = c - 32;
    else if (c >= 'A' && c <= 'Z') vk = c;
    else if (c >= '0' && c <= '9') vk = c;
    else if (c == ' ') vk = Vk_space;
    if ((state & Key_left_ctrl) && vk >= 'A' && vk <= 'Z') c = vk - 64;
    push(d, vk, c, state);
}

uint32_t tilde_key(long n) {
    switch (n) {
    case 1: case 7: return Vk_home;
    case 2: return Vk_insert;
    case 3: return Vk_delete;
    case 4: case 8: return Vk_end;
    case 5: return Vk_prior;
    case 6: return Vk_next;
    case 11: case 12: case 13: case 14: case 15: return Vk_f1 + uint32_t(n - 11);
    case 17: case 18: case 19: case 20: case 21: return Vk_f1 + 5 + uint32_t(n - 17);
    case 23: case 24: return Vk_f1 + 10 + uint32_t(n - 23);
    default: return 0;
    }
}

uint32_t letter_key(uint8_t f) {
    switch (f) {
    case 'A': return Vk_up;
    case 'B': return Vk_down;
    case 'C': return Vk_right;
    case 'D': return Vk_left;
    case 'H': return Vk_home;
    case 'F': return Vk_end;
    case 'P': case 'Q': case 'R': case 'S': return Vk_f1 + uint32_t(f - 'P');
    default: return 0;
    }
}

// A complete CSI sequence: pending holds Esc '[' parameters and the final byte.
void finish_csi(key_decoder *d, uint32_t alt) {
    const uint8_t *p = d->pending + 2, *end = d->pending + d->length - 1;
    uint8_t final = *end;
    if (p < end && *p == '[') { // the Linux console's F1..F5: Esc [ [ A..E
        if (final >= 'A' && final <= 'E') push(d, Vk_f1 + uint32_t(final - 'A'), 0, alt);
        return;
    }
    long params[4] = {0, 0, 0, 0};
    int count = 0;
    bool any = false, digits_only = true;
    for (; p < end; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (count < 4 && params[count] < 100000) params[count] = params[count] * 10 + (*p - '0');
            any = true;
        } else if (*p == ';' || *p == ':') {
            // A ':' brings sub-parameters (kitty's alternate keys): only the first counts.
            if (*p == ':') {
                while (p + 1 < end && p[1] != ';') ++p;
                continue;
            }
            if (count < 3) ++count;
            any = true;
        } else {
            digits_only = false;
        }
    }
    if (any) ++count;
    if (!digits_only) return; // private reports (?, >, <) are not keys
    uint32_t state = alt | modifier_state(count > 1 ? params[1] : 0);
    switch (final) {
    case '~':
        if (params[0] == 200) {
            d->in_paste = true;
            d->paste.clear();
            return;
        }
        if (params[0] == 27 && count >= 3) { // modifyOtherKeys: 27 ; mods ; code ~
            push_coded(d, params[2], alt | modifier_state(params[1]));
            return;
        }
        if (uint32_t vk = tilde_key(params[0])) push(d, vk, 0, state);
        return;
    case '^': case '$': case '@': { // rxvt: Ctrl, Shift, Ctrl-Shift
        uint32_t extra = final == '^' ? Key_left_ctrl : final == '$' ? Key_shift
                                                                     : Key_left_ctrl | Key_shift;
        if (uint32_t vk = tilde_key(params[0])) push(d, vk, 0, state | extra);
        return;
    }
    case 'u':
        push_coded(d, params[0], state);
        return;
    case 'Z':
        push(d, Vk_tab, '\t', state | Key_shift);
        return;
    case 'a': case 'b': case 'c': case 'd': // rxvt Shift-arrows
        push(d, letter_key(uint8_t(final - 32)), 0, state | Key_shift);
        return;
    default:
        if (uint32_t vk = letter_key(final)) {
            // F1..F4 keep their letters; a bare "CSI 1 ; 1 R" without modifier is a
            // cursor report, not a key.
            if (final == 'R' && count >= 2 && params[0] != 1) return;
            push(d, vk, 0, state);
        }
        return;
    }
}

void finish_ss3(key_decoder *d, uint32_t alt) {
    const uint8_t *p = d->pending + 2, *end = d->pending + d->length - 1;
    uint8_t final = *end;
    long m = 0;
    for (; p < end; ++p)
        if (*p >= '0' && *p <= '9' && m < 100000) m = m * 10 + (*p - '0');
    uint32_t state = alt | modifier_state(m);
    if (final == 'M') return push(d, Vk_return, '\r', state);
    if (final >= 'a' && final <= 'd') // rxvt Ctrl-arrows
        return push(d, letter_key(uint8_t(final - 32)), 0, state | Key_left_ctrl);
    if (uint32_t vk = letter_key(final)) push(d, vk, 0, state);
}

// The pending Esc-introduced bytes form a whole sequence at `byte`: true when done.
bool escape_step(key_decoder *d) {
    uint32_t n = d->length;
    uint32_t start = 0, alt = 0;
    // Esc Esc [ ... : Alt with a key that has a sequence of its own.
    if (n >= 2 && d->pending[1] == Esc_byte) {
        if (n == 2) return false;
        if (d->pending[2] != '[' && d->pending[2] != 'O') {
            d->length = 0;
            push(d, Vk_escape, Esc_byte, Key_left_alt);
            push_char(d, d->pending[2], 0);
            return true;
        }
        start = 1, alt = Key_left_alt;
    }
    if (n - start < 2) return false;
    uint8_t kind = d->pending[start + 1];
    if (kind != '[' && kind != 'O') {
        // Esc and a character: Alt with that character.
        d->length = 0;
        if (d->pending[start + 1] >= 0x80 && d->utf8) {
            // The Alt form of a multi-byte character: decode it without the Esc.
            uint8_t b = d->pending[start + 1];
            d->utf8_need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
            if (d->utf8_need) {
                d->pending[0] = b;
                d->length = 1;
                d->in_paste = false;
                // The Alt bit is lost for such characters; they are typed as they are.
                return true;
            }
        }
        push_char(d, d->pending[start + 1], Key_left_alt);
        return true;
    }
    if (n - start < 3) return false;
    uint8_t last = d->pending[n - 1];
    bool final = kind == '[' ? (last >= 0x40 && last <= 0x7E && !(n - start == 3 && last == '['))
                             : ((last >= 0x40 && last <= 0x7E));
    // Esc [ [ needs one more letter.
    if (kind == '[' && n - start >= 3 && d->pending[start + 2] == '[' && n - start == 3)
        return false;
    if (!final) {
        if (n >= sizeof d->pending) d->length = 0; // too long to be a key: dropped
        return false;
    }
    if (start) {
        for (uint32_t i = 0; i + 1 < n; ++i)
            d->pending[i] = d->pending[i + 1];
        d->length = n - 1;
    }
    if (kind == '[')
        finish_csi(d, alt);
    else
        finish_ss3(d, alt);
    d->length = 0;
    return true;
}

// The paste ends at Esc [ 2 0 1 ~; everything before it is its text.
void paste_byte(key_decoder *d, uint8_t b) {
    static constexpr char end_mark[] = "\x1b[201~";
    constexpr size_t mark = sizeof end_mark - 1;
    // A paste larger than this is cut: the rest is taken as its text nonetheless.
    d->paste += char(b);
    if (d->paste.size() >= mark && d->paste.compare(d->paste.size() - mark, mark, end_mark) == 0) {
        d->paste.resize(d->paste.size() - mark);
        d->in_paste = false;
        push(d, 0, 0, 0, Key_kind_paste);
    }
}

} // namespace

void key_decode_byte(key_decoder *d, uint8_t b) {
    if (d->in_paste) return paste_byte(d, b);
    if (d->utf8_need) {
        if ((b & 0xC0) == 0x80 && d->length < 4) {
            d->pending[d->length++] = b;
            if (--d->utf8_need) return;
            uint32_t c = 0, n = d->length;
            uint8_t lead = d->pending[0];
            c = n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
            for (uint32_t i = 1; i < n; ++i)
                c = (c << 6) | (d->pending[i] & 0x3F);
            bool overlong = (n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
            d->length = 0;
            if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                for (uint32_t i = 0; i < n; ++i)
                    push(d, 0, key_raw_byte_base + d->pending[i], 0);
                return;
            }
            push(d, 0, c, 0);
            return;
        }
        // Cut short: the bytes so far stand for themselves.
        for (uint32_t i = 0; i < d->length; ++i)
            push(d, 0, key_raw_byte_base + d->pending[i], 0);
        d->length = 0;
        d->utf8_need = 0;
    }
    if (d->length) {
        // A control byte inside a sequence breaks it off: the sequence is dropped.
        if (d->length >= 2 && (b < 0x20 || b == 0x7F) &&
            !(d->length == 2 && d->pending[1] == Esc_byte)) {
            d->length = 0;
            return key_decode_byte(d, b);
        }
        d->pending[d->length++] = b;
        escape_step(d);
        return;
    }
    if (b == Esc_byte) {
        d->pending[0] = b;
        d->length = 1;
        return;
    }
    if (b >= 0x80 && d->utf8) {
        uint32_t need = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
        if (!need) return push(d, 0, key_raw_byte_base + b, 0);
        d->pending[0] = b;
        d->length = 1;
        d->utf8_need = need;
        return;
    }
    push_char(d, b, 0);
}

void key_decode_timeout(key_decoder *d) {
    if (d->in_paste) return; // a paste waits for its end
    if (d->utf8_need) {
        for (uint32_t i = 0; i < d->length; ++i)
            push(d, 0, key_raw_byte_base + d->pending[i], 0);
        d->length = 0;
        d->utf8_need = 0;
        return;
    }
    uint32_t n = d->length;
    d->length = 0;
    if (n == 0) return;
    if (n == 1) return push(d, Vk_escape, Esc_byte, 0);
    if (n == 2 && d->pending[1] == Esc_byte) return push(d, Vk_escape, Esc_byte, Key_left_alt);
    // An unfinished sequence: Alt with its second byte, the rest as typed.
    push_char(d, d->pending[1], Key_left_alt);
    for (uint32_t i = 2; i < n; ++i)
        push_char(d, d->pending[i], 0);
}

bool key_decode_take(key_decoder *d, key_record *out) {
    if (d->taken >= d->queued) return false;
    *out = d->queue[d->taken++];
    if (d->taken == d->queued) d->taken = d->queued = 0;
    return true;
}

} // namespace platform
