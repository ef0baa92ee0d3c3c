// Command search along the path, path hashing and current directories.
#include "shell/pathhash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "shell/crash.h"
#include "shell/hooks.h"
#include "shell/startup.h"
#include "shell/specials.h"

dir_record *initial_curdir[max_drive + 1];
platform::critical_section path_lock;
bool nohashing_explicit = false;

namespace {

// Lock order: hash table (write), special settings, path lock, current-directory lock,
// table lock, record lock. The last two are leaves.
platform::critical_section dir_record_lock;
platform::critical_section dir_table_lock;
platform::critical_section hash_refs_lock;
platform::critical_section curdir_lock;

inline constexpr uint32_t record_buckets = 32;
dir_record *records[record_buckets];

// What was last applied to the process, under curdir_lock. Each pointer holds a reference.
struct applied_state {
    int drive;
    dir_record *directory;
    dir_table *table;
    dir_record *drives[max_drive + 1];
};
applied_state applied;

path_entry entries[max_path_entries];
uint32_t entry_count;
uint32_t generation_number;

template <class T> T *heap_new() {
    return new (heap_alloc_wait(sizeof(T))) T{};
}
template <class T> void heap_delete(T *p) {
    p->~T();
    heap_free(p);
}

bool is_drive_prefix(const char *s, uint32_t length) {
    char c = char(s[0] | 0x20);
    return length >= 2 && c >= 'a' && c <= 'z' && s[1] == ':';
}

// Joins a directory and a relative part, without doubling the separator.
std::string join_path(const std::string &directory, const char *rest, size_t length) {
    while (length >= 2 && rest[0] == '.' && rest[1] == '/') {
        rest += 2;
        length -= 2;
    }
    if (length == 1 && rest[0] == '.') length = 0;
    std::string out = directory;
    if (length == 0) return out;
    if (out.empty() || out.back() != '/') out += '/';
    out.append(rest, length);
    return out;
}

void publish_drive(const dir_record *r) {
    char name[4] = {'=', char('A' + r->drive - 1), ':', 0};
    std::string value(r->text, r->length);
    value[0] = name[1];
    platform::env_set(name, value.c_str());
}

} // namespace

command_kind extension_kind(const char *extension, uint32_t length) {
    for (int k = 0; k < extension_count; k++)
        if (std::strlen(extension_texts[k]) == length &&
            std::memcmp(extension_texts[k], extension, length) == 0)
            return command_kind(k);
    return Kind_none;
}

// ---- Directory records -------------------------------------------------------------------

dir_record *dir_record_create(int drive, const char *path, uint32_t length) {
    wex_assert("pathhash", drive >= 1 && drive <= max_drive);
    std::string text = {char('a' + drive - 1), ':'};
    if (length == 0 || (path[0] != '/' && path[0] != '\\')) text += '/';
    text.append(path, length);
    for (size_t i = 2; i < text.size(); i++)
        if (text[i] == '\\') text[i] = '/';
    while (text.size() > 3 && text.back() == '/')
        text.pop_back();

    uint32_t hash = (uint32_t(drive) + name_hash(text.data() + 3, uint32_t(text.size() - 3))) &
                    (record_buckets - 1);
    platform::lock_guard guard(dir_record_lock);
    for (dir_record *r = records[hash]; r; r = r->next) {
        if (r->drive == drive && r->length == text.size() &&
            std::memcmp(r->text, text.data(), text.size()) == 0) {
            r->references++;
            return r;
        }
    }
    dir_record *r = static_cast<dir_record *>(heap_alloc_wait(sizeof(dir_record)));
    r->references = 1;
    r->hash = hash;
    r->drive = drive;
    r->length = uint32_t(text.size());
    r->text = copy_text(text.data(), r->length);
    r->next = records[hash];
    records[hash] = r;
    return r;
}

void dir_record_acquire(dir_record *r) {
    if (!r) return;
    platform::lock_guard guard(dir_record_lock);
    r->references++;
}

