// rm: removes files and directories, refusing read-only, hidden and system objects and
// non-empty directories unless told otherwise.
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "utilfw/utilfw.h"

namespace {

constexpr const char *usage_lines[] = {" [-rfHSxZilh-] pathname1 [ pathname2 ... ]"};
constexpr const char *help_lines[] = {
    "\n"
    "Removes the files and directories named.  Read-only, hidden and system objects\n"
    "and non-empty directories are refused unless an option allows them.\n"
    "\n"
    "   -r  Remove non-empty directories recursively.\n"
    "   -f  Remove read-only files and directories; a missing name is only a warning.\n"
    "   -H  Hidden files or directories may be removed.\n"
    "   -S  System files or directories may be removed.\n"
    "   -x  All of -r, -f, -H and -S.\n"
    "   -Z  Overwrite each file with zeros before deleting it.\n"
    "   -i  Ask before removing each name given on the command line.\n"
    "   -l  Display each file or directory name while removing it.\n"
    "   -h  Help.\n"
    "\n"
    "A drive, its current directory or a root (d:, ., d:/) is emptied and kept,\n"
    "without -r.  "
    "Symbolic links are removed, never followed.\n",
};
constexpr util_program program{"Remove Files or Directories", usage_lines, help_lines};

// Longest full path and longest single name the system can take.
constexpr size_t path_limit = 4096;
constexpr size_t name_limit = 255;
constexpr size_t zero_piece = 8192;
// Names are written with the system's separator; both are read.
constexpr char sep = platform::path_separator;

struct rm_options {
    bool recursive = false, force = false, hidden = false, system = false;
    bool zero = false, interactive = false, logging = false;
};

enum log_class { Log_plain, Log_directory, Log_system_file, Log_system_dir, Log_readonly_file,
                 Log_readonly_dir, Log_classes };

struct rm_state {
    rm_options opt;
    std::string cwd; // the current drive's current directory (the process's)
    int drive = 3;   // the current drive: c: on POSIX, the letter of cwd elsewhere
    uint32_t drive_mask = 0;
    std::vector<char> zeros;
    platform::handle keyboard = platform::invalid_handle;
    platform::key_decoder keys;
    // With -i: Ctrl-C and its kind, caught so the terminal gets its mode back.
    platform::object *signals = nullptr;
    bool colour_log = false;
    color_attribute colours[Log_classes] = {};
};

rm_state rm;

bool on_option(void *, char letter, const char *) {
    rm_options &o = rm.opt;
    switch (letter) {
    case 'r': o.recursive = true; break;
    case 'f': o.force = true; break;
    case 'H': o.hidden = true; break;
    case 'S': o.system = true; break;
    case 'x': o.recursive = o.force = o.hidden = o.system = true; break;
    case 'Z': o.zero = true; break;
    case 'i': o.interactive = true; break;
    case 'l': o.logging = true; break;
    default: return false;
    }
    return true;
}

// An image drive being worked on: its allocation tables must be written before any exit.
platform::image_volume *open_image = nullptr;

void close_image() {
    platform::image_volume *v = open_image;
    open_image = nullptr;
    if (v && !platform::image_close(v)) {
        uint32_t e = platform::last_error();
        util_fatal(e ? e : platform::Err_write_protect, ":  Couldn't update the drive's allocation tables.\n");
    }
}

[[noreturn]] void fail(uint32_t code, const util_message_pair &m, std::string_view name) {
    util_file_message(0, m, name);
    close_image();
    util_exit(code ? code : 1);
}

uint32_t error_or(uint32_t fallback) {
    uint32_t e = platform::last_error();
    return e ? e : fallback;
}

// ---- Colours of the log -------------------------------------------------------------

bool colour_from(const char *variable, color_record *out) {
    std::string text, error;
    return platform::env_get(variable, &text) && parse_color(text, out, &error);
}

// A partial colour laid over another: the parts it gives replace those of the base.
color_attribute combine(const color_record &p, color_attribute base) {
    color_attribute a = base;
    if (!p.fg_missing) a = color_attribute((a & ~0x07) | (p.attribute & 0x07));
    if (!p.bg_missing) a = color_attribute((a & ~0x70) | (p.attribute & 0x70));
    if (p.brightness) a = color_attribute((a & ~Fg_bright) | (p.attribute & Fg_bright));
    return color_attribute(a | (p.attribute & Bg_bright));
}

void setup_colours() {
    rm.colour_log = con_is_console(util_stderr());
    if (!rm.colour_log) return;
    color_record normal, rec;
    color_attribute n = Attr_default;
    if (colour_from("COLORS", &normal) && !normal.fg_missing && !normal.bg_missing)
        n = normal.attribute;
    // Against the normal colour the setting's own rule; over another colour, combined.
    auto partial = [&](const char *variable, const char *fallback, color_attribute base,
                       bool *given) -> color_attribute {
        color_record r;
        std::string error;
        bool ok = colour_from(variable, &r) || (fallback && parse_color(fallback, &r, &error));
        if (given) *given = ok;
        if (!ok) return base;
        return base == n ? effective_attribute(r, base) : combine(r, base);
    };
    color_attribute dir = partial("DIRECTORIES", "Bright", n, nullptr);
    color_attribute sys = partial("SYSTEMFILES", "Green", n, nullptr);
    bool readonly_given = false;
    color_attribute ro = partial("READONLYFILES", nullptr, n, &readonly_given);
    rm.colours[Log_plain] = n;
    rm.colours[Log_directory] = dir;
    rm.colours[Log_system_file] = sys;
    rm.colours[Log_readonly_file] = ro;
    // The directory forms default to the directory colour with the file colour on top.
    if (colour_from("SYSTEMDIRS", &rec))
        rm.colours[Log_system_dir] = effective_attribute(rec, n);
    else
        rm.colours[Log_system_dir] = partial("SYSTEMFILES", "Green", dir, nullptr);
    if (colour_from("READONLYDIRS", &rec))
        rm.colours[Log_readonly_dir] = effective_attribute(rec, n);
    else
        rm.colours[Log_readonly_dir] = readonly_given ? partial("READONLYFILES", nullptr, dir, nullptr) : dir;
}

void log_name(const std::string &name, uint32_t attributes) {
    if (!rm.opt.logging) return;
    bool dir = attributes & platform::Attr_directory;
    log_class c = (attributes & platform::Attr_system) ? (dir ? Log_system_dir : Log_system_file)
                  : (attributes & platform::Attr_readonly) ? (dir ? Log_readonly_dir : Log_readonly_file)
                  : dir ? Log_directory
                        : Log_plain;
    std::string text;
    if (rm.colour_log) {
        text = color_sequence(rm.colours[Log_plain], rm.colours[c]);
        text += name;
        text += color_sequence(rm.colours[c], rm.colours[Log_plain]);
    } else {
        text = name;
    }
    text += '\n';
    util_error_text(text);
}

// ---- Asking -------------------------------------------------------------------------

void open_keyboard() {
    rm.keyboard = platform::console_open();
    if (rm.keyboard == platform::invalid_handle)
        util_fatal(error_or(platform::Err_invalid_handle), ":  Couldn't open keyboard.\n");
}

[[noreturn]] void interrupted() {
    util_error_text("\n");
    close_image();
    platform::process_exit_interrupted();
}

// A Ctrl-C while asking, or between the answers, ends the program as it would have.
void check_interrupt() {
    if (!rm.signals || !platform::object_signalled(rm.signals)) return;
    platform::ctrl_event e = platform::signals_take();
    if (e != platform::Ctrl_none && e != platform::Ctrl_window_size) interrupted();
}

bool ask(const std::string &name) {
    // Raw before the prompt: a key typed as soon as it shows must not be echoed.
    platform::console_set_mode(rm.keyboard, platform::Console_raw);
    util_error_text("Remove " + name + "? (y/n) ");
    bool yes = false;
    for (;;) {
        platform::key_record key;
        if (!platform::console_read_key_interruptible(rm.keyboard, &rm.keys, &key, rm.signals)) {
            if (platform::last_error() != platform::Err_operation_aborted) break;
            platform::ctrl_event e = platform::signals_take();
            if (e == platform::Ctrl_none || e == platform::Ctrl_window_size) continue;
            platform::console_restore();
            interrupted();
        }
        if (key.kind != platform::Key_kind_key) continue;
        uint32_t c = key.character;
        if (c == 'y' || c == 'Y' || c == 'n' || c == 'N') {
            util_error_text(std::string(1, char(c)));
            yes = c == 'y' || c == 'Y';
            break;
        }
        con_beep();
    }
    platform::console_restore();
    util_error_text("\n");
    return yes;
}

// ---- Removing -----------------------------------------------------------------------

void remove_object(platform::dir_walk *parent, const char *name, std::string &display,
                   bool logged = false);

// The refusals of read-only, hidden and system objects.
void check_allowed(uint32_t a, const std::string &display) {
    if ((a & platform::Attr_readonly) && !rm.opt.force)
        fail(platform::Err_write_protect, {":  Can't remove read-only file '", "' without -f option.\n"},
             display);
    if ((a & platform::Attr_hidden) && !rm.opt.hidden)
        fail(12, {":  Can't remove hidden file '", "' without -H option.\n"}, display);
    if ((a & platform::Attr_system) && !rm.opt.system)
        fail(12, {":  Can't remove system file '", "' without -S option.\n"}, display);
}

// False when the file could not be zero-filled (error set).
bool zero_fill(platform::dir_walk *parent, const char *name) {
    uint64_t size = 0;
    platform::handle h = platform::entry_open_write(parent, name, &size);
    // A link, a pipe or a device holds no data of its own to overwrite.
    if (h == platform::invalid_handle) return platform::last_error() == platform::Err_not_supported;
    bool ok = true;
    for (uint64_t left = size; ok && left > 0;) {
        uint32_t piece = left < zero_piece ? uint32_t(left) : uint32_t(zero_piece);
        uint32_t written = 0;
        ok = platform::handle_write(h, rm.zeros.data(), piece, &written) && written == piece;
        left -= piece;
    }
    ok = ok && platform::file_flush(h);
    uint32_t e = platform::last_error();
    platform::handle_close(h);
    if (!ok) platform::set_last_error(platform::error_code(e ? e : platform::Err_write_protect));
    return ok;
}

bool delete_file(platform::dir_walk *parent, const char *name) {
    if (rm.opt.zero && !zero_fill(parent, name)) return false;
    return platform::entry_delete(parent, name, false);
}

// A file removed on what its listing says, without looking at it first: with -f and no
// coloured log nothing needs its mode. False when not tried or not removed; *logged then
// tells whether its name was already logged.
bool remove_listed(platform::dir_walk *w, const char *name, const std::string &display, bool *logged) {
    *logged = false;
    if (!rm.opt.force || (rm.opt.logging && rm.colour_log)) return false;
    uint32_t a = platform::dir_walk_listed_attributes(w);
    if (a == platform::invalid_attributes || (a & platform::Attr_directory)) return false;
    check_interrupt();
    check_allowed(a, display);
    log_name(display, a);
    *logged = true;
    return delete_file(w, name);
}

// Removes what a directory holds; false when it held nothing.
bool remove_entries(platform::dir_walk *w, std::string &display, bool asking) {
    platform::dir_entry e;
    bool any = false;
    size_t base = display.size();
    bool slash = base && display.back() != sep;
    while (platform::dir_walk_next(w, &e)) {
        any = true;
        display.resize(base);
        if (slash) display += sep;
        display += e.name;
        if (!rm.opt.recursive && !asking) {
            display.resize(base);
            return true;
        }
        if (asking && !ask(display)) continue;
        bool logged;
        // On failure the entry is looked at after all, as if first met.
        if (!remove_listed(w, e.name.c_str(), display, &logged))
            remove_object(w, e.name.c_str(), display, logged);
    }
    display.resize(base);
    return any;
}

void remove_directory(platform::dir_walk *parent, const char *name, std::string &display,
                      uint32_t attributes) {
    log_name(display, attributes);
    for (;;) {
        platform::dir_walk *w = platform::dir_walk_open(parent, name);
        if (!w) fail(error_or(platform::Err_access_denied), {":  Couldn't remove directory '", "'.\n"}, display);
        bool any = remove_entries(w, display, false);
        platform::dir_walk_close(w);
        if (any && !rm.opt.recursive)
            fail(platform::Err_dir_not_empty,
                 {":  Can't remove non-empty directory '", "' without -r option.\n"}, display);
        if (platform::entry_delete(parent, name, true)) return;
        uint32_t e = error_or(platform::Err_access_denied);
        // Entries that came while listing, or a listing that missed some: look again.
        if (e == platform::Err_dir_not_empty && any) continue;
        if (!platform::entry_set_attributes(parent, name, platform::Attr_directory))
            fail(error_or(e), {":  Couldn't set the file attributes for '", "'.\n"}, display);
        if (platform::entry_delete(parent, name, true)) return;
        fail(error_or(e), {":  Couldn't remove directory '", "'.\n"}, display);
    }
}

void remove_object(platform::dir_walk *parent, const char *name, std::string &display, bool logged) {
    check_interrupt();
    uint32_t a = platform::entry_attributes(parent, name);
    if (a == platform::invalid_attributes) {
        uint32_t e = error_or(platform::Err_file_not_found);
        if (rm.opt.force && (e == platform::Err_file_not_found || e == platform::Err_path_not_found)) {
            util_file_message(0, {":  Attempt to remove non-existent file '", "' ignored.\n"}, display);
            return;
        }
        fail(e, {":  File '", "' not found.\n"}, display);
    }
    check_allowed(a, display);
    if (a & platform::Attr_directory) {
        remove_directory(parent, name, display, a);
        return;
    }
    if (!logged) log_name(display, a);
    if (delete_file(parent, name)) return;
    uint32_t e = error_or(platform::Err_access_denied);
    if (platform::entry_set_attributes(parent, name, platform::Attr_normal) && delete_file(parent, name))
        return;
    e = error_or(e);
    if (e == platform::Err_write_protect)
        fail(e, {":  '", "' is on a write-protected drive.\n"}, display);
    fail(e, {":  Delete of '", "' failed.\n"}, display);
}

// Empties a root or a drive's current directory, keeping the directory itself.
void empty_directory(const std::string &path) {
    std::string display = path;
    platform::dir_walk *w = platform::dir_walk_open(nullptr, path.c_str());
    if (!w) {
        uint32_t e = error_or(platform::Err_path_not_found);
        if (rm.opt.force && (e == platform::Err_file_not_found || e == platform::Err_path_not_found)) {
            util_file_message(0, {":  Attempt to remove non-existent file '", "' ignored.\n"}, display);
            return;
        }
        fail(e, {":  File '", "' not found.\n"}, display);
    }
    bool recursive = rm.opt.recursive;
    // Its own entries go without -r, as a root's do; what they hold still needs it.
    rm.opt.recursive = true;
    bool asking = rm.opt.interactive;
    platform::dir_entry e;
    size_t base = display.size();
    bool slash = display.back() != sep;
    while (platform::dir_walk_next(w, &e)) {
        display.resize(base);
        if (slash) display += sep;
        display += e.name;
        if (asking && !ask(display)) continue;
        rm.opt.recursive = recursive;
        bool logged;
        if (!remove_listed(w, e.name.c_str(), display, &logged))
            remove_object(w, e.name.c_str(), display, logged);
        rm.opt.recursive = true;
    }
    rm.opt.recursive = recursive;
    platform::dir_walk_close(w);
}

// ---- Image drives ----------------------------------------------------------------------

void missing(const std::string &display, uint32_t e) {
    if (rm.opt.force && (e == platform::Err_file_not_found || e == platform::Err_path_not_found)) {
        util_file_message(0, {":  Attempt to remove non-existent file '", "' ignored.\n"}, display);
        return;
    }
    fail(e, {":  File '", "' not found.\n"}, display);
}

void remove_image_object(platform::image_entry &e, std::string &display) {
    check_interrupt();
    platform::image_volume *v = open_image;
    check_allowed(e.attributes, display);
    log_name(display, e.attributes);
    if (e.attributes & platform::Attr_directory) {
        std::vector<platform::image_entry> children;
        if (!platform::image_list(v, &e, &children))
            fail(error_or(platform::Err_unrecognized_volume), {":  Couldn't remove directory '", "'.\n"}, display);
        if (!children.empty() && !rm.opt.recursive)
            fail(platform::Err_dir_not_empty,
                 {":  Can't remove non-empty directory '", "' without -r option.\n"}, display);
        size_t base = display.size();
        for (platform::image_entry &child : children) {
            display.resize(base);
            display += sep;
            display += child.name;
            remove_image_object(child, display);
        }
        display.resize(base);
        if (!platform::image_delete(v, e))
            fail(error_or(platform::Err_write_protect), {":  Couldn't remove directory '", "'.\n"}, display);
        return;
    }
    auto attempt = [&] {
        return (!rm.opt.zero || platform::image_zero(v, e)) && platform::image_delete(v, e);
    };
    if (attempt()) return;
    uint32_t err = error_or(platform::Err_write_protect);
    if (platform::image_set_attributes(v, &e, platform::Attr_normal) && attempt()) return;
    err = error_or(err);
    if (err == platform::Err_write_protect)
        fail(err, {":  '", "' is on a write-protected drive.\n"}, display);
    fail(err, {":  Delete of '", "' failed.\n"}, display);
}

bool same_name(const std::string &a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (util_lower(uint8_t(a[i])) != util_lower(uint8_t(b[i]))) return false;
    return true;
}

// A path on a drive mapped to a FAT image: the root is emptied, a name is removed.
void remove_on_image(platform::image_volume *v, const std::string &path, bool empty_it) {
    open_image = v;
    std::vector<std::string_view> parts;
    std::string_view rest = std::string_view(path).substr(3);
    while (!rest.empty()) {
        size_t cut = rest.find(sep);
        parts.push_back(rest.substr(0, cut));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    std::vector<platform::image_entry> entries;
    platform::image_entry dir;
    bool in_root = true;
    std::string display = path.substr(0, 3);
    for (size_t i = 0;; ++i) {
        if (!platform::image_list(v, in_root ? nullptr : &dir, &entries))
            fail(error_or(platform::Err_unrecognized_volume), {":  File '", "' not found.\n"}, path);
        if (i == parts.size()) break;
        auto it = entries.begin();
        while (it != entries.end() && !same_name(it->name, parts[i]))
            ++it;
        if (i) display += sep;
        display += parts[i];
        bool last = i + 1 == parts.size();
        if (it == entries.end()) {
            missing(display, last ? platform::Err_file_not_found : platform::Err_path_not_found);
            close_image();
            return;
        }
        if (!last && !(it->attributes & platform::Attr_directory)) {
            missing(display, platform::Err_path_not_found);
            close_image();
            return;
        }
        if (last && !empty_it) {
            if (!rm.opt.interactive || ask(display)) remove_image_object(*it, display);
            close_image();
            return;
        }
        dir = *it;
        in_root = false;
    }
    // Its own entries go without -r, as a root's do; what they hold still needs it.
    for (platform::image_entry &e : entries) {
        std::string name = display;
        if (name.back() != sep) name += sep;
        name += e.name;
        if (rm.opt.interactive && !ask(name)) continue;
        remove_image_object(e, name);
    }
    close_image();
}

// ---- Operands -------------------------------------------------------------------------

struct resolved {
    int drive = 3; // 1 = a:
    std::string path;     // full system path: "/x/y" on c: of POSIX, "d:/x" elsewhere
    std::string root;     // "/" or "d:/"
    std::string current;  // that drive's current directory
};

// Where c: is the host's root its names carry no letter; elsewhere every name has one.
bool lettered(int drive) {
    return !platform::drive_c_is_host_root || drive != 3;
}

std::string root_of(int drive) {
    if (!lettered(drive)) return std::string(1, sep);
    return std::string{char('a' + drive - 1), ':', sep};
}

std::string drive_current(int drive) {
    if (drive == rm.drive) return rm.cwd;
    std::string root = root_of(drive);
    std::string value;
    char variable[4] = {'=', char('A' + drive - 1), ':', 0};
    if (!platform::env_get(variable, &value) || value.size() < 2 || value[1] != ':') return root;
    std::string rest = value.substr(2);
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.erase(0, 1);
    return root + rest;
}

// Resolves an operand as the system does: drive, root or current directory, "." and "..".
void resolve(const std::string &operand, resolved *r) {
    std::string text = operand;
    if (!text.empty() && text.back() == ':') text += '.';
    const char *p = text.c_str();
    char letter = p[0] | 0x20;
    if (letter >= 'a' && letter <= 'z' && p[1] == ':') {
        r->drive = letter - 'a' + 1;
        p += 2;
        if (!(rm.drive_mask & (1u << (r->drive - 1)))) {
            std::string m = ":  Drive '";
            m += char(letter);
            m += ":' is not a valid device.\n";
            util_fatal(platform::Err_invalid_drive, m);
        }
    }
    r->root = root_of(r->drive);
    r->current = drive_current(r->drive);
    std::string full = (*p == '/' || *p == '\\') ? r->root : r->current;
    std::vector<std::string> parts;
    auto split = [&](std::string_view s, bool checked) {
        size_t i = 0;
        while (i <= s.size()) {
            size_t j = s.find_first_of("/\\", i);
            if (j == std::string_view::npos) j = s.size();
            std::string_view part = s.substr(i, j - i);
            i = j + 1;
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
                continue;
            }
            if (checked && part.size() > name_limit)
                fail(platform::Err_filename_too_long, {":  '", "' was too long to properly resolve.\n"},
                     operand);
            parts.emplace_back(part);
        }
    };
    auto joined = [&] {
        std::string out = r->root;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i) out += sep;
            out += parts[i];
        }
        return out;
    };
    size_t skip = lettered(r->drive) ? 2 : 0;
    // The current directory in the same form, so the two compare.
    split(std::string_view(r->current).substr(skip), false);
    r->current = joined();
    parts.clear();
    split(std::string_view(full).substr(skip), false);
    split(p, true);
    std::string out = joined();
    if (out.size() > path_limit)
        fail(platform::Err_filename_too_long, {":  '", "' was too long to properly resolve.\n"}, operand);
    r->path = std::move(out);
}

