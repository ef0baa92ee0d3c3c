// Wildcards and file names.
#include "shell/patterns.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <span>

#include "shell/crash.h"
#include "shell/hooks.h"
#include "shell/specials.h"
#include "shell/chartables.h"
#include "shell/pathhash.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"

namespace {

constexpr char Op = '\0';
constexpr char Op_star = '*', Op_any = '?', Op_set = '[', Op_notset = '^', Op_dots = '.';
constexpr size_t set_bytes = 32;
// More alternatives than this are refused rather than built.
constexpr size_t max_alternatives = 100000;
// Each brace group of a word is one level of the expansion: a word of thousands of
// groups is refused before the stack runs out.
constexpr int max_brace_groups = 1000;

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint8_t fold(uint8_t c) {
    return to_lower(c);
}

// ---- Alternation ----------------------------------------------------------------------------

// The position of the '}' closing the '{' at i, or npos; escapes and sets are skipped.
size_t closing_brace(const std::string &s, size_t i, char esc) {
    int depth = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c == esc) {
            ++i;
            continue;
        }
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) return i;
    }
    return std::string::npos;
}

size_t first_brace(const std::string &s, char esc) {
    bool in_set = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == esc) {
            ++i;
            continue;
        }
        if (in_set) {
            if (c == ']') in_set = false;
            continue;
        }
        if (c == '[') in_set = true;
        if (c == '{') return i;
    }
    return std::string::npos;
}