void dir_record_release(dir_record *r) {
    if (!r) return;
    {
        platform::lock_guard guard(dir_record_lock);
        if (--r->references) return;
        dir_record **link = &records[r->hash & (record_buckets - 1)];
        while (*link && *link != r)
            link = &(*link)->next;
        bool record_in_bucket = *link == r;
        wex_assert("pathhash", record_in_bucket);
        *link = r->next;
    }
    free_text(r->text);
    heap_free(r);
}

bool dir_record_host_path(const dir_record *r, std::string *host) {
    const char *path = dir_record_path(r);
    if (r->drive == drive_c && platform::drive_c_is_host_root) {
        *host = path;
        return true;
    }
    std::string root;
    if (!platform::drive_host_path(r->drive, &root)) return false;
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
        root.pop_back();
    *host = join_path(root, path + 1, r->length - 3);
    return true;
}

// ---- Current-directory tables ------------------------------------------------------------

dir_table *dir_table_create() {
    dir_table *d = static_cast<dir_table *>(heap_alloc_wait(sizeof(dir_table)));
    d->references = 1;
    return d;
}

void dir_table_acquire(dir_table *d) {
    if (!d) return;
    platform::lock_guard guard(dir_table_lock);
    d->references++;
}

void dir_table_release(dir_table *d) {
    if (!d) return;
    {
        platform::lock_guard guard(dir_table_lock);
        if (--d->references) return;
    }
    for (dir_record *r : d->drives)
        dir_record_release(r);
    heap_free(d);
}

dir_record *thread_directory(shell_thread *t, int drive) {
    if (drive == 0) drive = t->current_drive ? t->current_drive : drive_c;
    if (drive < 1 || drive > max_drive) return nullptr;
    dir_record *r = nullptr;
    {
        platform::lock_guard guard(dir_table_lock);
        if (t->curdir) r = t->curdir->drives[drive];
        dir_record_acquire(r);
    }
    if (!r) {
        platform::lock_guard guard(dir_record_lock);
        r = initial_curdir[drive];
        if (r) r->references++;
    }
    return r;
}

bool thread_directory_host(shell_thread *t, std::string *host) {
    dir_record *r = thread_directory(t, 0);
    bool ok = r && dir_record_host_path(r, host);
    dir_record_release(r);
    return ok;
}

void set_thread_directory(shell_thread *t, dir_record *r) {
    dir_record *old = nullptr;
    {
        platform::lock_guard guard(dir_table_lock);
        dir_table *d = t->curdir;
        if (!d || d->references > 1) {
            dir_table *copy = dir_table_create();
            if (d) {
                for (int i = 1; i <= max_drive; i++) {
                    copy->drives[i] = d->drives[i];
                    dir_record_acquire(copy->drives[i]);
                }
                d->references--; // others still hold it
            }
            t->curdir = d = copy;
        }
        old = d->drives[r->drive];
        d->drives[r->drive] = r;
        dir_record_acquire(r);
    }
    dir_record_release(old);
    rehash_after_directory_change(t, r->drive);
}

void set_thread_drive(shell_thread *t, int drive) {
    if (t->current_drive == drive) return;
    t->current_drive = drive;
    rehash_after_drive_change(t);
}

