#include "shell/history.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "shell/crash.h"
#include "shell/edit.h"
#include "shell/hooks.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "shell/variable.h"

namespace {

// Each shell thread that reads statements has one list; it ends with the thread.
std::mutex lists_lock;
std::unordered_map<const shell_thread *, history_list *> *lists;

void free_list(history_list *h) {
    for (history_event *e = h->oldest; e;) {
        history_event *next = e->next;
        free_wordlist(e->words);
        delete e;
        e = next;
    }
    delete h;
}

void release_thread_history(shell_thread *t) {
    history_list *h = nullptr;
    {
        std::lock_guard<std::mutex> g(lists_lock);
        if (!lists) return;
        auto it = lists->find(t);
        if (it == lists->end()) return;
        h = it->second;
        lists->erase(it);
    }
    free_list(h);
}

void size_hook(shell_thread *t, int32_t size) {
    set_history_size(t, size);
}

bool is_newline_word(const word *w) {
    return w->length == 1 && word_text(w)[0] == '\n';
}

word *copy_event_words(const word *w, const word *stop = nullptr) {
    word *head = nullptr, **tail = &head;
    for (; w && w != stop && !is_newline_word(w); w = w->next) {
        *tail = new_word(word_text(w), w->length, w->type);
        tail = &(*tail)->next;
    }
    return head;
}

history_state &state_of(src *s) {
    return thread_history(s->t)->state;
}


} // namespace

bool apply_history_operators(src *s, word **words, std::string *text, bool *print_only);

// ---- The list ----------------------------------------------------------------------------

history_list *thread_history(shell_thread *t) {
    std::lock_guard<std::mutex> g(lists_lock);
    if (!lists) lists = new std::unordered_map<const shell_thread *, history_list *>;
    history_list *&h = (*lists)[t];
    if (!h) {
        h = new history_list{};
        h->counter = 1;
    }
    return h;
}

history_list *source_history(src *s) {
    if (!s->history && s->t) s->history = thread_history(s->t);
    return s->history;
}

void trim_history(history_list *h, int32_t limit) {
    while (h->count >= limit && h->count > 0) {
        wex_assert("history", h->oldest);
        history_event *e = h->oldest;
        h->oldest = e->next;
        if (h->oldest)
            h->oldest->prev = nullptr;
        else
            h->newest = nullptr;
        if (h->found == e) h->found = nullptr;
        if (h->state.matched_event == e) h->state.matched_event = nullptr;
        if (h->walk == e) h->walk = nullptr;
        free_wordlist(e->words);
        delete e;
        --h->count;
    }
}

void history_append(history_list *h, const word *words, int32_t limit) {
    trim_history(h, limit);
    auto *e = new history_event{};
    e->words = copy_event_words(words);
    e->number = h->counter;
    e->prev = h->newest;
    if (h->newest)
        h->newest->next = e;
    else
        h->oldest = e;
    h->newest = e;
    ++h->count;
}

void set_history_size(shell_thread *t, int32_t size) {
    t->history = size;
    t->history_recording = t->history_references = size != 0;
    history_list *h = thread_history(t);
    if (h->count >= size) trim_history(h, size < 0 ? 0 : size);
    // A negative limit keeps the newest event only.
    if (size < 0) {
    }
}

std::string event_text(const history_event *e) {
    std::string text;
    for (const word *w = e->words; w; w = w->next) {
        if (w != e->words) text += ' ';
        text.append(word_text(w), w->length);
    }
    return text;
}

history_event *history_search(history_event *from, const char *text, uint32_t length,
                              bool anywhere) {
    for (history_event *e = from; e; e = e->prev) {
        std::string joined = event_text(e);
        if (anywhere ? find_unescaped(joined, std::string_view(text, length)) != std::string::npos
                     : joined.compare(0, length, text, length) == 0)
            return e;
    }
    return nullptr;
}

void history_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        set_history_size_hook(size_hook);
        add_thread_part_rules({nullptr, release_thread_history});
    });
}

// ---- The lexer's hooks ----------------------------------------------------------------------

bool history_enabled(src *s) {
    return s->t && s->t->history_references;
}

