// The directory commands and the directory change they share.
#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "shell/builtin.h"
#include "shell/crash.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/specials.h"
#include "shell/pathhash.h"
#include "shell/threads.h"

namespace {

// A cdpath candidate is tried only while it is shorter than this.
constexpr size_t cdpath_candidate_limit = 260;

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// The drive (1 = a:) that a leading letter and colon name, else 0.
int drive_prefix(const char *p, size_t n) {
    if (n < 2 || p[1] != ':') return 0;
    char c = char(p[0] | 0x20);
    return c >= 'a' && c <= 'z' ? c - 'a' + 1 : 0;
}

bool drive_present(int drive) {
    if ((platform::logical_drives() >> (drive - 1)) & 1) return true;
    platform::drives_reload();
    return (platform::logical_drives() >> (drive - 1)) & 1;
}

void invalid_disk(shell_thread *t, char letter) {
    shell_error(t, "An invalid disk, '%c:', was specified.", letter);
    t->status = platform::Err_invalid_drive;
}

// A path of three or more dots goes up one level less than the number of dots.
std::string expand_dots(const std::string &path) {
    size_t start = drive_prefix(path.data(), path.size()) ? 2 : 0;
    size_t dots = path.size() - start;
    if (dots < 3 || path.find_first_not_of('.', start) != std::string::npos) return path;
    std::string out = path.substr(0, start) + "..";
    for (size_t i = 2; i < dots; i++)
        out += "/..";
    return out;
}

int current_drive(const shell_thread *t) {
    return t->current_drive ? t->current_drive : drive_c;
}

// The thread's directory on a drive (0: its current drive); a drive that has none
// yet starts at its root.
dir_record *drive_directory(shell_thread *t, int drive) {
    dir_record *r = thread_directory(t, drive);
    return r ? r : dir_record_create(drive ? drive : current_drive(t), "/", 1);
}

// `rest` taken from `base` by the text, as the system forms full paths: "." is
// dropped and ".." takes off one component, stopping at the root.
std::string resolve(std::string_view base, std::string_view rest) {
    std::vector<std::string_view> parts;
    auto add = [&parts](std::string_view text) {
        size_t i = 0;
        while (i <= text.size()) {
            size_t j = i;
            while (j < text.size() && !is_separator(text[j]))
                j++;
            std::string_view part = text.substr(i, j - i);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            i = j + 1;
        }
    };
    if (rest.empty() || !is_separator(rest[0])) add(base);
    add(rest);
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

enum attempt_result { Attempt_done, Attempt_failed, Attempt_bad_drive, Attempt_unreadable };
struct attempt {
    attempt_result result;
    uint32_t code;
    int drive;
};

// One try at a full path text: the drive checked, the directory made the process's
// (the scratch use of the current directory the system asks for) and read back, then
// stored as the thread's. Nothing is reported here.
attempt try_change(shell_thread *t, const std::string &path, bool change_disk) {
    std::string_view rest = path;
    int current = current_drive(t);
    int drive = drive_prefix(path.data(), path.size());
    if (drive) {
        if (!drive_present(drive)) return {Attempt_bad_drive, platform::Err_invalid_drive, drive};
        rest.remove_prefix(2);
    } else {
        drive = current;
    }
    dir_record *base = drive_directory(t, drive);
    std::string full = resolve(dir_record_path(base), rest);
    dir_record_release(base);

    dir_record *r = dir_record_create(drive, full.data(), uint32_t(full.size()));
    attempt a{Attempt_done, 0, drive};
    std::string host;
    if (!dir_record_host_path(r, &host)) {
        a = {Attempt_failed, platform::last_error(), drive};
    } else {
        curdir_guard g(t);
        if (!platform::set_current_directory(host.c_str())) {
            a = {Attempt_failed, platform::last_error(), drive};
        } else {
            std::string back;
            if (!platform::current_directory(&back))
                a = {Attempt_unreadable, platform::last_error(), drive};
            // The next user of the process's directory applies its own thread's again.
            curdir_invalidate();
        }
    }
    if (a.result == Attempt_done) {
        set_thread_directory(t, r);
        if (drive != current && change_disk) set_thread_drive(t, drive);
    }
    dir_record_release(r);
    return a;
}

void unreadable(shell_thread *t, const attempt &a) {
    shell_error(t, "Could not determine the current directory for drive %c:.  (Return code = %d.)",
                char('A' + a.drive - 1), int(a.code));
}

std::vector<std::string> cdpath_directories() {
    std::vector<std::string> list;
    platform::lock_guard g(specials.lock);
    for (const word *w = specials.cdpath_list; w; w = w->next)
        list.emplace_back(word_text(w) ? word_text(w) : "", w->length);
    return list;
}

// A directory as it is written: the records keep "/", the system may write another.
std::string shown(const dir_record *r) {
    std::string s = dir_record_display(r);
    if (platform::path_separator != '/')
        for (char &c : s)
            if (c == '/') c = platform::path_separator;
    return s;
}

bool report_directory(shell_thread *t, int drive) {
    dir_record *r = drive_directory(t, drive);
    std::string text = shown(r);
    dir_record_release(r);
    text += platform::line_end;
    return builtin_write(t, t->std_out, text.data(), text.size());
}

} // namespace

bool change_directory(shell_thread *t, const char *path, uint32_t length, bool change_disk) {
    std::string typed(path, length);
    if (length == 2 && drive_prefix(path, length)) typed += '.';
    typed = expand_dots(typed);

    attempt first = try_change(t, typed, change_disk);
    switch (first.result) {
    case Attempt_done:
        return true;
    case Attempt_bad_drive:
        invalid_disk(t, typed[0]);
        return false;
    case Attempt_unreadable:
        unreadable(t, first);
        return false;
    case Attempt_failed:
        break;
    }
    bool relative =
        !drive_prefix(typed.data(), typed.size()) && !(typed.size() && is_separator(typed[0]));
    if (relative) {
        for (const std::string &dir : cdpath_directories()) {
            std::string candidate = dir;
            if (candidate.empty() || !is_separator(candidate.back())) candidate += '/';
            candidate += typed;
            if (candidate.size() >= cdpath_candidate_limit) continue;
            attempt a = try_change(t, candidate, change_disk);
            if (a.result == Attempt_done) return true;
            if (a.result == Attempt_unreadable) {
                unreadable(t, a);
                return false;
            }
        }
    }
    shell_error(t, "Couldn't change the current directory to '%s'.", typed.c_str());
    t->status = first.code;
    return false;
}

bool cd_command(word *args, shell_thread *t) {
    char flags[2];
    word *w;
    if (!builtin_start(t, A_cd, args, flags, &w)) return true;
    const char *letters = builtin_by_id(A_cd)->letters;
    char c = option_flag(letters, flags, 'c');
    char r = option_flag(letters, flags, 'r');
    bool change_disk = c == '+' || (!c && t->chgdisk == 1);

    if (!w) {
        bool go_home = (r && r != '+') || (!r && t->cdhome == 1);
        if (!go_home) {
            report_directory(t, 0);
            return true;
        }
        std::string home;
        {
            platform::lock_guard g(specials.lock);
            home = specials.home;
        }
        // home is a path of the file system, which is c:'s, whatever drive is current.
        if (!drive_prefix(home.data(), home.size()) && current_drive(t) != drive_c)
            home.insert(0, "c:");
        change_directory(t, home.data(), uint32_t(home.size()), change_disk);
        return true;
    }

    int drive = drive_prefix(word_text(w), w->length);
    if (w->length == 2 && drive && !change_disk) {
        if (!drive_present(drive))
            invalid_disk(t, word_text(w)[0]);
        else
            report_directory(t, drive);
        return true;
    }
    change_directory(t, word_text(w), w->length, change_disk);
    return true;
}

// ---- The directory stack ----------------------------------------------------------------
// t->dstack[0] is the newest saved entry (element 1); element 0 is the current directory.

namespace {


// An operand made of an optional sign and digits; large values are held at a bound
// no stack reaches.
bool parse_integer(const word *w, long *n) {
    if (!w || !word_text(w) || w->length == 0) return false;
    std::string_view text(word_text(w), w->length);
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string_view::npos)
        return false;
    long value = 0;
    for (; i < text.size(); i++)
        value = std::min(value * 10 + (text[i] - '0'), 1000000000L);
    *n = text[0] == '-' ? -value : value;
    return true;
}

// Changes to a saved entry; its text carries the drive, which becomes current.
bool change_to_record(shell_thread *t, const dir_record *r) {
    return change_directory(t, r->text, r->length, true);
}

void set_stack(shell_thread *t, dir_record **entries, uint32_t count) {
    dir_record **old = t->dstack;
    t->dstack = nullptr;
    if (count) {
        t->dstack = static_cast<dir_record **>(heap_alloc_wait_raw(count * sizeof(dir_record *)));
        std::copy(entries, entries + count, t->dstack);
    }
    t->dstack_length = count;
    heap_free(old);
}

// Takes over the caller's reference to r.
void push_entry(shell_thread *t, dir_record *r) {
    std::vector<dir_record *> entries{r};
    entries.insert(entries.end(), t->dstack, t->dstack + t->dstack_length);
    set_stack(t, entries.data(), uint32_t(entries.size()));
}

void write_failed(shell_thread *t, uint32_t code) {
    shell_error(t, "Error writing stdout.  (For more information, type 'help %d'.)", int(code));
    t->status = code;
}

} // namespace