bool directories_init(shell_thread *root) {
    std::string cwd;
    if (!platform::current_directory(&cwd)) return false;
    // A layer whose directories carry their drive ("Z:\\tmp") starts on that drive.
    int drive = drive_c;
    uint32_t skip = 0;
    if (!platform::drive_c_is_host_root && is_drive_prefix(cwd.data(), uint32_t(cwd.size()))) {
        drive = (cwd[0] | 0x20) - 'a' + 1;
        skip = 2;
    }
    dir_record *r = dir_record_create(drive, cwd.data() + skip, uint32_t(cwd.size() - skip));
    dir_record *old;
    {
        platform::lock_guard guard(dir_record_lock);
        old = initial_curdir[drive];
        initial_curdir[drive] = r;
        r->references++;
    }
    dir_record_release(old);
    dir_table *d = dir_table_create();
    d->drives[drive] = r; // the creation reference
    dir_table_release(root->curdir);
    root->curdir = d;
    root->current_drive = drive;

    platform::lock_guard guard(curdir_lock);
    dir_record_acquire(r);
    dir_record_release(applied.directory);
    applied.directory = r;
    applied.drive = drive;
    dir_table_acquire(d);
    dir_table_release(applied.table);
    applied.table = d;
    dir_record_acquire(r);
    dir_record_release(applied.drives[drive]);
    applied.drives[drive] = r;
    return true;
}

void directories_import(shell_thread *root, int drive, const char *value) {
    if (drive < 1 || drive > max_drive || drive == startup.initial_disk) return;
    uint32_t length = uint32_t(std::strlen(value));
    if (!is_drive_prefix(value, length) || (value[0] | 0x20) - 'a' + 1 != drive) return;
    if (length < 3 || (value[2] != '/' && value[2] != '\\')) return;
    dir_record *r = dir_record_create(drive, value + 2, length - 2);
    dir_record *old_initial;
    {
        platform::lock_guard guard(dir_record_lock);
        old_initial = initial_curdir[drive];
        initial_curdir[drive] = r;
    }
    dir_record_release(old_initial);
    set_thread_directory(root, r);
}

void directories_complete() {
    uint32_t mask = platform::logical_drives();
    for (int drive = max_drive; drive >= 1; drive--) {
        if (!((mask >> (drive - 1)) & 1)) continue;
        {
            platform::lock_guard guard(dir_record_lock);
            if (initial_curdir[drive]) continue;
        }
        dir_record *r = dir_record_create(drive, "/", 1);
        {
            platform::lock_guard guard(dir_record_lock);
            initial_curdir[drive] = r;
        }
        if (drive != drive_c) publish_drive(r);
    }
}

// ---- Applying a thread's directory -------------------------------------------------------

void curdir_enter(shell_thread *t) {
    curdir_lock.enter();
    int drive = t->current_drive ? t->current_drive : drive_c;
    dir_record *r = thread_directory(t, drive);
    if (r && (applied.drive != drive || applied.directory != r)) {
        std::string host;
        if (dir_record_host_path(r, &host) && platform::set_current_directory(host.c_str())) {
            applied.drive = drive;
            dir_record_release(applied.directory);
            applied.directory = r;
            r = nullptr;
        }
    }
    dir_record_release(r);

    if (t->curdir == applied.table) return;
    for (int d = 1; d <= max_drive; d++) {
        dir_record *own = thread_directory(t, d);
        if (own == applied.drives[d]) {
            dir_record_release(own);
            continue;
        }
        if (!own) {
            shell_error(t,
                        "Internal error:  Lost track of the initial current directory for drive "
                        "'%c'.",
                        char('a' + d - 1));
            continue;
        }
        // c:'s directory reaches a child as its working directory instead.
        if (d != drive_c) publish_drive(own);
        dir_record_release(applied.drives[d]);
        applied.drives[d] = own;
    }
    dir_table_acquire(t->curdir);
    dir_table_release(applied.table);
    applied.table = t->curdir;
}

void curdir_leave() {
    curdir_lock.leave();
}

void curdir_invalidate() {
    platform::lock_guard guard(curdir_lock);
    applied.drive = 0;
    dir_record_release(applied.directory);
    applied.directory = nullptr;
}

// ---- Path hash tables --------------------------------------------------------------------