void record_statement(src *s, word *line) {
    shell_thread *t = s->t;
    if (!t) return;
    history_list *h = source_history(s);
    if (t->history_recording) {
        // A negative limit keeps one event: trim to 0, then append.
        history_append(h, line, t->history < 0 ? 0 : t->history);
        ++h->counter;
    } else if (h->count == 0) {
        ++h->counter;
    }
}

// The built-ins' writer: on the console it goes through the screen layer, so what
// follows the echoed line is drawn below it.
bool builtin_write(shell_thread *t, platform::handle h, const char *text, size_t length);

void echo_history_line(src *s, word *line) {
    if (!s->t) return;
    std::string text;
    history_list *h = source_history(s);
    if (h && h->newest)
        text = event_text(h->newest);
    else
        for (word *w = line; w && !is_newline_word(w); w = w->next) {
            if (w != line) text += ' ';
            text.append(word_text(w), w->length);
        }
    text.append(platform::line_end, platform::line_end_length);
    builtin_write(s->t, s->t->std_out, text.data(), text.size());
}

namespace {

constexpr size_t max_expansion = 128u << 10; // bytes expanded in one line
constexpr uint32_t max_references = 1000; // in one line
constexpr char not_recognized[] = "Didn't recognize the history reference.";
constexpr char edit_failed[] = "The requested editing of the history reference couldn't be done.";
constexpr char no_hit[] = "The search/replace on the history reference failed to hit anything.";
constexpr char no_search[] =
    "No previous searches have been done.  Referring to a previous search string isn't "
    "meaningful.";
constexpr char percent_invalid[] =
    "'%%'-style word selection isn't valid except with a '!?...?'-style history reference.";

bool ends_text(int c) {
    return c == '\n' || c == EndOfInput;
}

bool word_break(int c) {
    return ends_text(c) || c == ' ' || c == '\t' || has_class(c, C_break);
}

word *nth_word(word *w, int n) {
    for (; w && n > 0; --n)
        w = w->next;
    return w;
}

int word_count(const word *w) {
    int n = 0;
    for (; w; w = w->next)
        ++n;
    return n;
}

// The index of the word in which position `at` of the joined text falls.
int word_at(const history_event *e, size_t at) {
    size_t pos = 0;
    int index = 0;
    for (const word *w = e->words; w; w = w->next, ++index) {
        if (at < pos + w->length + 1) return index;
        pos += w->length + 1;
    }
    return index > 0 ? index - 1 : 0;
}

// Reads a decimal number; -1 when none.
long read_number(src *s) {
    long n = -1;
    for (;;) {
        int c = peek_char(s);
        if (c < '0' || c > '9') return n;
        next_char(s);
        n = (n < 0 ? 0 : n) * 10 + (c - '0');
        if (n > 100000000) n = 100000000;
    }
}

// The event numbered n, the n-th back, or a search; null when none.
history_event *event_numbered(history_list *h, long n) {
    for (history_event *e = h->newest; e; e = e->prev)
        if (long(e->number) == n) return e;
    return nullptr;
}

history_event *event_back(history_list *h, long n) {
    history_event *e = h->newest;
    for (long i = bsdhistory_setting() ? 1 : 0; e && i < n; ++i)
        e = e->prev;
    return e;
}

struct reference {
    history_event *event = nullptr;
    word *words = nullptr; // the selected words, owned
};

} // namespace

