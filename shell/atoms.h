// The static atom table: every fixed name of the language with its id.
//
// Enum names: A_ followed by the atom's text where the text is a name
// (A_alias, A_cd, A_COMSPEC, A_verbose; a trailing "$" of a device name becomes
// _dev: A_clock_dev). Operators and punctuation are named for what they are
// (A_power for "**", A_and_assign for "&=", A_redir_err for ">&"), file tests
// A_test_<letter>. The ids without text are the expression codes A_negate ..
// A_postdec and the token codes TK_word, TK_escaped and TK_quoted.
#pragma once

#include <cstddef>
#include <cstdint>

enum atom_id : int32_t {
    A_empty_low = -2,
    A_empty = 0,

    // Single characters: the id is the character's code.
    A_ctrl_c = 3,
    A_ctrl_d = 4,
    A_ctrl_g = 7,
    A_backspace = 8, // empty text
    A_tab = 9,
    A_newline = 10,
    A_vtab = 11,
    A_formfeed = 12,
    A_cr = 13,
    A_ctrl_y = 25,
    A_ctrl_z = 26,
    A_escape = 27,
    A_blank = ' ',
    A_bang = '!',
    A_dquote = '"',
    A_hash = '#',
    A_dollar = '$',
    A_percent = '%',
    A_amp = '&',
    A_squote = '\'',
    A_lparen = '(',
    A_rparen = ')',
    A_star = '*',
    A_plus = '+',
    A_comma = ',',
    A_minus = '-',
    A_dot = '.',
    A_slash = '/',
    A_colon = ':',
    A_semicolon = ';',
    A_lt = '<',
    A_equals = '=',
    A_gt = '>',
    A_question = '?',
    A_at = '@',
    A_lbracket = '[',
    A_backslash = '\\',
    A_rbracket = ']',
    A_caret = '^',
    A_backquote = '`',
    A_lbrace = '{',
    A_bar = '|',
    A_rbrace = '}',
    A_tilde = '~',

    // Expression codes without text.
    A_negate = 128,
    A_plus_unary = 129,
    A_postinc = 130,
    A_postdec = 131,

    // Two-character operators.
    A_power = 132, // **
    A_andand,      // &&
    A_oror,        // ||
    A_minusminus,  // --
    A_plusplus,    // ++
    A_shl,         // <<
    A_shr,         // >>
    A_intdiv,      // //
    A_and_assign,  // &=
    A_div_assign,  // /=
    A_add_assign,  // +=
    A_sub_assign,  // -=
    A_or_assign,   // |=
    A_mul_assign,  // *=
    A_mod_assign,  // %=
    A_xor_assign,  // ^=
    A_eq,          // ==
    A_ne,          // !=
    A_le,          // <=
    A_ge,          // >=
    A_match,       // =~
    A_nomatch,     // !~

    // File tests.
    A_test_d = 154,
    A_test_e,
    A_test_f,
    A_test_o,
    A_test_r,
    A_test_w,
    A_test_x,
    A_test_z,
    A_test_C,
    A_test_A,
    A_test_D,
    A_test_H,
    A_test_R,
    A_test_S,

    // Redirection and long operators.
    A_redir_clobber = 168, // >!
    A_redir_err,           // >&
    A_pipe_err,            // |&
    A_power_assign,        // **=
    A_shl_assign,          // <<=
    A_shr_assign,          // >>=
    A_intdiv_assign,       // //=
    A_redir_err_clobber,   // >&!
    A_append_err,          // >>&
    A_append_clobber,      // >>!
    A_append_err_clobber,  // >>&!

    // Reserved words.
    A_alias = 179,
    A_break,
    A_by,
    A_case,
    A_continue,
    A_default,
    A_do,
    A_elif,
    A_else,
    A_end,
    A_exit,
    A_for,
    A_foreach,
    A_goto,
    A_if,
    A_local,
    A_calc,
    A_onintr,
    A_proc,
    A_repeat,
    A_return,
    A_set,
    A_setenv,
    A_setkey,
    A_shift,
    A_switch,
    A_then,
    A_time,
    A_to,
    A_unalias,
    A_unlocal,
    A_unproc,
    A_unset,
    A_unsetenv,
    A_unsetkey,
    A_until,
    A_while,

    // Reserved device names.
    A_aux = 216,
    A_clock_dev,
    A_con,
    A_com1,
    A_com2,
    A_com3,
    A_com4,
    A_com5,
    A_com6,
    A_com7,
    A_com8,
    A_kbd_dev,
    A_lpt1,
    A_lpt2,
    A_lpt3,
    A_lpt4,
    A_nul,
    A_prn,
    A_pointer_dev,
    A_screen_dev,