namespace {

path_hash_table *new_hash_table() {
    path_hash_table *h = heap_new<path_hash_table>();
    h->references = 1;
    rw_init(&h->lock);
    h->generation = ~0u;
    return h;
}

path_hash_table *own_hash_table(shell_thread *t) {
    if (!t->path_hash) t->path_hash = new_hash_table();
    return t->path_hash;
}

bool entry_relative(const path_entry &e) {
    return e.no_drive || e.not_rooted;
}

// The file-system directory entry e names for thread t.
bool entry_host(shell_thread *t, const path_entry &e, std::string *host) {
    const char *rest = e.no_drive ? e.text : e.text + (is_drive_prefix(e.text, e.length) ? 2 : 0);
    size_t rest_length = e.length - size_t(rest - e.text);
    if (!entry_relative(e)) {
        if (e.drive == drive_c && platform::drive_c_is_host_root) {
            host->assign(rest, rest_length);
            return true;
        }
        std::string root;
        if (!platform::drive_host_path(e.drive, &root)) return false;
        while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
            root.pop_back();
        *host = join_path(root, rest + 1, rest_length - 1);
        return true;
    }
    dir_record *r = thread_directory(t, e.no_drive ? 0 : e.drive);
    std::string base;
    bool ok = r && dir_record_host_path(r, &base);
    dir_record_release(r);
    if (!ok) return false;
    *host = join_path(base, rest, rest_length);
    return true;
}

// The directories listed so far in one pass over the path. A later entry naming one of
// them again (/bin and /usr/bin are often one directory) copies that entry's bit instead
// of listing it again; it keeps its own place in the search order.
struct listed_directories {
    struct listed {
        platform::dir_identity id;
        uint32_t entry;
    };
    std::vector<listed> directories;
};

void copy_entry_bit(path_hash_table *h, uint32_t from, uint32_t to) {
    const uint8_t *source = h->tables[from / 8];
    uint8_t *target = h->tables[to / 8];
    uint8_t from_bit = uint8_t(0x80u >> (from % 8));
    uint8_t to_bit = uint8_t(0x80u >> (to % 8));
    for (uint32_t i = 0; i < hash_buckets; i++)
        if (source[i] & from_bit) target[i] |= to_bit;
}

// Entry d into table h for thread t; the caller holds h for writing and the path lock.
// `pass` is given when every entry it records was hashed in the same pass.
bool hash_entry(shell_thread *t, path_hash_table *h, uint32_t d,
                listed_directories *pass = nullptr) {
    if (t->nohashing == 1) return true;
    uint8_t *&table = h->tables[d / 8];
    if (!table) table = static_cast<uint8_t *>(heap_alloc_wait(hash_buckets));
    if (d / 8 >= h->tables_in_use) h->tables_in_use = d / 8 + 1;
    uint8_t bit = uint8_t(0x80u >> (d % 8));
    h->pending[d / 8] &= uint8_t(~bit);
    const path_entry &e = entries[d];
    if (entry_relative(e) && t->nohashing == 2) {
        for (uint32_t i = 0; i < hash_buckets; i++)
            table[i] |= bit;
        return true;
    }
    for (uint32_t i = 0; i < hash_buckets; i++)
        table[i] &= uint8_t(~bit);
    std::string host;
    if (!entry_host(t, e, &host)) return false;
    platform::dir_listing *listing = platform::dir_open(host.c_str());
    if (!listing) return false;
    platform::dir_identity id{};
    bool identified = pass && platform::dir_identify(listing, &id);
    if (identified) {
        for (const listed_directories::listed &l : pass->directories) {
            if (l.id == id) {
                platform::dir_close(listing);
                copy_entry_bit(h, l.entry, d);
                return true;
            }
        }
    }
    // The table only filters: a name it shows is still probed before it runs, so the
    // listing's names are enough.
    platform::dir_entry file;
    while (platform::dir_next_name(listing, &file)) {
        if (file.attributes & platform::Attr_directory) continue;
        table[name_bucket(file.name.data(), uint32_t(file.name.size()))] |= bit;
    }
    bool ok = platform::last_error() == platform::Err_success;
    platform::dir_close(listing);
    if (ok && identified) pass->directories.push_back({id, d});
    return ok;
}

// Keeps the tables for the entries in force and frees the rest; under the write lock.
void trim_tables(path_hash_table *h) {
    h->tables_in_use = (entry_count + 7) / 8;
    for (uint32_t g = h->tables_in_use; g < max_bit_tables; g++) {
        heap_free(h->tables[g]);
        h->tables[g] = nullptr;
    }
}

template <class Matches> void rehash_matching(shell_thread *t, Matches matches) {
    if (t->nohashing == 1 || !t->path_hash) return;
    path_hash_table *h = t->path_hash;
    rw_lock_write(&h->lock);
    {
        platform::lock_guard guard(path_lock);
        listed_directories pass;
        // A stale table is rebuilt whole by the next search.
        if (h->generation == generation_number)
            for (uint32_t d = 0; d < entry_count; d++)
                if (matches(entries[d])) hash_entry(t, h, d, &pass);
    }
    rw_unlock_write(&h->lock);
}

void count(path_hash_table *h, uint32_t path_hash_table::*counter) {
    platform::lock_guard guard(h->counters_lock);
    h->*counter += 1;
}

} // namespace

