// The small built-ins: path hashing statistics and control, heap statistics, verify,
// chcp and cls.
#include <string>
#include <string_view>

#include "console/console.h"
#include "shell/builtin.h"
#include "shell/crash.h"
#include "shell/status_codes.h"
#include "shell/pathhash.h"
#include "shell/threads.h"

namespace {

bool write_text(shell_thread *t, const std::string &text) {
    return builtin_write(t, t->std_out, text.data(), text.size());
}

bool starts_with_digit(const word *w) {
    return w->length > 0 && word_text(w)[0] >= '0' && word_text(w)[0] <= '9';
}

bool is_word(const word *w, std::string_view text) {
    return std::string_view(word_text(w), w->length) == text;
}

} // namespace

bool hashstat_command(word *args, shell_thread *t) {
    word *w;
    if (!builtin_start(t, A_hashstat, args, {}, &w)) return true;
    write_text(t, hashstat_text(t));
    return true;
}

bool heapstat_command(word *args, shell_thread *t) {
    word *w;
    if (!builtin_start(t, A_heapstat, args, {}, &w)) return true;
    if (!heapstats) {
        shell_error(t, "Heapstats are disabled.  To get statistics on heap usage, you must start "
                       "the C shell using the -H (heapstats) option.");
        t->status = Exit_usage;
        return true;
    }
    uint32_t count = 0, bytes = 0;
    heap_statistics(&count, &bytes);
    char line[80];
    size_t length = format_to(line, sizeof line, "%u objects, %u bytes used.", count, bytes);
    std::string text(line, length);
    text += platform::line_end;
    write_text(t, text);
    return true;
}

bool rehash_command(word *args, shell_thread *t) {
    word *w;
    if (!builtin_start(t, A_rehash, args, {}, &w)) return true;
    // A failed rebuild leaves status 161 and says nothing.
    path_rehash(t);
    return true;
}

bool unhash_command(word *args, shell_thread *t) {
    word *w;
    if (!builtin_start(t, A_unhash, args, {}, &w)) return true;
    path_unhash(t);
    return true;
}

bool verify_command(word *args, shell_thread *t) {
    word *w;
    if (!builtin_start(t, A_verify, args, {}, &w)) return true;
    if (!w) {
        write_text(t, std::string("Verify is on.") + platform::line_end);
        return true;
    }
    // Writes are always verified here; a mode is accepted and changes nothing.
    if (starts_with_digit(w) || is_word(w, "on") || is_word(w, "off")) return true;
    usage_error(t, *builtin_by_id(A_verify)->help);
    return true;
}

bool chcp_command(word *args, shell_thread *t) {
    word *w;
    if (!builtin_start(t, A_chcp, args, {}, &w)) return true;
    shell_error(t, "Chcp is not implemented on NT.");
    return true;
}

bool cls_command(word *args, shell_thread *t) {
    word *w;
    if (!builtin_start(t, A_cls, args, {}, &w)) return true;
    if (con_is_console(t->std_out)) {
        // The cursor's row becomes the window's top (what was above it stays in the
        // scroll-back), the rest is blanked and the cursor goes to its start.
        screen_state s = con_screen();
        int row = s.cursor_row;
        int need = (s.window_bottom - s.window_top + 1) - (s.rows - row);
        if (need > 0) {
            con_scroll_up(0, s.rows - 1, need);
            row -= need;
        }
        con_clear_rows(row, s.rows - 1);
        con_set_cursor(row, 0);
        return true;
    }
    // A file or pipe gets the clear-screen sequence as its content.
    static constexpr char clear[] = "\033[2J";
    builtin_write(t, t->std_out, clear, sizeof clear - 1);
    return true;
}