    // Built-in commands.
    A_cd = 236,
    A_chcp,
    A_chdir,
    A_cls,
    A_dirs,
    A_echo,
    A_eval,
    A_hashstat,
    A_heapstat,
    A_history,
    A_kill,
    A_popd,
    A_ps,
    A_pushd,
    A_rehash,
    A_rotd,
    A_sleep,
    A_source,
    A_unhash,
    A_verify,
    A_wait,

    // Names of external commands: atoms only so their texts need no copy; they
    // mean nothing to the language.
    A_sort = 257,
    A_more,
    A_sectout,
    A_sectin,
    A_dlab,
    A_label,
    A_tabs,
    A_rm,
    A_older,
    A_newer,
    A_conlines,
    A_arglen,
    A_showargs,
    A_ls,
    A_cp,
    A_mv,
    A_cat,
    A_dir,
    A_copy,
    A_del,
    A_erase,
    A_type,
    A_md,
    A_mkdir,
    A_rd,
    A_rmdir,
    A_ren,
    A_rename,
    A_find,
    A_grep,
    A_diff,
    A_head,
    A_tail,
    A_touch,
    A_chmod,
    A_date,
    A_ver,
    A_vol,
    A_start,
    A_attrib,
    A_xcopy,

    A_wex = 298,
    A_cmd = 299,

    // Unix-dialect block ends.
    A_breaksw = 300,
    A_endif,
    A_endsw,

    // Built-in functions, path functions first.
    A_childpath = 303,
    A_driveno,
    A_fullpath,
    A_fullmixedpath,
    A_mixedpath,
    A_samepath,
    A_shortname,
    A_longname,
    A_ansi,
    A_char,
    A_code,
    A_concat,
    A_isinteger,
    A_isnumber,
    A_printf,
    A_strindex,
    A_strlen,
    A_substr,
    A_upper,
    A_lower,
    A_reverse,
    A_abs,
    A_acos,
    A_asin,
    A_atan,
    A_ceil,
    A_cos,
    A_cosh,
    A_exp,
    A_floor,
    A_log,
    A_log2,
    A_log10,
    A_round,
    A_sin,
    A_sinh,
    A_sqrt,
    A_tan,
    A_tanh,

    // Predefined variables: the upper-case environment names first (these are
    // the ones a case-insensitive lookup may find), then the other settings.
    A_COMSPEC = 342,
    A_ESCAPESYM,
    A_HOME,
    A_PATH,
    A_CDPATH,
    A_PROMPT1,
    A_PROMPT2,
    A_WEXTITLE,
    A_SHELL,
    A_COLORS,
    A_DUPLICATES,
    A_MATCHFAIL,
    A_HIGHLIGHT,
    A_MIXEDCASEDRIVES,
    A_SWITCHCHARS,
    A_WEXOPTIONS,
    A_escapesym = 358,
    A_home,
    A_path,
    A_cdpath,
    A_prompt1,
    A_prompt2,
    A_wextitle,
    A_shell,
    A_argv,
    A_bsdhistory,
    A_histchars,
    A_OperatingSystem,
    A_WinBuild,
    A_NTVersion,
    A_WinVersion,
    A_savehist,
    A_scriptname,
    A_tailstatus,
    A_bsdargv,
    A_cdhome,
    A_cdisk,
    A_CDISK,
    A_chgdisk,
    A_child,
    A_cwd,
    A_echoinput,
    A_echoallinput,
    A_getchar,
    A_getline,
    A_eofgetline,
    A_gotowindow,
    A_ignoreeof,
    A_ignoreerrors,
    A_ignorestatus,
    A_interactive,
    A_irqmask,
    A_noclobber,
    A_noglob,
    A_nowild,
    A_nohashing,
    A_nonomatch,
    A_nonovar,
    A_nonohidden,
    A_nullwords,
    A_precision,
    A_processid,
    A_status,
    A_stmtnumber,
    A_threadid,
    A_verbose,

    // Colour settings of the companion programs.
    A_ADDITIONS = 408,
    A_DIRECTORIES,
    A_MOREEOF,
    A_MOREERROR,
    A_MOREFILLIN,
    A_MOREPROMPT,
    A_MORETOPMEM,
    A_READONLYDIRS,
    A_READONLYFILES,
    A_SYSTEMDIRS,
    A_SYSTEMFILES,