bool alternatives(shell_thread *t, const std::string &s, char esc, std::vector<std::string> *out,
                  int level = 0) {
    size_t open = first_brace(s, esc);
    if (open == std::string::npos || level >= max_brace_groups) {
        if (out->size() >= max_alternatives || open != std::string::npos) {
            shell_error(t, "The first part of a wildcard alternation has an error.");
            return false;
        }
        out->push_back(s);
        return true;
    }
    size_t close = closing_brace(s, open, esc);
    if (close == std::string::npos) {
        shell_error(t, "Missing closing '}' in a wildcard alternation.");
        return false;
    }
    std::string prefix = s.substr(0, open), suffix = s.substr(close + 1);
    // The alternatives inside, split at the commas of this level.
    std::vector<std::string> parts;
    int depth = 0;
    size_t start = open + 1;
    for (size_t i = open + 1; i < close; ++i) {
        char c = s[i];
        if (c == esc) {
            ++i;
            continue;
        }
        if (c == '{') ++depth;
        if (c == '}') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    parts.push_back(s.substr(start, close - start));
    for (const std::string &p : parts)
        if (!alternatives(t, prefix + p + suffix, esc, out, level + 1)) return false;
    return true;
}

// ---- Compilation -------------------------------------------------------------------------

void set_bit(std::string &code, size_t at, uint8_t c) {
    code[at + c / 8] = char(uint8_t(code[at + c / 8]) | (1u << (c % 8)));
}

bool in_set(const char *set, uint8_t c) {
    return (uint8_t(set[c / 8]) >> (c % 8)) & 1;
}

// One escaped character at s[i] (after the escape character); i moves past it.
uint8_t escaped_char(const std::string &s, size_t &i) {
    char d = s[i++];
    switch (d) {
    case 'a':
        return 7;
    case 'b':
        return 8;
    case 'f':
        return 12;
    case 'n':
        return 10;
    case 'r':
        return 13;
    case 't':
        return 9;
    case 'v':
        return 11;
    case 'x':
    case 'X': {
        int v = 0, digits = 0;
        while (digits < 2 && i < s.size() && hex_digit(s[i]) >= 0) {
            v = v * 16 + hex_digit(s[i++]);
            ++digits;
        }
        return digits ? uint8_t(v) : uint8_t(d);
    }
    default:
        if (d >= '0' && d <= '6') {
            int v = d - '0';
            for (int k = 1; k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
                v = v * 8 + (s[i++] - '0');
            return uint8_t(v);
        }
        return uint8_t(d);
    }
}

std::string home_text() {
    platform::lock_guard g(specials.lock);
    return specials.home;
}

bool compile_one(shell_thread *t, const std::string &s, char esc, compiled_pattern *out) {
    std::string &code = out->code;
    code.clear();
    out->wild = false;
    size_t i = 0;
    bool after_tilde = false;
    if (!s.empty() && s[0] == '~') {
        std::string home = home_text();
        if (s.size() == 1 || is_sep(s[1])) {
            code = home;
            if (s.size() > 1 && !home.empty() && is_sep(home.back())) ++i;
            ++i;
        } else {
            // A separator that ends HOME is not the one before its last name.
            size_t last = home.find_last_not_of("/\\");
            size_t slash = last != std::string::npos ? home.find_last_of("/\\", last)
                           : home.empty()              ? std::string::npos
                                                       : 0;
            code = slash == std::string::npos ? std::string() : home.substr(0, slash + 1);
            ++i;
        }
        after_tilde = true;
    }
    while (i < s.size()) {
        char c = s[i];
        if (c == esc) {
            ++i;
            if (i == s.size()) {
                code += esc;
                break;
            }
            uint8_t v = escaped_char(s, i);
            if (v) code += char(v);
            after_tilde = false;
            continue;
        }
        if (c == '*' || c == '?') {
            code += Op;
            code += c;
            out->wild = true;
            ++i;
            after_tilde = false;
            continue;
        }
        if (c == '.' && s.compare(i, 3, "...") == 0) {
            bool at_start = i == 0 || after_tilde || is_sep(s[i - 1]) || s[i - 1] == ':';
            // The length of the separator written at j, 0 if there is none: with "\\" as
            // the escape character a separator backslash is written escaped.
            auto sep_length = [&](size_t j) -> size_t {
                if (j >= s.size()) return 0;
                if (s[j] == esc) return j + 1 < s.size() && is_sep(s[j + 1]) ? 2 : 0;
                return is_sep(s[j]) ? 1 : 0;
            };
            size_t j = i + 3;
            if (at_start && (j == s.size() || sep_length(j))) {
                code += Op;
                code += Op_dots;
                // A second "..." right after the first adds nothing.
                for (;;) {
                    size_t n = sep_length(j);
                    if (!n || s.compare(j + n, 3, "...") != 0) break;
                    if (j + n + 3 != s.size() && !sep_length(j + n + 3)) break;
                    j += n + 3;
                }
                size_t n = sep_length(j);
                code += n ? s[j + n - 1] : '\0';
                out->wild = true;
                i = j + n;
                after_tilde = false;
                continue;
            }
        }
        if (c == '[') {
            ++i;
            bool negate = i < s.size() && s[i] == '^';
            if (negate) ++i;
            size_t at = code.size() + 2;
            code += Op;
            code += negate ? Op_notset : Op_set;
            code.append(set_bytes, '\0');
            bool closed = false;
            int previous = -1;
            while (i < s.size()) {
                char d = s[i];
                if (d == ']') {
                    closed = true;
                    ++i;
                    break;
                }
                uint8_t v;
                if (d == esc && i + 1 < s.size()) {
                    ++i;
                    v = escaped_char(s, i);
                } else {
                    v = uint8_t(d);
                    ++i;
                }
                if (v == '-' && previous >= 0 && i < s.size() && s[i] != ']') {
                    uint8_t last;
                    if (s[i] == esc && i + 1 < s.size()) {
                        ++i;
                        last = escaped_char(s, i);
                    } else {
                        last = uint8_t(s[i++]);
                    }
                    for (int k = previous; k <= last; ++k)
                        set_bit(code, at, uint8_t(k));
                    previous = -1;
                    continue;
                }
                set_bit(code, at, v);
                previous = v;
            }
            if (!closed) {
                shell_error(t, "Missing closing ']' in a wildcard range.");
                return false;
            }
            out->wild = true;
            after_tilde = false;
            continue;
        }
        if (c != '\0') code += c;
        ++i;
        after_tilde = false;
    }
    code += Op;
    code += Op;
    return true;
}

// ---- Matching -------------------------------------------------------------------------------

struct pattern_op {
    char kind; // 0 literal, or an operator byte
    uint8_t c;
    const char *set;
};

std::vector<pattern_op> ops_of(const char *code) {
    std::vector<pattern_op> ops;
    const char *p = code;
    for (;;) {
        if (*p != Op) {
            ops.push_back({0, uint8_t(*p), nullptr});
            ++p;
            continue;
        }
        char k = p[1];
        if (k == Op) break;
        if (k == Op_set || k == Op_notset) {
            ops.push_back({k, 0, p + 2});
            p += 2 + set_bytes;
        } else if (k == Op_dots) {
            ops.push_back({k, uint8_t(p[2]), nullptr});
            p += 3;
        } else {
            ops.push_back({k, 0, nullptr});
            p += 2;
        }
    }
    return ops;
}

bool same_char(uint8_t a, uint8_t b, bool nocase) {
    if (a == b) return true;
    if (is_sep(char(a)) && is_sep(char(b))) return true;
    return nocase && fold(a) == fold(b);
}

bool set_match(const char *set, uint8_t c, bool nocase) {
    if (in_set(set, c)) return true;
    if (!nocase) return false;
    return in_set(set, to_lower(c)) || in_set(set, to_upper(c));
}

bool match_rows(const std::vector<pattern_op> &ops, const char *name, uint32_t n, bool nocase,
                char *next, char *cur);

bool match_ops(const std::vector<pattern_op> &ops, const char *name, uint32_t n, bool nocase) {
    if (ops.size() == 1 && ops[0].kind == Op_star) return std::memchr(name, ':', n) == nullptr;
    // Names are short: the two rows of the table usually fit on the stack.
    constexpr uint32_t local = 512;
    if (n < local) {
        char a[local], b[local];
        return match_rows(ops, name, n, nocase, a, b);
    }
    std::vector<char> a(n + 1), b(n + 1);
    return match_rows(ops, name, n, nocase, a.data(), b.data());
}

// Rows of the table "ops from i match the name from j", from the last op back.
bool match_rows(const std::vector<pattern_op> &ops, const char *name, uint32_t n, bool nocase,
                char *next, char *cur) {
    std::fill(next, next + n + 1, 0);
    next[n] = 1;
    for (size_t i = ops.size(); i-- > 0;) {
        const pattern_op &o = ops[i];
        bool last_op = i + 1 == ops.size();
        cur[n] = 0;
        switch (o.kind) {
        case Op_star:
            cur[n] = next[n];
            for (uint32_t j = n; j-- > 0;)
                cur[j] = next[j] || (name[j] != ':' && cur[j + 1]);
            break;
        case Op_dots: {
            if (last_op) {
                std::fill(cur, cur + n + 1, 1);
                break;
            }
            char any = 0;
            cur[n] = next[n];
            for (uint32_t j = n; j-- > 0;) {
                if (is_sep(name[j]) && next[j + 1]) any = 1;
                cur[j] = next[j] || any;
            }
            break;
        }
        default:
            for (uint32_t j = 0; j < n; ++j) {
                uint8_t c = uint8_t(name[j]);
                bool one;
                if (o.kind == 0)
                    one = same_char(o.c, c, nocase);
                else if (o.kind == Op_any)
                    one = c != 0 && c != ':';
                else if (o.kind == Op_set)
                    one = set_match(o.set, c, nocase);
                else
                    one = !set_match(o.set, c, nocase);
                cur[j] = one && next[j + 1];
            }
            break;
        }
        std::swap(cur, next);
    }
    return next[0] != 0;
}

} // namespace

bool compile_pattern(shell_thread *t, const char *text, uint32_t length,
                     std::vector<compiled_pattern> *out) {
    out->clear();
    char esc = escape_char();
    std::vector<std::string> alts;
    if (!alternatives(t, std::string(text, length), esc, &alts)) return false;
    out->resize(alts.size());
    for (size_t i = 0; i < alts.size(); ++i)
        if (!compile_one(t, alts[i], esc, &(*out)[i])) return false;
    return true;
}

bool match_compiled(const char *code, const char *name, uint32_t length, bool nocase) {
    return match_ops(ops_of(code), name, length, nocase);
}

bool match_pattern_text(shell_thread *t, const char *text, uint32_t text_length,
                        const char *pattern, uint32_t pattern_length, bool *garbled) {
    std::vector<compiled_pattern> pats;
    *garbled = false;
    if (!compile_pattern(t, pattern, pattern_length, &pats)) {
        *garbled = true;
        return false;
    }
    for (const compiled_pattern &p : pats)
        if (match_compiled(p.code.c_str(), text, text_length)) return true;
    return false;
}

int compare_names(const char *a, uint32_t an, const char *b, uint32_t bn) {
    uint32_t n = std::min(an, bn);
    uint32_t i = 0;
    // Names in one listing share long prefixes: skip them eight bytes at a time.
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    for (; i < n; ++i) {
        if (a[i] == b[i]) continue;
        auto rank = [](char c) -> int {
            if (c == ':') return -1000;
            if (c == '\\' || c == '/') return -999;
            return static_cast<signed char>(c);
        };
        return rank(a[i]) - rank(b[i]);
    }
    return an < bn ? -1 : an > bn ? 1 : 0;
}

// ---- The walk -----------------------------------------------------------------------------

namespace {

struct component {
    std::string code; // a compiled piece ending in NUL NUL
    std::vector<pattern_op> ops;
    std::string literal;
    bool wild = false, dots = false;
    char sep = 0; // the separator written after it (0 at the end)
};

// Cuts a compiled pattern into its path components.
std::vector<component> components_of(const std::string &code, bool *rooted, char *root_sep) {
    std::vector<component> parts(1);
    *rooted = false;
    size_t i = 0;
    if (!code.empty() && is_sep(code[0])) {
        *rooted = true;
        *root_sep = code[0];
        while (i < code.size() && is_sep(code[i]))
            ++i;
    }
    while (i < code.size()) {
        char c = code[i];
        component &cur = parts.back();
        if (c == Op) {
            char k = code[i + 1];
            if (k == Op) break;
            if (k == Op_dots) {
                if (!cur.code.empty()) {
                    cur.sep = '/';
                    parts.emplace_back();
                }
                component &d = parts.back();
                d.dots = d.wild = true;
                d.sep = code[i + 2];
                i += 3;
                if (d.sep) parts.emplace_back();
                continue;
            }
            size_t len = (k == Op_set || k == Op_notset) ? 2 + set_bytes : 2;
            cur.code.append(code, i, len);
            cur.wild = true;
            i += len;
            continue;
        }
        if (is_sep(c)) {
            cur.sep = c;
            while (i < code.size() && is_sep(code[i]))
                ++i;
            parts.emplace_back();
            continue;
        }
        cur.code += c;
        cur.literal += c;
        ++i;
    }
    if (parts.size() > 1 && parts.back().code.empty() && !parts.back().dots) parts.pop_back();
    for (component &p : parts) {
        p.code += Op;
        p.code += Op;
        p.ops = ops_of(p.code.c_str());
    }
    return parts;
}

struct walker {
    shell_thread *t = nullptr;
    std::vector<component> parts;
    std::vector<std::string> results; // kept for a sort at the end
    bool hidden = false;
    bool stopped = false;
    word **tail = nullptr;            // else the names go straight into the word list
    std::deque<std::vector<platform::dir_entry>> pool; // references stay valid as it grows
    std::deque<std::vector<const platform::dir_entry *>> matches;
    size_t depth = 0;
    bool slashes = false;             // "\\" is written "/" (ESCAPESYM is "\\")

    void add(const std::string &name) {
        if (!tail) {
            results.push_back(name);
            return;
        }
        word *w = new_word(name.data(), uint32_t(name.size()));
        if (slashes) std::replace(word_text(w), word_text(w) + w->length, '\\', '/');
        *tail = w;
        tail = &w->next;
    }

    bool listable(const std::string &name) const { return hidden || name.empty() || name[0] != '.'; }

    std::string join(const std::string &display, const std::string &name, char sep) const {
        if (display.empty()) return name;
        if (is_sep(display.back())) return display + name;
        return display + (sep ? sep : '/') + name;
    }

    std::string host_of(const std::string &host, const std::string &name) const {
        if (host.empty() || host.back() == '/') return host + name;
        return host + "/" + name;
    }

    void walk(const std::string &display, const std::string &host, size_t i, char sep) {
        if (stopped) return;
        if (interrupted(t)) {
            stopped = true;
            return;
        }
        if (i == parts.size()) {
            add(display);
            return;
        }
        const component &c = parts[i];
        bool last = i + 1 == parts.size();
        // A separator after the last component asks for directories, named with it.
        bool dirs_only = last && c.sep && !c.dots;
        if (!c.wild) {
            std::string d = join(display, c.literal, sep), h = host_of(host, c.literal);
            if (last) {
                uint32_t a = platform::file_attributes(h.c_str());
                if (a == platform::invalid_attributes) return;
                if (!dirs_only)
                    add(d);
                else if (a & platform::Attr_directory)
                    add(d + c.sep);
                return;
            }
            walk(d, h, i + 1, c.sep);
            return;
        }
        if (display.size() > max_path_length) {
            shell_error(t, "Filename was too long.");
            t->error_reported = 0;
            return;
        }
        platform::dir_listing *dir = platform::dir_open(host.empty() ? "." : host.c_str());
        if (!dir) return;
        // One listing buffer per depth, reused from directory to directory with its
        // names' storage.
        if (pool.size() <= depth) pool.resize(depth + 1);
        std::vector<platform::dir_entry> &entries = pool[depth];
        size_t count = 0;
        for (;;) {
            if (count == entries.size()) entries.emplace_back();
            if (!platform::dir_next_name(dir, &entries[count])) break;
            ++count;
        }
        platform::dir_close(dir);
        struct depth_guard {
            size_t &d;
            explicit depth_guard(size_t &x) : d(x) { ++d; }
            ~depth_guard() { --d; }
        } deeper(depth);
        std::span<const platform::dir_entry> listed(entries.data(), count);
        if (c.dots) {
            // The rest of the pattern here; when nothing follows, this directory itself
            // (each directory below names itself once, as it is entered).
            if (!last || !display.empty()) walk(display, host, i + 1, sep);
            for (const platform::dir_entry &d : listed) {
                if (!listable(d.name)) continue;
                if (!(d.attributes & platform::Attr_directory)) {
                    if (last) add(join(display, d.name, sep));
                    continue;
                }
                walk(join(display, d.name, sep), host_of(host, d.name), i, c.sep ? c.sep : '/');
            }
            return;
        }
        // Each directory's matches in name order: with separators sorting first, the
        // walk then yields the whole list in order.
        if (matches.size() <= depth) matches.resize(depth + 1);
        std::vector<const platform::dir_entry *> &matched = matches[depth - 1];
        matched.clear();
        for (const platform::dir_entry &d : listed)
            if (listable(d.name) && match_ops(c.ops, d.name.data(), uint32_t(d.name.size()), true))
                matched.push_back(&d);
        std::sort(matched.begin(), matched.end(), [](const platform::dir_entry *a, const platform::dir_entry *b) {
            return compare_names(a->name.data(), uint32_t(a->name.size()), b->name.data(),
                                 uint32_t(b->name.size())) < 0;
        });
        for (const platform::dir_entry *dp : matched) {
            const platform::dir_entry &d = *dp;
            std::string dd = join(display, d.name, sep);
            if (dd.size() > max_path_length) {
                shell_error(t, "Filename was too long.");
                t->error_reported = 0;
                continue;
            }
            if (last && !dirs_only) {
                add(dd);
                continue;
            }
            std::string hh = host_of(host, d.name);
            bool directory = d.attributes & platform::Attr_directory;
            // Links are listed as files: one that leads to a directory is followed too.
            if (!directory) {
                uint32_t a = platform::file_attributes(hh.c_str());
                directory = a != platform::invalid_attributes && (a & platform::Attr_directory);
            }
            if (!directory) continue;
            if (last)
                add(dd + c.sep);
            else
                walk(dd, hh, i + 1, c.sep);
        }
    }
};

std::string drive_prefix_host(shell_thread *t, int drive) {
    std::string host;
    if (drive == drive_c && platform::drive_c_is_host_root) return "/";
    platform::drive_host_path(drive, &host);
    return host;
}

std::string thread_cwd_host(shell_thread *t) {
    std::string host;
    if (!thread_directory_host(t, &host)) platform::current_directory(&host);
    return host;
}

void expand_one(shell_thread *t, const compiled_pattern &p, word ***tail) {
    walker w;
    w.t = t;
    w.hidden = t->nonohidden != 0;
    bool rooted = false;
    char root_sep = '/';
    w.parts = components_of(p.code, &rooted, &root_sep);
    w.slashes = escape_char() == '\\';
    // The indefinite directory visits a directory before the names below it that sort
    // first, and drives are not listed in name order: those results are sorted whole.
    bool dots = false;
    for (const component &c : w.parts)
        dots = dots || c.dots;
    const component &first_part = w.parts[0];
    bool drive_wild = !first_part.dots && first_part.wild && first_part.code.size() >= 3 &&
                      first_part.code[first_part.code.size() - 3] == ':';
    bool sort_whole = dots || drive_wild;
    if (!sort_whole) w.tail = *tail;
    std::string display, host;
    size_t first = 0;
    // A drive: a letter and ":" leading the pattern, or a wildcard drive.
    const component &c0 = w.parts[0];
    std::string lit0 = c0.literal;
    bool drive_pattern = !c0.dots && c0.code.size() >= 3 && c0.code[c0.code.size() - 3] == ':';
    if (drive_pattern && c0.wild) {
        uint32_t present = platform::logical_drives();
        uint32_t mask;
        bool have_mask = drive_mask_setting(&mask);
        std::string head = c0.code.substr(0, c0.code.size() - 3) + std::string(2, Op);
        for (int d = 1; d <= max_drive; ++d) {
            if (!(present & (1u << (d - 1)))) continue;
            bool simple = head.size() == 4 && head[0] == Op && (head[1] == Op_star || head[1] == Op_any);
            if (simple) {
                if (have_mask ? !(mask & (1u << (d - 1))) : d == 1) continue;
            } else {
                char letter = char('a' + d - 1);
                if (!match_compiled(head.c_str(), &letter, 1)) continue;
            }
            std::string name(1, char('a' + d - 1));
            name += ':';
            if (w.parts.size() == 1 && !rooted) {
                // A drive is a directory: a separator written after it stays.
                w.add(c0.sep ? name + c0.sep : name);
                continue;
            }
            w.walk(name + (c0.sep ? std::string(1, c0.sep) : std::string()),
                   drive_prefix_host(t, d), 1, 0);
        }
    } else {
        if (rooted) {
            display = std::string(1, root_sep);
            host = "/";
        } else if (lit0.size() == 2 && lit0[1] == ':' && !c0.wild) {
            int d = std::tolower(static_cast<unsigned char>(lit0[0])) - 'a' + 1;
            display = lit0 + (c0.sep ? std::string(1, c0.sep) : std::string());
            host = drive_prefix_host(t, d);
            first = 1;
        } else {
            host = thread_cwd_host(t);
        }
        w.walk(display, host, first, 0);
    }
    if (!sort_whole) {
        *tail = w.tail;
        return;
    }
    std::stable_sort(w.results.begin(), w.results.end(), [](const std::string &a, const std::string &b) {
        return compare_names(a.data(), uint32_t(a.size()), b.data(), uint32_t(b.size())) < 0;
    });
    w.tail = *tail;
    for (const std::string &r : w.results)
        w.add(r);
    *tail = w.tail;
}

} // namespace

word *expand_pattern(shell_thread *t, const char *text, uint32_t length, bool *ok, word **last) {
    std::vector<compiled_pattern> pats;
    *ok = compile_pattern(t, text, length, &pats);
    if (!*ok) return nullptr;
    word *head = nullptr, **tail = &head;
    for (const compiled_pattern &p : pats) {
        if (!p.wild) {
            const std::string &s = p.code;
            if (!(s.size() >= 2 && s[s.size() - 1] == 0 && s[s.size() - 2] == 0))
                fatal_error("Assertion failed: %s, file %s, line %d", "s[0] == 0 && s[-1] == 0",
                            "patterns", __LINE__);
            *tail = new_word(s.data(), uint32_t(s.size() - 2));
            tail = &(*tail)->next;
            continue;
        }
        expand_one(t, p, &tail);
        if (interrupted(t)) {
            free_wordlist(head);
            *ok = false;
            return nullptr;
        }
    }
    if (last) *last = head ? reinterpret_cast<word *>(reinterpret_cast<char *>(tail) - offsetof(word, next)) : nullptr;
    return head;
}

namespace {

word *completion_expand(shell_thread *t, const char *pattern, uint32_t length) {
    bool ok;
    word *names = expand_pattern(t, pattern, length, &ok);
    if (ok) return names;
    free_wordlist(names);
    return nullptr;
}

bool completion_matches(shell_thread *t, const char *name, uint32_t length, const char *pattern,
                        uint32_t pattern_length) {
    bool garbled;
    return match_pattern_text(t, name, length, pattern, pattern_length, &garbled);
}

// The line editor sits below this module and completes through it.
const completion_rules the_completion_rules = {completion_expand, completion_matches};
const bool completion_hook_installed = [] {
    set_completion_rules_hook(&the_completion_rules);
    return true;
}();

} // namespace

// ---- Full paths ---------------------------------------------------------------------------

namespace {

int drive_of_letter(char c) {
    char l = char(std::tolower(static_cast<unsigned char>(c)));
    return l >= 'a' && l <= 'z' ? l - 'a' + 1 : 0;
}

bool drive_exists(int drive) {
    return drive >= 1 && drive <= max_drive && (platform::logical_drives() & (1u << (drive - 1)));
}

} // namespace

bool full_path(shell_thread *t, const char *name, uint32_t length, std::string *out) {
    std::string s(name, length);
    int drive = 0;
    size_t i = 0;
    if (s.size() >= 2 && s[1] == ':' && drive_of_letter(s[0])) {
        drive = drive_of_letter(s[0]);
        if (!drive_exists(drive)) {
            shell_error(t, "An invalid disk, '%c:', was specified.", char(std::tolower(s[0])));
            return false;
        }
        i = 2;
    }
    if (!drive) drive = t && t->current_drive ? t->current_drive : drive_c;
    std::vector<std::string> parts;
    std::string network;
    if (i == 0 && s.size() >= 2 && is_sep(s[0]) && is_sep(s[1])) {
        // A network name keeps its server and share.
        size_t j = 2;
        int pieces = 0;
        while (j < s.size() && pieces < 2) {
            size_t k = j;
            while (k < s.size() && !is_sep(s[k]))
                ++k;
            network += "/" + s.substr(j, k - j);
            ++pieces;
            j = k < s.size() ? k + 1 : k;
        }
        network = "/" + network;
        i = j;
    } else if (i < s.size() && is_sep(s[i])) {
        ++i;
    } else {
        dir_record *r = t ? thread_directory(t, drive) : nullptr;
        if (!r && drive <= max_drive) {
            r = initial_curdir[drive];
            dir_record_acquire(r);
        }
        std::string base = r ? dir_record_path(r) : std::string("/");
        dir_record_release(r);
        size_t j = 0;
        while (j < base.size()) {
            while (j < base.size() && is_sep(base[j]))
                ++j;
            size_t k = j;
            while (k < base.size() && !is_sep(base[k]))
                ++k;
            if (k > j) parts.push_back(base.substr(j, k - j));
            j = k;
        }
    }
    while (i < s.size()) {
        size_t k = i;
        while (k < s.size() && !is_sep(s[k]))
            ++k;
        std::string c = s.substr(i, k - i);
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!c.empty() && c != ".") {
            parts.push_back(c);
        }
        i = k < s.size() ? k + 1 : k;
    }
    std::string result = network.empty() ? (drive == drive_c ? "" : std::string(1, char('a' + drive - 1)) + ":")
                                         : network;
    for (const std::string &p : parts)
        result += "/" + p;
    if (parts.empty() && network.empty()) result += "/";
    if (result.size() > max_path_length) {
        shell_error(t, "Can't resolve filename '%s'.", s.c_str());
        return false;
    }
    *out = result;
    return true;
}