bool history_reference(src *s) {
    shell_thread *t = s->t;
    history_list *h = source_history(s);
    history_state &st = state_of(s);
    if (st.expanding != s || st.expanding_line != t->line_counter) {
        st.expanding = s;
        st.expanding_line = t->line_counter;
        st.expansions = 0;
        st.expanded_bytes = 0;
    }
    if (++st.expansions > max_references || st.expanded_bytes > max_expansion) {
        syntax_error(s, "Maximum allowable string size exceeded.  The string has been truncated.");
        return false;
    }
    char hist = history_char();
    int braces = 0;
    while (peek_char(s) == '{') {
        next_char(s);
        ++braces;
    }
    int c = peek_char(s);
    history_event *e = nullptr;
    bool designator = false, found_by_search = false;
    if (c == hist) {
        next_char(s);
        e = h ? h->newest : nullptr;
    } else if (c == '?') {
        next_char(s);
        std::string text;
        for (;;) {
            int d = next_char(s);
            if (d == '?') break;
            if (ends_text(d)) {
                unread_char(s, d);
                break;
            }
            text += char(d);
        }
        if (!text.empty()) st.last_search = text, st.has_search = true;
        if (!st.has_search) {
            syntax_error(s, no_search);
            return false;
        }
        e = h ? history_search(h->newest, st.last_search.data(),
                               uint32_t(st.last_search.size()), true)
              : nullptr;
        if (e) {
            size_t at = find_unescaped(event_text(e), st.last_search);
            st.matched_word = word_at(e, at);
            st.matched_event = e;
            st.has_matched = true;
            found_by_search = true;
        }
    } else if (c >= '0' && c <= '9') {
        long n = read_number(s);
        e = h ? event_numbered(h, n) : nullptr;
    } else if (c == '-') {
        next_char(s);
        long n = read_number(s);
        if (n < 0) {
            syntax_error(s, not_recognized);
            return false;
        }
        e = h ? event_back(h, n) : nullptr;
    } else if (c == '$' || c == '*' || c == '^' || c == '%' || c == ':') {
        designator = true;
        e = h ? h->newest : nullptr;
        // The matched word belongs to the event the search found.
        if (c == '%' && st.has_matched && st.matched_event)
            e = const_cast<history_event *>(st.matched_event);
    } else {
        std::string text;
        for (;;) {
            int d = peek_char(s);
            if (d == ':' || word_break(d) || (braces && d == '}')) break;
            next_char(s);
            text += char(d);
        }
        if (text.empty()) {
            syntax_error(s, not_recognized);
            return false;
        }
        st.last_search = text;
        st.has_search = true;
        e = h ? history_search(h->newest, text.data(), uint32_t(text.size()), false) : nullptr;
    }
    if (!e) {
        syntax_error(s, not_recognized);
        return false;
    }
    h->found = e;
    (void)found_by_search;

    word *words = copy_event_words(e->words);
    if (designator) {
        int d = next_char(s);
        int count = word_count(words);
        int first = 0, last = count - 1;
        bool ok = true;
        if (d == '$') {
            first = last = count - 1;
        } else if (d == '*') {
            first = 1;
        } else if (d == '^' || d == '%') {
            if (d == '%') {
                if (!st.has_matched) {
                    free_wordlist(words);
                    syntax_error(s, percent_invalid);
                    return false;
                }
                first = st.matched_word;
            } else {
                first = 1;
            }
            last = first;
            if (peek_char(s) == '-') {
                next_char(s);
                long m = read_number(s);
                if (m < 0) {
                    if (peek_char(s) == '$') {
                        next_char(s);
                        m = count - 1;
                    } else {
                        m = count - 2;
                    }
                }
                last = int(m);
            }
        } else {
            unread_char(s, d); // ':' operators follow
        }
        if (d != ':') {
            if (first < 0 || first >= count || last >= count || first > last) {
                // "!*" of a one-word event is empty, not an error.
                if (d == '*' && count <= 1) {
                    free_wordlist(words);
                    words = nullptr;
                } else {
                    ok = false;
                }
            } else {
                word *sel = copy_event_words(nth_word(words, first), nth_word(words, last + 1));
                free_wordlist(words);
                words = sel;
            }
        }
        if (!ok) {
            free_wordlist(words);
            syntax_error(s, not_recognized);
            return false;
        }
    }

    std::string text;
    bool print_only = false;
    if (peek_char(s) == ':') {
        if (!apply_history_operators(s, &words, &text, &print_only)) {
            free_wordlist(words);
            return false;
        }
    } else {
        for (word *w = words; w; w = w->next) {
            if (w != words) text += ' ';
            text.append(word_text(w), w->length);
        }
    }
    free_wordlist(words);
    // References to references double a line each time: keep it within bounds.
    if (text.size() > max_expansion) {
        text.resize(max_expansion);
        shell_error(t, "Maximum allowable string size exceeded.  The string has been truncated.");
    }
    st.expanded_bytes += text.size();
    for (; braces > 0 && peek_char(s) == '}'; --braces)
        next_char(s);
    if (print_only) s->print_only = 1;
    if (!s->keep_history_echo) s->history_echo = 1;
    open_string_source(s, text.data(), uint32_t(text.size()));
    return true;
}

