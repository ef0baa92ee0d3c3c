// The built-in command frame.
#include "shell/builtin.h"

bool (*procedure_exists_hook)(const char *, uint32_t) = nullptr;

const builtin_entry *builtin_by_id(int32_t) { return nullptr; }
int32_t builtin_id(const word *) { return 0; }
bool is_builtin(const word *) { return false; }
bool run_builtin(int32_t, word *, shell_thread *) { return false; }
scan_outcome scan_options(word *args, const char *, std::span<char>, word **operands) {
    *operands = args;
    return Scan_ok;
}
char option_flag(const char *, std::span<const char>, char) { return 0; }
std::string_view option_introducers(char *, size_t) { return "-"; }
void print_help(shell_thread *, const help_record &) {}
void usage_error(shell_thread *, const help_record &) {}
bool builtin_write(shell_thread *, platform::handle, const char *, size_t) { return false; }
void set_output_writer(output_writer) {}
bool change_directory(shell_thread *, const char *, uint32_t, bool) { return false; }
