// Command search along the path, path hashing, directory records and the
// per-thread current directories.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "shell/allocate.h"
#include "shell/threads.h"

inline constexpr uint32_t max_path_entries = 256;
inline constexpr uint32_t hash_buckets = 1024;
inline constexpr uint32_t max_bit_tables = max_path_entries / 8;
inline constexpr int max_drive = 26; // z:
inline constexpr int drive_c = 3;

// ---- The name hash -------------------------------------------------------------------
// Each character counts as a signed byte. Names are hashed exactly as written: file
// names are case-sensitive here, so folding would merge names that differ.
constexpr uint32_t name_hash(const char *name, uint32_t length) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; i++) {
        uint32_t c = uint32_t(int32_t(static_cast<signed char>(name[i])));
        h = h + (c ^ (h << 1));
    }
    return h;
}
constexpr uint32_t name_bucket(const char *name, uint32_t length) {
    return name_hash(name, length) & (hash_buckets - 1);
}
static_assert(name_hash("a", 1) == 97);
static_assert(name_bucket("ab", 2) == 257);

// ---- Kinds of command file -----------------------------------------------------------
// The extension table's order (wex, exe, com, cmd, bat); Kind_program is a runnable
// file found under the bare name.
enum command_kind : int {
    Kind_none = -1,
    Kind_wex = 0,
    Kind_exe = 1,
    Kind_com = 2,
    Kind_cmd = 3,
    Kind_bat = 4,
    Kind_program = 5,
};
inline constexpr int extension_count = 5;
inline constexpr const char *extension_texts[extension_count] = {"wex", "exe", "com", "cmd", "bat"};
// What a search tries in each directory, in order.
inline constexpr command_kind search_order[] = {Kind_wex, Kind_program, Kind_exe,
                                                Kind_com, Kind_cmd,     Kind_bat};
inline constexpr int search_kinds = int(sizeof(search_order) / sizeof(search_order[0]));
static_assert(search_kinds == extension_count + 1);

// The kind of an extension text (without the "."), Kind_none when it is not one of
// the table's.
command_kind extension_kind(const char *extension, uint32_t length);

// ---- Directory records ---------------------------------------------------------------
// The interned text of one current directory: the lower-case drive letter, ":" and
// the path with "/" separators ("c:/home/ann", "d:/"). Reference counts change
// under the directory-record lock.
struct dir_record {
    dir_record *next; // in its bucket
    uint32_t references;
    uint32_t hash;
    int drive; // 1 = a:
    uint32_t length;
    char *text;
};

// Returns the record for drive and path (the part after "x:", beginning with "/"),
// the existing one with one more reference when it is already interned.
dir_record *dir_record_create(int drive, const char *path, uint32_t length);
void dir_record_acquire(dir_record *r); // null is allowed
void dir_record_release(dir_record *r); // null is allowed
// The path after the drive ("/home/ann").
inline const char *dir_record_path(const dir_record *r) {
    return r->text + 2;
}
// The directory as the user sees it: c:'s paths natively, other drives with the letter.
inline const char *dir_record_display(const dir_record *r) {
    return r->drive == drive_c && platform::drive_c_is_host_root ? r->text + 2 : r->text;
}
// The file-system path of a record; false when its drive maps no directory.
bool dir_record_host_path(const dir_record *r, std::string *host);

// Each drive's directory at start-up, filled by the start-up code; used when a
// thread's table has no record for a drive.
extern dir_record *initial_curdir[max_drive + 1];

// ---- Current-directory tables --------------------------------------------------------
// Shared by reference count between a thread and the threads started from it, and
// copied by the thread that changes it.
struct dir_table {
    uint32_t references;
    dir_record *drives[max_drive + 1];
};

dir_table *dir_table_create();
void dir_table_acquire(dir_table *d); // null is allowed
void dir_table_release(dir_table *d); // null is allowed

// The thread's directory record for a drive (0 = its current drive), from its table or
// from initial_curdir; null when there is none. The caller releases it.
dir_record *thread_directory(shell_thread *t, int drive);
// The file-system path of the thread's current directory; false when it has none.
bool thread_directory_host(shell_thread *t, std::string *host);
// Makes `r` the thread's directory of its drive (the table is copied first when
// shared) and hashes the relative path entries again. Takes its own reference.
void set_thread_directory(shell_thread *t, dir_record *r);
// Makes `drive` the thread's current drive and hashes the drive-relative entries again.
void set_thread_drive(shell_thread *t, int drive);

// Start-up: the process's directory becomes c:'s initial directory and the root
// record's table; false when the current directory cannot be read.
bool directories_init(shell_thread *root);
// Start-up: an inherited "=X:" entry (value "X:/path") for drive X; ignored for the
// initial drive and for values that are not a drive and a rooted path.
void directories_import(shell_thread *root, int drive, const char *value);
// Start-up: every present drive without a record gets its root and its "=X:" entry.
void directories_complete();