bool quick_substitution(src *s) {
    char quick = quick_char(), esc = escape_char();
    history_list *h = source_history(s);
    history_state &st = state_of(s);
    // Reads up to the next quick-substitution character (the escape character
    // protects it); false at the end of the line.
    auto read_part = [&](std::string *out) {
        for (;;) {
            int c = next_char(s);
            if (ends_text(c)) {
                unread_char(s, c);
                return false;
            }
            if (c == quick) return true;
            if (c == esc) {
                int n = peek_char(s);
                if (n == quick) {
                    next_char(s);
                    *out += char(n);
                    continue;
                }
            }
            *out += char(c);
        }
    };
    std::string old_text, new_text;
    bool more = read_part(&old_text);
    if (!old_text.empty()) {
        st.last_search = old_text;
        st.has_search = true;
    } else if (!st.has_search) {
        syntax_error(s, no_search);
        return false;
    }
    old_text = st.last_search;
    bool closed = false;
    if (more) {
        std::string raw;
        closed = read_part(&raw);
        // "&" stands for the old text; the escape character keeps a literal one.
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == esc && i + 1 < raw.size() && raw[i + 1] == '&') {
                new_text += '&';
                ++i;
            } else if (raw[i] == '&') {
                new_text += old_text;
            } else {
                new_text += raw[i];
            }
        }
        st.last_replacement = new_text;
    }
    history_event *e = h ? h->newest : nullptr;
    std::string line = e ? event_text(e) : std::string();
    size_t at = e ? find_unescaped(line, old_text) : std::string::npos;
    if (at == std::string::npos) {
        syntax_error(s, no_hit);
        return false;
    }
    line.replace(at, old_text.size(), new_text);
    bool print_only = false;
    if (closed && peek_char(s) == ':') {
        word *words = new_word(line.data(), uint32_t(line.size()));
        std::string text;
        if (!apply_history_operators(s, &words, &text, &print_only)) {
            free_wordlist(words);
            return false;
        }
        free_wordlist(words);
        line = text;
    }
    if (print_only) s->print_only = 1;
    if (!s->keep_history_echo) s->history_echo = 1;
    open_string_source(s, line.data(), uint32_t(line.size()));
    return true;
}

size_t find_unescaped(const std::string &text, std::string_view what) {
    if (what.empty()) return std::string::npos;
    char esc = escape_char();
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        size_t escapes = 0;
        while (escapes < at && text[at - 1 - escapes] == esc)
            ++escapes;
        if (escapes % 2 == 0) return at;
    }
    return std::string::npos;
}

namespace {

std::string join(const word *w) {
    std::string text;
    for (const word *first = w; w; w = w->next) {
        if (w != first) text += ' ';
        text.append(word_text(w), w->length);
    }
    return text;
}

} // namespace

// The ':' operators after a reference, through the editing operators. The rest of the
// line is read, the chain parsed from its front, and what follows the chain goes back
// to be read after the expansion. The result is one text to read again as input.
bool apply_history_operators(src *s, word **words, std::string *text, bool *print_only) {
    std::string rest;
    for (;;) {
        int c = next_char(s);
        if (ends_text(c)) {
            unread_char(s, c);
            break;
        }
        rest += char(c);
    }
    const char *begin = rest.data(), *end = begin + rest.size();
    const char *error = nullptr;
    edit_op *chain = nullptr;
    const char *after = parse_edit_operators(begin, end, &chain, &error);
    if (!after) {
        syntax_error(s, "%s", error ? error : edit_failed);
        return false;
    }
    // What follows the chain is read after the expansion, which is pushed later.
    if (after < end) open_string_source(s, after, uint32_t(end - after));
    std::string joined;
    edit_result r = apply_edit_operators(chain, words, s->t, &joined);
    free_edit_ops(chain);
    if (r == Edit_failed) {
        syntax_error(s, edit_failed);
        return false;
    }
    if (r == Edit_print_only) *print_only = true;
    *text = *words ? join(*words) : joined;
    return true;
}

// ---- The history file ----------------------------------------------------------------------

std::string history_file_name() {
    std::string home;
    if (!platform::env_get("HOME", &home) || home.empty()) home = platform::home_directory();
    if (!home.empty() && home.back() != '/') home += '/';
    return home + "history.wex";
}