void path_hash_acquire(path_hash_table *h) {
    if (!h) return;
    platform::lock_guard guard(hash_refs_lock);
    h->references++;
}

void path_hash_release(path_hash_table *h) {
    if (!h) return;
    {
        platform::lock_guard guard(hash_refs_lock);
        if (--h->references) return;
    }
    for (uint8_t *table : h->tables)
        heap_free(table);
    rw_destroy(&h->lock);
    heap_delete(h);
}

bool rehash_thread(shell_thread *t) {
    if (t->nohashing == 1) return true;
    path_hash_table *h = own_hash_table(t);
    bool ok = true;
    rw_lock_write(&h->lock);
    {
        platform::lock_guard guard(path_lock);
        listed_directories pass;
        for (uint32_t d = 0; d < entry_count; d++)
            if (!hash_entry(t, h, d, &pass)) ok = false;
        trim_tables(h);
        {
            platform::lock_guard counters(h->counters_lock);
            h->hits = h->misses = h->blind_spots = 0;
        }
        h->generation = generation_number;
    }
    rw_unlock_write(&h->lock);
    return ok;
}

// Under the write lock and the path lock.
void mark_all_pending(path_hash_table *h) {
    std::fill(std::begin(h->pending), std::end(h->pending), uint8_t(0));
    for (uint32_t d = 0; d < entry_count; d++) {
        if (!h->tables[d / 8]) h->tables[d / 8] = static_cast<uint8_t *>(heap_alloc_wait(hash_buckets));
        h->pending[d / 8] |= uint8_t(0x80u >> (d % 8));
    }
    trim_tables(h);
}

void rehash_thread_lazily(shell_thread *t) {
    if (t->nohashing == 1) return;
    path_hash_table *h = own_hash_table(t);
    rw_lock_write(&h->lock);
    {
        platform::lock_guard guard(path_lock);
        mark_all_pending(h);
        {
            platform::lock_guard counters(h->counters_lock);
            h->hits = h->misses = h->blind_spots = 0;
        }
        h->generation = generation_number;
    }
    rw_unlock_write(&h->lock);
}

void rehash_after_drive_change(shell_thread *t) {
    rehash_matching(t, [](const path_entry &e) { return e.no_drive; });
}

void rehash_after_directory_change(shell_thread *t, int drive) {
    bool current = drive == (t->current_drive ? t->current_drive : drive_c);
    rehash_matching(t, [drive, current](const path_entry &e) {
        return e.not_rooted && (e.no_drive ? current : e.drive == drive);
    });
}

void rehash_relative(shell_thread *t) {
    rehash_matching(t, entry_relative);
}

// ---- The path table ------------------------------------------------------------------------