// Where c: is the host's root, a drive mapped to it (or to a link to it) reaches it too.
bool is_host_root(const std::string &path) {
    if (!platform::drive_c_is_host_root) return false;
    platform::dir_identity a{}, b{};
    platform::dir_listing *d = platform::dir_open(path.c_str());
    bool known = d && platform::dir_identify(d, &a);
    platform::dir_close(d);
    if (!known) return false;
    d = platform::dir_open("/");
    known = d && platform::dir_identify(d, &b);
    platform::dir_close(d);
    return known && a == b;
}

void remove_operand(const std::string &operand) {
    // An empty name names nothing (it would otherwise resolve to the current directory).
    if (operand.empty()) {
        missing(operand, platform::Err_file_not_found);
        return;
    }
    resolved r;
    r.drive = rm.drive;
    resolve(operand, &r);
    if (r.path == "/")
        fail(platform::Err_access_denied,
             {":  Won't empty '", "', the root of the file system.\n"}, r.path);
    bool empty_it = r.path == r.root || r.path == r.current;
    if (lettered(r.drive)) {
        platform::image_volume *v = platform::image_open(r.drive, true);
        if (v) {
            remove_on_image(v, r.path, empty_it);
            return;
        }
        uint32_t e = error_or(platform::Err_not_ready);
        if (e == platform::Err_write_protect)
            fail(e, {":  '", "' is on a write-protected drive.\n"}, r.path);
        if (e != platform::Err_not_supported) fail(e, {":  File '", "' not found.\n"}, r.path);
        // Every drive root of the system is a whole file system; only diskette images
        // are emptied there.
        if (!platform::drive_c_is_host_root && r.path == r.root)
            fail(platform::Err_access_denied,
                 {":  Won't empty '", "', the root of the file system.\n"}, r.path);
    }
    if (empty_it) {
        if (is_host_root(r.path))
            fail(platform::Err_access_denied,
                 {":  Won't empty '", "', the root of the file system.\n"}, r.path);
        empty_directory(r.path);
        return;
    }
    if (rm.opt.interactive && !ask(r.path)) return;
    std::string display = r.path;
    remove_object(nullptr, r.path.c_str(), display);
}

} // namespace

int main(int argc, char **argv) {
    util_start(argc, argv, program);
    util_options options{"rfHSxZil", "", false, on_option, nullptr, nullptr};
    int first = util_scan_options(argc, argv, options);
    if (first >= argc) util_usage_error();

    if (!platform::current_directory(&rm.cwd))
        util_fatal(error_or(platform::Err_path_not_found), ":  Couldn't get the current directory.\n");
    if (rm.cwd.size() > path_limit) util_fatal(111, ":  Current directory overran the buffer.\n");
    if (!platform::drive_c_is_host_root && rm.cwd.size() >= 2 && rm.cwd[1] == ':') {
        int letter = rm.cwd[0] | 0x20;
        if (letter >= 'a' && letter <= 'z') rm.drive = letter - 'a' + 1;
    }
    rm.drive_mask = platform::logical_drives();
    if (rm.opt.zero) rm.zeros.assign(zero_piece, 0);
    if (rm.opt.interactive) {
        open_keyboard();
        rm.signals = platform::signals_capture();
    }
    if (rm.opt.logging) setup_colours();

    for (int i = first; i < argc; ++i)
        remove_operand(argv[i]);
    util_exit(0);
}
