// The variable store: set, environment and local variables, aliases, procedure
// entries, the function-key texts and the predefined variables.
//
// Names are passed as text and length; a name whose text is an atom's is recognised
// without a lookup. Every operation reports its failures through shell_error on the
// thread and returns false (or null / -1 where said).
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "shell/allocate.h"
#include "shell/hooks.h"
#include "shell/value.h"

struct shell_thread;

// ---- Records ------------------------------------------------------------------------
enum entry_kind : uint32_t {
    K_alias = 205,
    K_procedure = 209,
    K_variable = 210,
};

// One word of a variable's value: V_int, V_float or V_string. A string cell with
// `owned` set frees its text; atom texts are shared, never copied.
struct value_cell {
    value_cell *next;
    value v;
};

struct variable {
    uint32_t kind;
    char *name;
    uint32_t name_length;
    variable *sorted_next; // unused: the listing lists are ordered sets of their own
    variable *chain_next;  // next in its bucket (or local bucket)
    platform::critical_section lock;
    value_cell *cells;     // variables; aliases keep their definition in `alias`
    word *alias;           // aliases: the definition (atom words share atom texts)
    void *body;            // procedures: the procedure module's record
    int32_t level;         // locals: the block level; -1 a script-local variable
    uint8_t exported;
    uint8_t is_static;     // a seeded listing entry for a predefined name
};

// The entries of a thread's local table are plain variables, never locked.
struct local_variable : variable {};

inline constexpr uint32_t global_buckets = 1024;

// The name hash of the variable tables: letter case is ignored.
uint32_t variable_hash(const char *name, uint32_t length);

// ---- Start-up --------------------------------------------------------------------------
// Seeds the listing lists and registers the local table's copy/release rules with the
// thread module. Safe to call again.
void variables_init();
// The environment import hands every entry that is not a special setting here: it
// becomes an exported variable (nothing is written back to the environment).
void import_environment_variable(const char *name, uint32_t name_length, const char *value,
                                 uint32_t value_length);

// ---- Finding entries -------------------------------------------------------------------
// An entry found by find_variable with its lock held; the guard releases it.
class held_variable {
  public:
    held_variable() = default;
    explicit held_variable(variable *v, bool locked) : v_(v), locked_(locked) {}
    held_variable(held_variable &&o) noexcept : v_(o.v_), locked_(o.locked_) { o.v_ = nullptr; }
    held_variable &operator=(held_variable &&o) noexcept;
    held_variable(const held_variable &) = delete;
    held_variable &operator=(const held_variable &) = delete;
    ~held_variable() { release(); }
    void release();
    variable *get() const { return v_; }
    variable *operator->() const { return v_; }
    explicit operator bool() const { return v_ != nullptr; }

  private:
    variable *v_ = nullptr;
    bool locked_ = false;
};

// Looks up (and with `create`, makes) the entry of a kind: locals first for variables
// unless t->skip_locals is set, then the global table exactly, then (when reading or
// exporting) an exported entry of the name in any letter case.
held_variable find_variable(shell_thread *t, const char *name, uint32_t length, entry_kind kind,
                            bool exported, bool create);

// The predefined variable a name stands for (an atom id 342..407 or A_history), or 0.
// `nocase` applies the case-insensitive rule for the upper-case environment names.
int32_t predefined_id(shell_thread *t, const char *name, uint32_t length, bool nocase);

// ---- Assignment --------------------------------------------------------------------------
bool set_integer(shell_thread *t, const char *name, uint32_t length, int32_t v);
bool set_float(shell_thread *t, const char *name, uint32_t length, double v);
// take_ownership: `text` is a heap text that moves into the cell.
bool set_string(shell_thread *t, const char *name, uint32_t length, const char *text,
                uint32_t text_length, bool take_ownership, bool exported);
// take_ownership: the list is the store's afterwards (released or reused).
bool set_words(shell_thread *t, const char *name, uint32_t length, word *words,
               bool take_ownership, bool exported);
// Any value kind: V_int, V_float, V_string (V_null sets an empty word list).
bool set_value(shell_thread *t, const char *name, uint32_t length, const value &v);
// One word; index 0-based (1-based in the Unix dialect); index == count appends.
bool set_element_integer(shell_thread *t, const char *name, uint32_t length, int32_t index,
                         int32_t v);
bool set_element_float(shell_thread *t, const char *name, uint32_t length, int32_t index,
                       double v);
bool set_element(shell_thread *t, const char *name, uint32_t length, int32_t index,
                 const char *text, uint32_t text_length);
bool set_element_value(shell_thread *t, const char *name, uint32_t length, int32_t index,
                       const value &v);

// ---- Reading -------------------------------------------------------------------------------
// The whole value as a new word list (*ok false after a failure). An undefined name
// follows nonovar: an error, the reference itself as a W_subst word, or nothing.
word *get_words(shell_thread *t, const char *name, uint32_t length, bool *ok);
// Special index values of word selection.
inline constexpr int32_t Sel_last = -2;        // "$"
inline constexpr int32_t Sel_matched = -3;     // "%"
inline constexpr int32_t Sel_before_last = -4; // the word before the last
// Words first..last (indices as written; the Unix dialect's are 1-based).
word *select_words(shell_thread *t, const char *name, uint32_t length, int32_t first,
                   int32_t last, bool *ok);
bool get_integer(shell_thread *t, const char *name, uint32_t length, int32_t *out);
// V_int or V_float.
bool get_number(shell_thread *t, const char *name, uint32_t length, value *out);
bool get_element_integer(shell_thread *t, const char *name, uint32_t length, int32_t index,
                         int32_t *out);
bool get_element_number(shell_thread *t, const char *name, uint32_t length, int32_t index,
                        value *out);