bool set_path_list(shell_thread *t, word *directories, bool write_back) {
    path_hash_table *h = t->nohashing != 1 ? own_hash_table(t) : nullptr;
    if (h) rw_lock_write(&h->lock);
    if (write_back) specials.lock.enter();
    bool cut = false;
    {
        platform::lock_guard guard(path_lock);
        uint32_t n = 0;
        for (word *w = directories; w; w = w->next, n++) {
            if (n == max_path_entries) {
                cut = true;
                break;
            }
            path_entry &e = entries[n];
            free_text(e.text);
            e.length = w->length ? w->length : 1;
            e.text = copy_text(w->length ? word_text(w) : ".", e.length);
            for (uint32_t i = 0; i < e.length; i++)
                if (e.text[i] == '\\') e.text[i] = '/';
            if (is_drive_prefix(e.text, e.length)) {
                e.drive = (e.text[0] | 0x20) - 'a' + 1;
                e.no_drive = false;
                e.not_rooted = e.length == 2 || e.text[2] != '/';
            } else {
                // A rooted path without a drive is written natively: it is c:'s.
                e.no_drive = e.not_rooted = e.text[0] != '/';
                e.drive = e.no_drive ? 0 : drive_c;
            }
        }
        for (uint32_t d = n; d < entry_count; d++) {
            free_text(entries[d].text);
            entries[d] = path_entry{};
        }
        entry_count = n;
        generation_number++;
        if (h) {
            // Listed as searches reach them.
            mark_all_pending(h);
            h->generation = generation_number;
        }
        if (write_back) {
            std::string joined;
            for (uint32_t d = 0; d < n; d++) {
                if (d) joined += platform::path_list_separator;
                joined.append(entries[d].text, entries[d].length);
            }
            specials.path = joined;
            specials.path_set = true;
            if (!startup.importing_environment) platform::env_set("PATH", joined.c_str());
        }
    }
    if (write_back) specials.lock.leave();
    if (h) rw_unlock_write(&h->lock);
    if (cut) shell_error(t, "Too many directories in the path.  Maximum allowed is 256.");
    return !cut;
}

bool set_path_table(shell_thread *t, word *directories) {
    return set_path_list(t, directories, false);
}

uint32_t path_count() {
    platform::lock_guard guard(path_lock);
    return entry_count;
}

uint32_t path_generation() {
    platform::lock_guard guard(path_lock);
    return generation_number;
}

bool path_directory(shell_thread *t, uint32_t i, std::string *host) {
    platform::lock_guard guard(path_lock);
    return i < entry_count && entry_host(t, entries[i], host);
}

// ---- Command search ------------------------------------------------------------------------