bool full_mixed_path(shell_thread *t, const char *name, uint32_t length, std::string *out) {
    return full_path(t, name, length, out);
}

bool mixed_path(shell_thread *t, const char *name, uint32_t length, std::string *out) {
    out->assign(name, length);
    return true;
}

bool short_name(shell_thread *t, const char *name, uint32_t length, std::string *out) {
    out->assign(name, length);
    return true;
}

bool long_name(shell_thread *t, const char *name, uint32_t length, std::string *out) {
    out->assign(name, length);
    return true;
}

int child_path(shell_thread *t, const char *a, uint32_t an, const char *b, uint32_t bn) {
    std::string x, y;
    if (!full_path(t, a, an, &x) || !full_path(t, b, bn, &y)) return -1;
    if (y.size() <= x.size()) return 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(x[i])) != std::tolower(static_cast<unsigned char>(y[i])) &&
            !(is_sep(x[i]) && is_sep(y[i])))
            return 0;
    return is_sep(x.back()) || is_sep(y[x.size()]) ? 1 : 0;
}

int same_path(shell_thread *t, const char *a, uint32_t an, const char *b, uint32_t bn) {
    std::string x, y;
    if (!full_path(t, a, an, &x) || !full_path(t, b, bn, &y)) return -1;
    if (x.size() != y.size()) return 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(x[i])) != std::tolower(static_cast<unsigned char>(y[i])))
            return 0;
    return 1;
}

int drive_number_of(shell_thread *t, const char *name, uint32_t length) {
    if (length >= 2 && name[1] == ':' && drive_of_letter(name[0])) {
        int d = drive_of_letter(name[0]);
        if (!drive_exists(d)) {
            shell_error(t, "An invalid disk, '%c:', was specified.", char(std::tolower(name[0])));
            return 0;
        }
        return d;
    }
    if (length >= 2 && is_sep(name[0]) && is_sep(name[1])) {
        std::string n(name, length);
        shell_error(t, "'%s' is a UNC (network) name and does not have a drive number.", n.c_str());
        return 0;
    }
    return t && t->current_drive ? t->current_drive : drive_c;
}

bool source_candidate(const char *name, uint32_t length, std::string *out) {
    std::string s(name, length);
    size_t sep = s.find_last_of("/\\:");
    size_t dot = s.rfind('.');
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) return false;
    *out = s + ".wex";
    return true;
}
