// The static atom table and its hash index, both built at compile time.
#include "shell/atoms.h"

#include <bit>
#include <cstring>
#include <iterator>

namespace {

struct atom_def {
    int32_t id;
    const char *text;
};

// In id order; the table below checks that at compile time.
constexpr atom_def defs[] = {
    {A_empty_low, ""},
    {A_empty, ""},
    {A_ctrl_c, "^C"},
    {A_ctrl_d, "^D"},
    {A_ctrl_g, "^G"},
    {A_backspace, ""},
    {A_tab, "\t"},
    {A_newline, "\n"},
    {A_vtab, "\v"},
    {A_formfeed, "\f"},
    {A_cr, "\r"},
    {A_ctrl_y, "^Y"},
    {A_ctrl_z, "^Z"},
    {A_escape, "^["},
    {A_blank, " "},
    {A_bang, "!"},
    {A_dquote, "\""},
    {A_hash, "#"},
    {A_dollar, "$"},
    {A_percent, "%"},
    {A_amp, "&"},
    {A_squote, "'"},
    {A_lparen, "("},
    {A_rparen, ")"},
    {A_star, "*"},
    {A_plus, "+"},
    {A_comma, ","},
    {A_minus, "-"},
    {A_dot, "."},
    {A_slash, "/"},
    {A_colon, ":"},
    {A_semicolon, ";"},
    {A_lt, "<"},
    {A_equals, "="},
    {A_gt, ">"},
    {A_question, "?"},
    {A_at, "@"},
    {A_lbracket, "["},
    {A_backslash, "\\"},
    {A_rbracket, "]"},
    {A_caret, "^"},
    {A_backquote, "`"},
    {A_lbrace, "{"},
    {A_bar, "|"},
    {A_rbrace, "}"},
    {A_tilde, "~"},

    {A_negate, ""},
    {A_plus_unary, ""},
    {A_postinc, ""},
    {A_postdec, ""},

    {A_power, "**"},
    {A_andand, "&&"},
    {A_oror, "||"},
    {A_minusminus, "--"},
    {A_plusplus, "++"},
    {A_shl, "<<"},
    {A_shr, ">>"},
    {A_intdiv, "//"},
    {A_and_assign, "&="},
    {A_div_assign, "/="},
    {A_add_assign, "+="},
    {A_sub_assign, "-="},
    {A_or_assign, "|="},
    {A_mul_assign, "*="},
    {A_mod_assign, "%="},
    {A_xor_assign, "^="},
    {A_eq, "=="},
    {A_ne, "!="},
    {A_le, "<="},
    {A_ge, ">="},
    {A_match, "=~"},
    {A_nomatch, "!~"},

    {A_test_d, "-d"},
    {A_test_e, "-e"},
    {A_test_f, "-f"},
    {A_test_o, "-o"},
    {A_test_r, "-r"},
    {A_test_w, "-w"},
    {A_test_x, "-x"},
    {A_test_z, "-z"},
    {A_test_C, "-C"},
    {A_test_A, "-A"},
    {A_test_D, "-D"},
    {A_test_H, "-H"},
    {A_test_R, "-R"},
    {A_test_S, "-S"},

    {A_redir_clobber, ">!"},
    {A_redir_err, ">&"},
    {A_pipe_err, "|&"},
    {A_power_assign, "**="},
    {A_shl_assign, "<<="},
    {A_shr_assign, ">>="},
    {A_intdiv_assign, "//="},
    {A_redir_err_clobber, ">&!"},
    {A_append_err, ">>&"},
    {A_append_clobber, ">>!"},
    {A_append_err_clobber, ">>&!"},

    {A_alias, "alias"},
    {A_break, "break"},
    {A_by, "by"},
    {A_case, "case"},
    {A_continue, "continue"},
    {A_default, "default"},
    {A_do, "do"},
    {A_elif, "elif"},
    {A_else, "else"},
    {A_end, "end"},
    {A_exit, "exit"},
    {A_for, "for"},
    {A_foreach, "foreach"},
    {A_goto, "goto"},
    {A_if, "if"},
    {A_local, "local"},
    {A_calc, "calc"},
    {A_onintr, "onintr"},
    {A_proc, "proc"},
    {A_repeat, "repeat"},
    {A_return, "return"},
    {A_set, "set"},
    {A_setenv, "setenv"},
    {A_setkey, "setkey"},
    {A_shift, "shift"},
    {A_switch, "switch"},
    {A_then, "then"},
    {A_time, "time"},
    {A_to, "to"},
    {A_unalias, "unalias"},
    {A_unlocal, "unlocal"},
    {A_unproc, "unproc"},
    {A_unset, "unset"},
    {A_unsetenv, "unsetenv"},
    {A_unsetkey, "unsetkey"},
    {A_until, "until"},
    {A_while, "while"},

    {A_aux, "aux"},
    {A_clock_dev, "clock$"},
    {A_con, "con"},
    {A_com1, "com1"},
    {A_com2, "com2"},
    {A_com3, "com3"},
    {A_com4, "com4"},
    {A_com5, "com5"},
    {A_com6, "com6"},
    {A_com7, "com7"},
    {A_com8, "com8"},
    {A_kbd_dev, "kbd$"},
    {A_lpt1, "lpt1"},
    {A_lpt2, "lpt2"},
    {A_lpt3, "lpt3"},
    {A_lpt4, "lpt4"},
    {A_nul, "nul"},
    {A_prn, "prn"},
    {A_pointer_dev, "pointer$"},
    {A_screen_dev, "screen$"},

    {A_cd, "cd"},
    {A_chcp, "chcp"},
    {A_chdir, "chdir"},
    {A_cls, "cls"},
    {A_dirs, "dirs"},
    {A_echo, "echo"},
    {A_eval, "eval"},
    {A_hashstat, "hashstat"},
    {A_heapstat, "heapstat"},
    {A_history, "history"},
    {A_kill, "kill"},
    {A_popd, "popd"},
    {A_ps, "ps"},
    {A_pushd, "pushd"},
    {A_rehash, "rehash"},
    {A_rotd, "rotd"},
    {A_sleep, "sleep"},
    {A_source, "source"},
    {A_unhash, "unhash"},
    {A_verify, "verify"},
    {A_wait, "wait"},

    {A_sort, "sort"},
    {A_more, "more"},
    {A_sectout, "sectout"},
    {A_sectin, "sectin"},
    {A_dlab, "dlab"},
    {A_label, "label"},
    {A_tabs, "tabs"},
    {A_rm, "rm"},
    {A_older, "older"},
    {A_newer, "newer"},
    {A_conlines, "conlines"},
    {A_arglen, "arglen"},
    {A_showargs, "showargs"},
    {A_ls, "ls"},
    {A_cp, "cp"},
    {A_mv, "mv"},
    {A_cat, "cat"},
    {A_dir, "dir"},
    {A_copy, "copy"},
    {A_del, "del"},
    {A_erase, "erase"},
    {A_type, "type"},
    {A_md, "md"},
    {A_mkdir, "mkdir"},
    {A_rd, "rd"},
    {A_rmdir, "rmdir"},
    {A_ren, "ren"},
    {A_rename, "rename"},
    {A_find, "find"},
    {A_grep, "grep"},
    {A_diff, "diff"},
    {A_head, "head"},
    {A_tail, "tail"},
    {A_touch, "touch"},
    {A_chmod, "chmod"},
    {A_date, "date"},
    {A_ver, "ver"},
    {A_vol, "vol"},
    {A_start, "start"},
    {A_attrib, "attrib"},
    {A_xcopy, "xcopy"},

    {A_wex, "wex"},
    {A_cmd, "cmd"},

    {A_breaksw, "breaksw"},
    {A_endif, "endif"},
    {A_endsw, "endsw"},

    {A_childpath, "childpath"},
    {A_driveno, "driveno"},
    {A_fullpath, "fullpath"},
    {A_fullmixedpath, "fullmixedpath"},
    {A_mixedpath, "mixedpath"},
    {A_samepath, "samepath"},
    {A_shortname, "shortname"},
    {A_longname, "longname"},
    {A_ansi, "ansi"},
    {A_char, "char"},
    {A_code, "code"},
    {A_concat, "concat"},
    {A_isinteger, "isinteger"},
    {A_isnumber, "isnumber"},
    {A_printf, "printf"},
    {A_strindex, "strindex"},
    {A_strlen, "strlen"},
    {A_substr, "substr"},
    {A_upper, "upper"},
    {A_lower, "lower"},
    {A_reverse, "reverse"},
    {A_abs, "abs"},
    {A_acos, "acos"},
    {A_asin, "asin"},
    {A_atan, "atan"},
    {A_ceil, "ceil"},
    {A_cos, "cos"},
    {A_cosh, "cosh"},
    {A_exp, "exp"},
    {A_floor, "floor"},
    {A_log, "log"},
    {A_log2, "log2"},
    {A_log10, "log10"},
    {A_round, "round"},
    {A_sin, "sin"},
    {A_sinh, "sinh"},
    {A_sqrt, "sqrt"},
    {A_tan, "tan"},
    {A_tanh, "tanh"},

    {A_COMSPEC, "COMSPEC"},
    {A_ESCAPESYM, "ESCAPESYM"},
    {A_HOME, "HOME"},
    {A_PATH, "PATH"},
    {A_CDPATH, "CDPATH"},
    {A_PROMPT1, "PROMPT1"},
    {A_PROMPT2, "PROMPT2"},
    {A_WEXTITLE, "WEXTITLE"},
    {A_SHELL, "SHELL"},
    {A_COLORS, "COLORS"},
    {A_DUPLICATES, "DUPLICATES"},
    {A_MATCHFAIL, "MATCHFAIL"},
    {A_HIGHLIGHT, "HIGHLIGHT"},
    {A_MIXEDCASEDRIVES, "MIXEDCASEDRIVES"},
    {A_SWITCHCHARS, "SWITCHCHARS"},
    {A_WEXOPTIONS, "WEXOPTIONS"},
    {A_escapesym, "escapesym"},
    {A_home, "home"},
    {A_path, "path"},
    {A_cdpath, "cdpath"},
    {A_prompt1, "prompt1"},
    {A_prompt2, "prompt2"},
    {A_wextitle, "wextitle"},
    {A_shell, "shell"},
    {A_argv, "argv"},
    {A_bsdhistory, "bsdhistory"},
    {A_histchars, "histchars"},
    {A_OperatingSystem, "OperatingSystem"},
    {A_WinBuild, "WinBuild"},
    {A_NTVersion, "NTVersion"},
    {A_WinVersion, "WinVersion"},
    {A_savehist, "savehist"},
    {A_scriptname, "scriptname"},
    {A_tailstatus, "tailstatus"},
    {A_bsdargv, "bsdargv"},
    {A_cdhome, "cdhome"},
    {A_cdisk, "cdisk"},
    {A_CDISK, "CDISK"},
    {A_chgdisk, "chgdisk"},
    {A_child, "child"},
    {A_cwd, "cwd"},
    {A_echoinput, "echoinput"},
    {A_echoallinput, "echoallinput"},
    {A_getchar, "getchar"},
    {A_getline, "getline"},
    {A_eofgetline, "eofgetline"},
    {A_gotowindow, "gotowindow"},
    {A_ignoreeof, "ignoreeof"},
    {A_ignoreerrors, "ignoreerrors"},
    {A_ignorestatus, "ignorestatus"},
    {A_interactive, "interactive"},
    {A_irqmask, "irqmask"},
    {A_noclobber, "noclobber"},
    {A_noglob, "noglob"},
    {A_nowild, "nowild"},
    {A_nohashing, "nohashing"},
    {A_nonomatch, "nonomatch"},
    {A_nonovar, "nonovar"},
    {A_nonohidden, "nonohidden"},
    {A_nullwords, "nullwords"},
    {A_precision, "precision"},
    {A_processid, "processid"},
    {A_status, "status"},
    {A_stmtnumber, "stmtnumber"},
    {A_threadid, "threadid"},
    {A_verbose, "verbose"},

    {A_ADDITIONS, "ADDITIONS"},
    {A_DIRECTORIES, "DIRECTORIES"},
    {A_MOREEOF, "MOREEOF"},
    {A_MOREERROR, "MOREERROR"},
    {A_MOREFILLIN, "MOREFILLIN"},
    {A_MOREPROMPT, "MOREPROMPT"},
    {A_MORETOPMEM, "MORETOPMEM"},
    {A_READONLYDIRS, "READONLYDIRS"},
    {A_READONLYFILES, "READONLYFILES"},
    {A_SYSTEMDIRS, "SYSTEMDIRS"},
    {A_SYSTEMFILES, "SYSTEMFILES"},

    {A_black, "black"},
    {A_red, "red"},
    {A_green, "green"},
    {A_yellow, "yellow"},
    {A_blue, "blue"},
    {A_magenta, "magenta"},
    {A_cyan, "cyan"},
    {A_white, "white"},
    {A_on, "on"},
    {A_bright, "bright"},
    {A_blink, "blink"},

    {A_pwd, "pwd"},
    {A_wc, "wc"},
    {A_tee, "tee"},
    {A_tr, "tr"},
    {A_sed, "sed"},
    {A_awk, "awk"},
    {A_cut, "cut"},
    {A_uniq, "uniq"},
    {A_split, "split"},
    {A_join, "join"},
    {A_man, "man"},
    {A_less, "less"},
    {A_make, "make"},
    {A_tar, "tar"},
    {A_zip, "zip"},
    {A_which, "which"},
    {A_where, "where"},
    {A_whoami, "whoami"},
    {A_hostname, "hostname"},
    {A_tree, "tree"},

    {A_empty_high, ""},
    {TK_word, ""},
    {TK_escaped, ""},
    {TK_quoted, ""},
};

constexpr size_t def_count = std::size(defs);
constexpr int32_t id_count = atom_id_highest - atom_id_lowest + 1;

constexpr size_t text_length(const char *s) {
    size_t n = 0;
    while (s[n] != '\0')
        ++n;
    return n;
}

// Id and length words, then the text with at least one NUL, in whole words.
constexpr size_t atom_words(size_t length) {
    return 2 + (length + 4) / 4;
}

constexpr size_t count_area_words() {
    size_t n = 0;
    for (const atom_def &d : defs)
        n += atom_words(text_length(d.text));
    return n;
}
constexpr size_t area_words = count_area_words();

constexpr size_t longest_text() {
    size_t n = 0;
    for (const atom_def &d : defs)
        n = text_length(d.text) > n ? text_length(d.text) : n;
    return n;
}
constexpr size_t max_atom_length = longest_text();

// ASCII only: every atom text is ASCII, and a non-ASCII byte can match none.
constexpr uint8_t fold_upper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
}