// The value as one value for expressions: a single number cell keeps its kind, anything
// else is its words joined with blanks (an owned text); an undefined name fails.
bool get_value(shell_thread *t, const char *name, uint32_t length, value *out);
// One element as a value (an owned text or a number).
bool get_element_value(shell_thread *t, const char *name, uint32_t length, int32_t index,
                       value *out);
// $#name and $?name.
int32_t variable_word_count(shell_thread *t, const char *name, uint32_t length);
bool variable_defined(shell_thread *t, const char *name, uint32_t length);

// ---- Removal, locals, export ---------------------------------------------------------------
// environment: the unsetenv form (predefined environment names in any letter case).
bool unset_variable(shell_thread *t, const char *name, uint32_t length, bool environment);
bool declare_local(shell_thread *t, const char *name, uint32_t length);
bool remove_local(shell_thread *t, const char *name, uint32_t length);
// Removes a global entry of the kind; true when one was there.
bool delete_entry(shell_thread *t, const char *name, uint32_t length, entry_kind kind,
                  bool exported);
bool export_variable(shell_thread *t, const char *name, uint32_t length);

// Block levels: a procedure call and the left side of && and || raise the level; at
// its end every local of the level is released.
void enter_block_level(shell_thread *t);
void leave_block_level(shell_thread *t);
// Releases every local of the thread (the thread part rule does it at the thread end).
void release_locals(shell_thread *t);

// ---- Aliases and procedures ------------------------------------------------------------
// Takes the definition; words that spell atoms become atom words.
bool define_alias(shell_thread *t, const char *name, uint32_t length, word *words);
// A copy of the alias's definition, or null (the parser's alias hook).
word *alias_words(const char *name, uint32_t length);

// Procedure entries hold the procedure module's record. The store never looks inside:
// `replace` is called under the entry's lock with the old body (or null) and returns the
// new one; `use` is called under the lock on the body found (to take a reference).
using procedure_replace_fn = void *(*)(void *old_body, void *context);
using procedure_use_fn = void (*)(void *body, void *context);
bool define_procedure(shell_thread *t, const char *name, uint32_t length,
                      procedure_replace_fn replace, void *context);
// False when there is no procedure of that name (nothing reported).
bool use_procedure(const char *name, uint32_t length, procedure_use_fn use, void *context);
// How a procedure is shown and released is the procedure-rules hook (hooks.h).

// ---- Function keys -------------------------------------------------------------------------
inline constexpr int function_key_count = 12;
// The key number 1..12 of a name "f1".."f12" (either case, leading zeros allowed), or 0.
int function_key_number(const char *name, uint32_t length);
// Takes the list (null clears the key).
void define_key(int key, word *words);
void remove_key(int key);
// A copy of the key's definition joined with blanks, or false when it has none
// (for the line editor).
bool function_key_text(int key, char **text, uint32_t *length);

// ---- Settings read by other modules ----------------------------------------------------------
// The drive set of DRIVEMASK (bit 0 = a:); false when unset or invalid.
bool drive_mask_setting(uint32_t *mask);
// Whether a drive (1 = a:) or a network name is listed in MIXEDCASEDRIVES.
bool mixed_case_drive(int drive);
bool mixed_case_network(const char *name, uint32_t length);
// The SWITCHCHARS text kept for the built-ins; false when unset.
bool switchchars_setting(char *out, uint32_t size);

// The pipeline status rule: with tailstatus set, a pipeline's status is that of its
// last stage (as it always is for pipelines of the Unix dialect), else of its first.
void set_tailstatus(bool on);
bool tailstatus();

// Process-wide integer settings.
bool bsdhistory_setting();
bool savehist_setting();
// The text of the last getline met the end of input ($eofgetline).
bool eofgetline_setting();

// ---- Statements ------------------------------------------------------------------------
struct stmt;
// set, setenv, setkey, alias and proc without a body.
bool run_set_statement(stmt *n, shell_thread *t);
// unset, unsetenv, unsetkey, unalias, unlocal, unproc and local.
bool run_unset_statement(stmt *n, shell_thread *t);
bool run_shift_statement(stmt *n, shell_thread *t);
// The listings of `set` (exported false) or `setenv`, and of `alias`, on t's standard
// output; false when a write failed.
bool list_variables(shell_thread *t, bool exported);
bool list_aliases(shell_thread *t);

// ---- Shared by the store's own files ------------------------------------------------------
#include <string>
#include <vector>
namespace vars_detail {
bool same_exact(const char *a, uint32_t an, const char *b, uint32_t bn);
bool same_nocase(const char *a, uint32_t an, const char *b, uint32_t bn);
int compare_exact(const char *a, uint32_t an, const char *b, uint32_t bn);
void free_cells(value_cell *c);
value_cell *new_cell();
value_cell *string_cell(const char *text, uint32_t length, bool take);
value_cell *copy_cells(const value_cell *c);
uint32_t cell_count(const value_cell *c);
word *cells_to_words(shell_thread *t, const value_cell *c, bool *ok);
value_cell *words_to_cells(const word *w);
std::string join_texts(const word *w);
local_variable *find_local(shell_thread *t, const char *name, uint32_t length);
local_variable *push_local(shell_thread *t, const char *name, uint32_t length, int32_t level);
struct listed_entry {
    std::string name;
    bool is_static;
};
// The names of a listing list in its order.
std::vector<listed_entry> snapshot(entry_kind kind, bool exported);
procedure_rules procedure_rules_now();
void predefined_init();
// A predefined variable's words for listings and reads; *ok false after a failure.
word *predefined_words(shell_thread *t, int32_t id, bool *ok);
} // namespace vars_detail