void list_directory_stack(shell_thread *t) {
    if (t->std_out == platform::invalid_handle || interrupted(t)) return;
    dir_record *current = drive_directory(t, 0);
    std::string text = shown(current);
    dir_record_release(current);
    highlight_writer_hook write = get_highlight_writer_hook();
    if (write) {
        if (uint32_t code = write(t->std_out, text.data(), text.size())) {
            write_failed(t, code);
            return;
        }
    } else {
        text += platform::line_end;
        if (!builtin_write(t, t->std_out, text.data(), text.size())) return;
    }
    for (uint32_t i = 0; i < t->dstack_length; i++) {
        text = shown(t->dstack[i]);
        text += platform::line_end;
        if (!builtin_write(t, t->std_out, text.data(), text.size())) return;
    }
}

bool dirs_command(word *args, shell_thread *t) {
    word *w;
    if (!builtin_start(t, A_dirs, args, {}, &w)) return true;
    list_directory_stack(t);
    return true;
}

bool pushd_command(word *args, shell_thread *t) {
    char flags[2];
    word *w;
    if (!builtin_start(t, A_pushd, args, flags, &w)) return true;
    const char *letters = builtin_by_id(A_pushd)->letters;
    bool copy = option_flag(letters, flags, 'c');
    bool silent = option_flag(letters, flags, 's');

    long n = 0;
    if (copy && w && !parse_integer(w, &n)) {
        shell_error(t, "The built-in pushd command can only accept an integer index to the "
                       "directory stack when you specify the -c (copy) option.");
        t->status = Exit_usage;
        return true;
    }
    bool swap = !copy && !w;
    if (swap) n = 1;
    if (n < 0 || uint64_t(n) > t->dstack_length) {
        shell_error(t, "Tried to reference a non-existent element off the end of the directory "
                       "stack in a pushd command.");
        t->status = Exit_usage;
        return true;
    }

    dir_record *old = drive_directory(t, 0);
    bool changed = true;
    if (!copy)
        changed = w ? change_directory(t, word_text(w), w->length, true)
                    : change_to_record(t, t->dstack[0]);
    else if (n >= 1)
        changed = change_to_record(t, t->dstack[n - 1]);
    if (!changed) {
        dir_record_release(old);
        return true;
    }
    if (swap) {
        dir_record_release(t->dstack[0]);
        t->dstack[0] = old;
    } else {
        push_entry(t, old);
    }
    if (!silent) list_directory_stack(t);
    return true;
}