// ---- Applying a thread's directory to the process ------------------------------------
// Takes the current-directory lock and makes the process's directory the thread's,
// publishing the "=X:" entries (drives other than c:) that children inherit. The
// caller makes its system call and then leaves.
void curdir_enter(shell_thread *t);
void curdir_leave();
class curdir_guard {
  public:
    explicit curdir_guard(shell_thread *t) { curdir_enter(t); }
    ~curdir_guard() { curdir_leave(); }
    curdir_guard(const curdir_guard &) = delete;
    curdir_guard &operator=(const curdir_guard &) = delete;
};
// Call (inside the lock) after using the process's directory as scratch space, so
// the next enter applies the thread's directory again.
void curdir_invalidate();

// ---- The path table ------------------------------------------------------------------
// Process-wide; changes only through set_path_list.
struct path_entry {
    char *text; // the directory with "/" separators; "." for an empty word
    uint32_t length;
    int drive;       // 1 = a:; 0 when it names none. A rooted path without a drive is c:'s.
    bool no_drive;   // relative to the current drive
    bool not_rooted; // relative to the drive's current directory
};

extern platform::critical_section path_lock;

// Sets the path from a word list of directories (an empty word means "."); with
// write_back, PATH is set to the list joined with ":". False when the list was cut
// at 256 entries (with the message).
bool set_path_list(shell_thread *t, word *directories, bool write_back);
// The PATH setter's form: the list split at ":".
bool set_path_table(shell_thread *t, word *directories);

uint32_t path_count();
uint32_t path_generation();
// Entry i as the file-system directory the thread would search; false when it is out
// of range or its drive has no directory.
bool path_directory(shell_thread *t, uint32_t i, std::string *host);

// ---- Path hash tables ----------------------------------------------------------------
struct path_hash_table {
    uint32_t references; // under the hash-table reference lock
    rw_lock lock;        // searches read, hashing writes
    // Table g covers entries 8g .. 8g+7; entry d owns bit 1 << (7 - d % 8).
    uint8_t *tables[max_bit_tables];
    uint32_t tables_in_use;
    // Entries whose bits are still to be listed (same bit layout): a directory is listed
    // on the first search that reaches it, not before.
    uint8_t pending[max_bit_tables];
    uint32_t generation; // of the path it was built for
    platform::critical_section counters_lock;
    uint32_t hits, misses, blind_spots;
};

void path_hash_acquire(path_hash_table *h); // null is allowed
void path_hash_release(path_hash_table *h); // null is allowed

// Hashes every entry for the thread (creating its table); false when a directory
// could not be listed. Nothing with nohashing 1.
bool rehash_thread(shell_thread *t);
// The same, each directory listed only when a search first reaches it (start-up, a new
// path); what every search then sees is the same as after rehash_thread.
void rehash_thread_lazily(shell_thread *t);
// Partial rehash after the thread's current drive changed, after its directory on
// `drive` changed, or of every relative entry.
void rehash_after_drive_change(shell_thread *t);
void rehash_after_directory_change(shell_thread *t, int drive);
void rehash_relative(shell_thread *t);

// ---- Command search ------------------------------------------------------------------
enum run_result {
    Run_not_found = 0, // nothing ran; the search goes on
    Run_done = 1,      // the candidate ran
    Run_failed = 2,    // the candidate could not be run and the runner reported it
};
// Runs one candidate: `path` is the file-system path, `kind` how to run it.
using run_candidate_fn = run_result (*)(shell_thread *t, const char *path, command_kind kind,
                                        void *context);

// Searches the path for a name without path part. With `kind` set, the name carries
// that extension and only it is tried; with Kind_none every kind is tried in each
// directory in search_order. Hashed directories are probed first; with hashing on,
// the rest are probed after them.
run_result search_path(shell_thread *t, const char *name, uint32_t length, command_kind kind,
                       run_candidate_fn run, void *context);

// ---- Operations of hashstat, rehash, unhash and the nohashing setting ------------------
// The hashstat report (with the platform's line ends).
std::string hashstat_text(shell_thread *t);
// Turns hashing on and rebuilds the table; false with status 161 when a directory
// could not be listed.
bool path_rehash(shell_thread *t);
// Turns hashing off and drops the thread's table.
void path_unhash(shell_thread *t);
// A new nohashing value (clamped to 0..2) from the variable; records that it was set.
void set_nohashing(shell_thread *t, int value);
// True once the nohashing variable was assigned; start-up then leaves it alone.
extern bool nohashing_explicit;