namespace {

struct search_directory {
    uint32_t entry;
    std::string host;
    uint8_t hashed;  // bit k: kind k of the search has the entry's bit in its bucket
    bool pending;    // not listed yet: listed when the search reaches it
};

// The entry's bits for the search's buckets; inside the table's lock.
uint8_t entry_bits(const path_hash_table *h, uint32_t d, const uint32_t *buckets, int nk) {
    const uint8_t *table = d / 8 < h->tables_in_use ? h->tables[d / 8] : nullptr;
    uint8_t bit = uint8_t(0x80u >> (d % 8));
    uint8_t hashed = 0;
    for (int k = 0; table && k < nk; k++)
        if (table[buckets[k]] & bit) hashed |= uint8_t(1u << k);
    return hashed;
}

bool entry_pending(const path_hash_table *h, uint32_t d) {
    return h->pending[d / 8] & (0x80u >> (d % 8));
}

// Lists a pending directory the search has reached and gives its bits.
void list_pending(shell_thread *t, path_hash_table *h, search_directory &s, uint32_t generation,
                  const uint32_t *buckets, int nk) {
    rw_lock_write(&h->lock);
    {
        platform::lock_guard guard(path_lock);
        if (generation == generation_number && h->generation == generation &&
            s.entry < entry_count && entry_pending(h, s.entry))
            hash_entry(t, h, s.entry);
        s.hashed = entry_bits(h, s.entry, buckets, nk);
    }
    rw_unlock_write(&h->lock);
    s.pending = false;
}

run_result try_candidate(shell_thread *t, const std::string &path, command_kind kind,
                         run_candidate_fn run, void *context) {
    uint32_t attributes = platform::file_attributes(path.c_str());
    if (attributes == platform::invalid_attributes || (attributes & platform::Attr_directory))
        return Run_not_found;
    if (kind == Kind_program && !platform::file_runnable(path.c_str())) return Run_not_found;
    return run(t, path.c_str(), kind, context);
}

bool table_current(path_hash_table *h) {
    if (!h) return false;
    uint32_t built;
    rw_lock_read(&h->lock);
    built = h->generation;
    rw_unlock_read(&h->lock);
    return built == path_generation();
}

// Hashes a directory again after it yielded a file its bits did not show.
void refresh_entry(shell_thread *t, path_hash_table *h, uint32_t d, uint32_t generation) {
    rw_lock_write(&h->lock);
    {
        platform::lock_guard guard(path_lock);
        if (generation == generation_number && h->generation == generation && d < entry_count)
            hash_entry(t, h, d);
    }
    rw_unlock_write(&h->lock);
}

} // namespace

run_result search_path(shell_thread *t, const char *name, uint32_t length, command_kind kind,
                       run_candidate_fn run, void *context) {
    path_hash_table *h = nullptr;
    if (t->nohashing != 1) {
        if (!table_current(t->path_hash)) rehash_thread_lazily(t);
        h = t->path_hash;
        path_hash_acquire(h);
    }

    command_kind kinds[search_kinds];
    std::string names[search_kinds];
    uint32_t buckets[search_kinds];
    int nk = 0;
    if (kind != Kind_none) {
        kinds[nk] = kind;
        names[nk++].assign(name, length);
    } else {
        for (command_kind k : search_order) {
            kinds[nk] = k;
            names[nk].assign(name, length);
            if (k != Kind_program) names[nk].append(".").append(extension_texts[k]);
            nk++;
        }
    }
    for (int k = 0; k < nk; k++)
        buckets[k] = name_bucket(names[k].data(), uint32_t(names[k].size()));
    uint8_t all = uint8_t((1u << nk) - 1);

    // The candidates are taken under the locks and run outside them: a script runs in a
    // thread of its own that searches and may set the path too.
    std::vector<search_directory> directories;
    uint32_t generation;
    if (h) rw_lock_read(&h->lock);
    {
        platform::lock_guard guard(path_lock);
        generation = generation_number;
        directories.reserve(entry_count);
        for (uint32_t d = 0; d < entry_count; d++) {
            search_directory s{d, {}, all, false};
            if (!entry_host(t, entries[d], &s.host)) continue;
            if (h) {
                s.pending = entry_pending(h, d);
                s.hashed = s.pending ? 0 : entry_bits(h, d, buckets, nk);
            }
            directories.push_back(std::move(s));
        }
    }
    if (h) rw_unlock_read(&h->lock);

    run_result result = Run_not_found;
    for (int pass = 1; pass <= (h ? 2 : 1) && result == Run_not_found; pass++) {
        for (search_directory &s : directories) {
            if (s.pending) list_pending(t, h, s, generation, buckets, nk);
            uint8_t candidates = pass == 1 ? s.hashed : uint8_t(~s.hashed & all);
            for (int k = 0; k < nk && result == Run_not_found; k++) {
                if (!(candidates & (1u << k))) continue;
                std::string path = join_path(s.host, names[k].data(), names[k].size());
                result = try_candidate(t, path, kinds[k], run, context);
                if (!h || result == Run_failed) continue;
                if (pass == 1) {
                    count(h,
                          result == Run_done ? &path_hash_table::hits : &path_hash_table::misses);
                } else if (result == Run_done) {
                    count(h, &path_hash_table::blind_spots);
                    refresh_entry(t, h, s.entry, generation);
                }
            }
            if (result != Run_not_found) break;
        }
    }
    path_hash_release(h);
    return result;
}