bool popd_command(word *args, shell_thread *t) {
    char flags[2];
    word *w;
    if (!builtin_start(t, A_popd, args, flags, &w)) return true;
    const char *letters = builtin_by_id(A_popd)->letters;
    bool discard = option_flag(letters, flags, 'd');
    bool silent = option_flag(letters, flags, 's');

    long n = 1;
    if ((w && !parse_integer(w, &n)) || n < 0 || uint64_t(n) > t->dstack_length) {
        shell_error(t, "The built-in popd command can only accept a integer argument n, where "
                       "n > 0 && n < number of elements on the directory stack.  The default "
                       "for n is 1.");
        t->status = Exit_usage;
        return true;
    }
    std::vector<dir_record *> entries(t->dstack, t->dstack + t->dstack_length);
    if (n > 0 && discard) {
        dir_record_release(entries[n - 1]);
        entries.erase(entries.begin() + (n - 1));
        set_stack(t, entries.data(), uint32_t(entries.size()));
    } else if (n > 0) {
        // A failed change leaves the stack as it was.
        if (!change_to_record(t, entries[n - 1])) return true;
        for (long i = 0; i < n; i++)
            dir_record_release(entries[i]);
        set_stack(t, entries.data() + n, uint32_t(entries.size() - n));
    }
    if (!silent) list_directory_stack(t);
    return true;
}

bool rotd_command(word *args, shell_thread *t) {
    char flags[1];
    word *w;
    if (!builtin_start(t, A_rotd, args, flags, &w)) return true;
    bool silent = option_flag(builtin_by_id(A_rotd)->letters, flags, 's');

    long n = 1;
    if (!parse_integer(w, &n)) n = 1;
    long count = long(t->dstack_length) + 1;
    n %= count;
    if (n < 0) n += count;
    if (n > 0) {
        dir_record *old = drive_directory(t, 0);
        dir_record *target = t->dstack[n - 1];
        if (!change_to_record(t, target)) {
            dir_record_release(old);
            return true;
        }
        // The ring turned by n: the entries after n, the old current directory, then
        // the entries before n.
        std::vector<dir_record *> entries(t->dstack + n, t->dstack + t->dstack_length);
        entries.push_back(old);
        entries.insert(entries.end(), t->dstack, t->dstack + (n - 1));
        dir_record_release(target);
        set_stack(t, entries.data(), uint32_t(entries.size()));
    }
    if (!silent) list_directory_stack(t);
    return true;
}