    // Colour words.
    A_black = 419,
    A_red,
    A_green,
    A_yellow,
    A_blue,
    A_magenta,
    A_cyan,
    A_white,
    A_on,
    A_bright,
    A_blink,

    // Further command names, again without meaning to the language.
    A_pwd = 430,
    A_wc,
    A_tee,
    A_tr,
    A_sed,
    A_awk,
    A_cut,
    A_uniq,
    A_split,
    A_join,
    A_man,
    A_less,
    A_make,
    A_tar,
    A_zip,
    A_which,
    A_where,
    A_whoami,
    A_hostname,
    A_tree,

    A_empty_high = 450,

    // Token codes of words that are not atoms.
    TK_word = 451,
    TK_escaped = 452,
    TK_quoted = 453,
};

inline constexpr int32_t atom_id_lowest = A_empty_low;
inline constexpr int32_t atom_id_highest = TK_quoted;

// Id ranges that other modules dispatch on.
inline constexpr int32_t first_file_test = A_test_d, last_file_test = A_test_S;
inline constexpr int32_t first_reserved_word = A_alias, last_reserved_word = A_while;
inline constexpr int32_t first_device = A_aux, last_device = A_screen_dev;
inline constexpr int32_t first_builtin = A_cd, last_builtin = A_wait;
inline constexpr int32_t first_function = A_childpath, last_function = A_tanh;
inline constexpr int32_t first_predefined = A_COMSPEC, last_predefined = A_verbose;
inline constexpr int32_t first_env_name = A_COMSPEC, last_env_name = A_WEXOPTIONS;
inline constexpr int32_t first_colour_word = A_black, last_colour_word = A_blink;

static_assert(A_nomatch == 153 && A_test_S == 167 && A_append_err_clobber == 178);
static_assert(A_while == 215 && A_screen_dev == 235 && A_wait == 256 && A_history == 245);
static_assert(A_xcopy == 297 && A_tanh == 341 && A_WEXOPTIONS == 357);
static_assert(A_verbose == 407 && A_SYSTEMFILES == 418 && A_blink == 429 && A_tree == 449);

// The id lies eight bytes before the text; the text is NUL-terminated and
// padded with NULs to a multiple of four.
struct atom {
    int32_t id;
    uint32_t length;
    char text[];
};

// The table is built at compile time; this only exists for the start-up order
// and may be called any number of times.
void atoms_init();

// Exact lookup.
const atom *atom_lookup(const char *text, size_t length);
// The searched text folded to upper case: finds PATH for "path".
const atom *atom_lookup_nocase(const char *text, size_t length);
const char *atom_text(int32_t id);
// The static atom area and, for each id, the word offset of its atom there (or -1):
// the two tests below run for nearly every word the parser sees, so they are inline.
namespace atoms_detail {
extern const uint32_t *const area;
extern const size_t area_bytes;
extern const int32_t *const offset_by_id;
} // namespace atoms_detail

// True for any address inside the static atom area: such texts are never freed.
inline bool in_static_text(const void *p) {
    return reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(atoms_detail::area) <
           atoms_detail::area_bytes;
}
// Null when no atom has the id.
inline const atom *atom_by_id(int32_t id) {
    if (id < atom_id_lowest || id > atom_id_highest) return nullptr;
    int32_t offset = atoms_detail::offset_by_id[id - atom_id_lowest];
    return offset < 0 ? nullptr : reinterpret_cast<const atom *>(&atoms_detail::area[offset]);
}
// The atom whose text starts at p, or null.
inline const atom *atom_of_text(const void *p) {
    uintptr_t bytes =
        reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(atoms_detail::area);
    if (bytes >= atoms_detail::area_bytes || bytes % 4 != 0 || bytes < 8) return nullptr;
    auto offset = static_cast<uint32_t>(bytes / 4 - 2);
    auto id = static_cast<int32_t>(atoms_detail::area[offset]);
    if (id < atom_id_lowest || id > atom_id_highest) return nullptr;
    if (atoms_detail::offset_by_id[id - atom_id_lowest] != static_cast<int32_t>(offset))
        return nullptr;
    return reinterpret_cast<const atom *>(&atoms_detail::area[offset]);
}

// The table's hash of a text (letters folded to upper case).
uint32_t atom_hash(const char *text, size_t length);
inline constexpr uint32_t atom_slots = 1024;
// For tests: the atom held by a slot of the index, null for an empty slot.
const atom *atom_in_slot(uint32_t slot);