// ---- hashstat, rehash, unhash, nohashing ---------------------------------------------------

std::string hashstat_text(shell_thread *t) {
    if (t->nohashing == 1)
        return std::string("Path hashing is not active.  Nothing to report.") + platform::line_end;
    uint32_t hits = 0, misses = 0, blind_spots = 0;
    if (path_hash_table *h = t->path_hash) {
        platform::lock_guard guard(h->counters_lock);
        hits = h->hits;
        misses = h->misses;
        blind_spots = h->blind_spots;
    }
    float tries = float(uint64_t(hits) + misses);
    float rate = hits ? 100.0f * float(hits) / tries : 0.0f;
    float average = hits ? tries / float(hits) : 0.0f;
    char text[200];
    std::snprintf(text, sizeof text,
                  "Hit rate:  %.1f%% (%lu hits, %lu misses, %lu blindspots)%sAverage tries:  "
                  "%.2f%s",
                  double(rate), static_cast<unsigned long>(hits),
                  static_cast<unsigned long>(misses), static_cast<unsigned long>(blind_spots),
                  platform::line_end, double(average), platform::line_end);
    return text;
}

bool path_rehash(shell_thread *t) {
    t->nohashing = 0;
    if (rehash_thread(t)) return true;
    t->status = platform::Err_bad_pathname;
    return false;
}

void path_unhash(shell_thread *t) {
    t->nohashing = 1;
    path_hash_release(t->path_hash);
    t->path_hash = nullptr;
}

void set_nohashing(shell_thread *t, int value) {
    value = value < 0 ? 0 : value > 2 ? 2 : value;
    nohashing_explicit = true;
    int old = t->nohashing;
    if (old == value) return;
    t->nohashing = uint8_t(value);
    if (value == 1) {
        path_hash_release(t->path_hash);
        t->path_hash = nullptr;
    } else if (old == 1) {
        rehash_thread(t);
    } else {
        rehash_relative(t);
    }
}

// ---- A thread record's directory state ------------------------------------------------

namespace {

// The record holds its references from the copy on, so releasing a record that never
// ran gives them back too.
void copy_directory_state(shell_thread *t, const shell_thread *parent) {
    t->curdir = parent->curdir;
    dir_table_acquire(t->curdir);
    t->path_hash = parent->path_hash;
    path_hash_acquire(t->path_hash);
    t->dstack = nullptr;
    t->dstack_length = parent->dstack ? parent->dstack_length : 0;
    if (t->dstack_length) {
        size_t bytes = t->dstack_length * sizeof(dir_record *);
        t->dstack = static_cast<dir_record **>(heap_alloc_wait_raw(bytes));
        std::memcpy(t->dstack, parent->dstack, bytes);
        for (uint32_t i = 0; i < t->dstack_length; ++i)
            dir_record_acquire(t->dstack[i]);
    }
}

void drop_directory_state(shell_thread *t) {
    for (uint32_t i = 0; t->dstack && i < t->dstack_length; ++i)
        dir_record_release(t->dstack[i]);
    heap_free(t->dstack);
    t->dstack = nullptr;
    t->dstack_length = 0;
    dir_table_release(t->curdir);
    t->curdir = nullptr;
    path_hash_release(t->path_hash);
    t->path_hash = nullptr;
}

// Every new thread record shares its parent's directories through the threads module's
// hooks, from before any thread starts.
const bool directory_hooks_installed = [] {
    set_thread_directories_copy_hook(copy_directory_state);
    set_thread_directories_drop_hook(drop_directory_state);
    return true;
}();

} // namespace
