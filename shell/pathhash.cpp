// Command search along the path, path hashing and current directories.
#include "shell/pathhash.h"

dir_record *initial_curdir[max_drive + 1];
platform::critical_section path_lock;
bool nohashing_explicit = false;

command_kind extension_kind(const char *, uint32_t) { return Kind_none; }
dir_record *dir_record_create(int, const char *, uint32_t) { return nullptr; }
void dir_record_acquire(dir_record *) {}
void dir_record_release(dir_record *) {}
std::string dir_record_host_path(const dir_record *) { return {}; }
dir_table *dir_table_create() { return nullptr; }
void dir_table_acquire(dir_table *) {}
void dir_table_release(dir_table *) {}
dir_record *thread_directory(shell_thread *, int) { return nullptr; }
bool thread_directory_host(shell_thread *, std::string *) { return false; }
void set_thread_directory(shell_thread *, dir_record *) {}
void set_thread_drive(shell_thread *, int) {}
bool directories_init(shell_thread *) { return false; }
void directories_import(shell_thread *, int, const char *) {}
void directories_complete() {}
void curdir_enter(shell_thread *) {}
void curdir_leave() {}
void curdir_invalidate() {}
bool set_path_list(shell_thread *, word *, bool) { return true; }
bool set_path_table(shell_thread *, word *) { return true; }
uint32_t path_count() { return 0; }
uint32_t path_generation() { return 0; }
bool path_directory(shell_thread *, uint32_t, std::string *) { return false; }
void path_hash_acquire(path_hash_table *) {}
void path_hash_release(path_hash_table *) {}
bool rehash_thread(shell_thread *) { return true; }
void rehash_after_drive_change(shell_thread *) {}
void rehash_after_directory_change(shell_thread *, int) {}
void rehash_relative(shell_thread *) {}
run_result search_path(shell_thread *, const char *, uint32_t, command_kind, run_candidate_fn,
                       void *) {
    return Run_not_found;
}
std::string hashstat_text(shell_thread *) { return {}; }
bool path_rehash(shell_thread *) { return true; }
void path_unhash(shell_thread *) {}
void set_nohashing(shell_thread *, int) {}