constexpr uint32_t hash_text(const char *text, size_t length) {
    uint32_t hash = 0;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = fold_upper(static_cast<uint8_t>(text[i]));
        hash = hash + (c ^ (hash * 2));
    }
    return hash;
}

constexpr int compare_texts(const char *a, size_t an, const char *b, size_t bn) {
    size_t n = an < bn ? an : bn;
    for (size_t i = 0; i < n; ++i) {
        uint8_t ca = static_cast<uint8_t>(a[i]), cb = static_cast<uint8_t>(b[i]);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return an == bn ? 0 : (an < bn ? -1 : 1);
}

enum build_error {
    Build_ok,
    Build_order,     // ids not strictly increasing or out of range
    Build_duplicate, // two atoms with the same text
    Build_char_id,   // a one-character atom whose id is not its code
    Build_table_full,
};

struct atom_tables {
    uint32_t area[area_words];
    int32_t by_id[id_count];      // word offset of the atom in area, or -1
    int32_t slots[atom_slots];    // word offset, or -1 for an empty slot
    int32_t slot_def[atom_slots]; // index into defs of the slot's atom (build only)
    build_error error;
};

consteval atom_tables build_tables() {
    atom_tables t{};
    t.error = Build_ok;
    for (int32_t &i : t.by_id)
        i = -1;
    for (size_t s = 0; s < atom_slots; ++s)
        t.slots[s] = t.slot_def[s] = -1;

    size_t at = 0;
    int32_t previous = atom_id_lowest - 1;
    size_t hashed = 0;
    for (size_t d = 0; d < def_count; ++d) {
        const atom_def &def = defs[d];
        if (def.id <= previous || def.id > atom_id_highest) {
            t.error = Build_order;
            return t;
        }
        previous = def.id;
        size_t length = text_length(def.text);
        if (length == 1 && def.id > 0 && def.id < 128 &&
            static_cast<uint8_t>(def.text[0]) != def.id) {
            t.error = Build_char_id;
            return t;
        }
        t.by_id[def.id - atom_id_lowest] = static_cast<int32_t>(at);
        t.area[at] = static_cast<uint32_t>(def.id);
        t.area[at + 1] = static_cast<uint32_t>(length);
        for (size_t i = 0; i < length; ++i) {
            uint32_t byte = static_cast<uint8_t>(def.text[i]);
            size_t shift = std::endian::native == std::endian::little ? i % 4 : 3 - i % 4;
            t.area[at + 2 + i / 4] |= byte << (8 * shift);
        }
        int32_t offset = static_cast<int32_t>(at);
        at += atom_words(length);

        if (length == 0) continue;
        if (++hashed >= atom_slots) {
            t.error = Build_table_full;
            return t;
        }
        // Ordered insertion: a smaller text takes the slot of a greater one,
        // which moves on along the probe sequence.
        int32_t moving = offset, moving_def = static_cast<int32_t>(d);
        uint32_t s = hash_text(def.text, length) & (atom_slots - 1);
        while (t.slots[s] != -1) {
            const char *here = defs[t.slot_def[s]].text;
            const char *mine = defs[moving_def].text;
            int c = compare_texts(here, text_length(here), mine, text_length(mine));
            if (c == 0) {
                t.error = Build_duplicate;
                return t;
            }
            if (c > 0) {
                int32_t o = t.slots[s], od = t.slot_def[s];
                t.slots[s] = moving;
                t.slot_def[s] = moving_def;
                moving = o;
                moving_def = od;
            }
            s = (s + 1) & (atom_slots - 1);
        }
        t.slots[s] = moving;
        t.slot_def[s] = moving_def;
    }
    return t;
}

constexpr atom_tables tables = build_tables();
static_assert(tables.error == Build_ok, "atom table is inconsistent");

constexpr const char *def_text(int32_t id) {
    for (const atom_def &d : defs)
        if (d.id == id) return d.text;
    return nullptr;
}
constexpr bool text_is(int32_t id, const char *text) {
    const char *t = def_text(id);
    return t != nullptr && compare_texts(t, text_length(t), text, text_length(text)) == 0;
}
static_assert(text_is(A_power, "**") && text_is(A_nomatch, "!~"));
static_assert(text_is(A_test_d, "-d") && text_is(A_test_S, "-S"));
static_assert(text_is(A_redir_clobber, ">!") && text_is(A_append_err_clobber, ">>&!"));
static_assert(text_is(A_alias, "alias") && text_is(A_while, "while"));
static_assert(text_is(A_aux, "aux") && text_is(A_screen_dev, "screen$"));
static_assert(text_is(A_cd, "cd") && text_is(A_history, "history") && text_is(A_wait, "wait"));
static_assert(text_is(A_wex, "wex") && text_is(A_cmd, "cmd"));
static_assert(text_is(A_breaksw, "breaksw") && text_is(A_endsw, "endsw"));
static_assert(text_is(A_childpath, "childpath") && text_is(A_tanh, "tanh"));
static_assert(text_is(A_COMSPEC, "COMSPEC") && text_is(A_verbose, "verbose"));
static_assert(text_is(A_ADDITIONS, "ADDITIONS") && text_is(A_SYSTEMFILES, "SYSTEMFILES"));
static_assert(text_is(A_black, "black") && text_is(A_blink, "blink"));
static_assert(text_is(A_escape, "^[") && text_is(A_ctrl_c, "^C") && text_is(A_backspace, ""));
static_assert(text_is(TK_word, "") && text_is(TK_quoted, ""));
// Every name between the anchors exists, so the ranges have no holes.
constexpr bool range_filled(int32_t first, int32_t last) {
    for (int32_t id = first; id <= last; ++id)
        if (tables.by_id[id - atom_id_lowest] < 0) return false;
    return true;
}
static_assert(range_filled(A_negate, TK_quoted));

const atom *atom_at(int32_t offset) {
    return reinterpret_cast<const atom *>(&tables.area[offset]);
}

const atom *find(const char *text, size_t length) {
    if (length == 0 || length > max_atom_length) return nullptr;
    uint32_t s = hash_text(text, length) & (atom_slots - 1);
    while (tables.slots[s] != -1) {
        const atom *a = atom_at(tables.slots[s]);
        int c = compare_texts(a->text, a->length, text, length);
        if (c == 0) return a;
        if (c > 0) return nullptr;
        s = (s + 1) & (atom_slots - 1);
    }
    return nullptr;
}

} // namespace

void atoms_init() {}

uint32_t atom_hash(const char *text, size_t length) {
    return hash_text(text, length);
}

const atom *atom_lookup(const char *text, size_t length) {
    return find(text, length);
}

const atom *atom_in_slot(uint32_t slot) {
    if (slot >= atom_slots || tables.slots[slot] < 0) return nullptr;
    return atom_at(tables.slots[slot]);
}

const atom *atom_lookup_nocase(const char *text, size_t length) {
    if (length == 0 || length > max_atom_length) return nullptr;
    char folded[max_atom_length];
    for (size_t i = 0; i < length; ++i)
        folded[i] = static_cast<char>(fold_upper(static_cast<uint8_t>(text[i])));
    return find(folded, length);
}

const char *atom_text(int32_t id) {
    const atom *a = atom_by_id(id);
    return a != nullptr ? a->text : nullptr;
}

namespace atoms_detail {
const uint32_t *const area = &tables.area[0];
const size_t area_bytes = sizeof(tables.area);
const int32_t *const offset_by_id = &tables.by_id[0];
} // namespace atoms_detail