bool save_history(shell_thread *t, const char *path) {
    history_list *h = thread_history(t);
    std::string target = platform::host_path(path);
    // Owner-only: the history holds what the user typed, passwords included.
    std::string temp = target + ".new" + std::to_string(platform::current_process_id());
    // A file left by a crash goes first, so the new one is made owner-only afresh.
    platform::file_delete(temp.c_str());
    platform::handle f = platform::file_open(temp.c_str(), platform::Access_write,
                                             platform::Create_new, platform::Open_owner_only);
    if (f == platform::invalid_handle) {
        shell_error(t, "Couldn't open the history savefile '%s' for writing.", path);
        return false;
    }
    bool ok = true;
    std::string out;
    for (history_event *e = h->oldest; e && ok; e = e->next) {
        if (interrupted(t)) {
            ok = false;
            break;
        }
        // One line per event, however long: a split line would load as several events.
        out += event_text(e);
        out.append(platform::line_end, platform::line_end_length);
        if (out.size() > 65536) {
            ok = platform::handle_write_all(f, out.data(), out.size());
            out.clear();
        }
    }
    if (ok && !out.empty()) ok = platform::handle_write_all(f, out.data(), out.size());
    platform::handle_close(f);
    if (ok) ok = platform::file_rename(temp.c_str(), target.c_str());
    if (!ok) {
        platform::file_delete(temp.c_str());
        shell_error(t, "Couldn't open the history savefile '%s' for writing.", path);
    }
    return ok;
}

bool record_only(shell_thread *t, src *s) {
    // Recorded only: no references expanded, nothing parsed or run.
    uint8_t recording = t->history_recording, references = t->history_references;
    t->history_recording = 1;
    t->history_references = 0;
    while (!interrupted(t)) {
        word *line = read_statement_line(s);
        if (!line) {
            // A line the lexer refused is left out; the rest still loads.
            if (!t->garbled || s->at_end) break;
            t->garbled = 0;
            resume_after_discard(s);
            continue;
        }
        free_wordlist(line);
    }
    t->history_recording = recording;
    t->history_references = references;
    t->garbled = 0;
    return true;
}

bool load_history(shell_thread *t, const char *path) {
    platform::handle f = platform::file_open(path, platform::Access_read, platform::Open_existing);
    if (f == platform::invalid_handle) {
        shell_error(t, "Couldn't open '%s' as a source file.", path);
        return false;
    }
    fd_set_links(f);
    src s;
    src_init(&s, t);
    open_handle_source(&s, f, s_file);
    record_only(t, &s);
    src_close(&s);
    fd_release(&f, 1);
    return true;
}

// ---- Aliases with history references -------------------------------------------------------

bool alias_uses_history(const word *definition) {
    char hist = history_char(), quick = quick_char();
    if (definition && definition->length && word_text(definition)[0] == quick) return true;
    for (const word *w = definition; w; w = w->next)
        for (uint32_t i = 0; i < w->length; ++i) {
            if (word_text(w)[i] != hist) continue;
            char n = i + 1 < w->length ? word_text(w)[i + 1] : '\0';
            if (n && n != ' ' && n != '\t' && n != '\n' && n != '(' && n != '=' && n != '~')
                return true;
        }
    return false;
}

bool expand_alias_history(shell_thread *t, const word *definition, const word *event,
                          std::string *out) {
    history_list own{};
    own.counter = 1;
    history_append(&own, event, 1);
    own.counter = 2;
    // An escape before the history character kept the reference for the alias's use.
    std::string joined = join(definition), text;
    char esc = escape_char(), hist = history_char();
    for (size_t i = 0; i < joined.size(); ++i) {
        if (joined[i] == esc && i + 1 < joined.size() && joined[i + 1] == hist) continue;
        text += joined[i];
    }
    text += '\n';
    uint8_t references = t->history_references;
    t->history_references = 1;
    src s;
    src_init(&s, t);
    s.history = &own;
    s.no_line_count = 1;
    open_string_source(&s, text.data(), uint32_t(text.size()));
    word *line = read_raw_line(&s);
    src_close(&s);
    t->history_references = references;
    for (history_event *e = own.oldest; e;) {
        history_event *next = e->next;
        free_wordlist(e->words);
        delete e;
        e = next;
    }
    if (!line) return false;
    out->assign(word_text(line), line->length);
    free_wordlist(line);
    return true;
}
