// The holders of the hooks. Each is constant-initialised, so an installer running at
// static initialisation finds it ready.
#include "shell/hooks.h"

#include <atomic>

#include "shell/allocate.h"
#include "shell/crash.h"

namespace {

std::atomic<free_rule> free_rules[highest_free_rule_type + 1];
std::atomic<crash_section_writer> crash_writers[Crash_section_count];
std::atomic<key_source_hook> key_source{nullptr};
std::atomic<process_hand_over_hook> process_hand_over{nullptr};
std::atomic<thread_directories_copy_hook> directories_copy{nullptr};
std::atomic<thread_directories_drop_hook> directories_drop{nullptr};
std::atomic<end_children_hook> end_children{nullptr};
std::atomic<console_line_reader_hook> console_line_reader{nullptr};
std::atomic<alias_lookup_hook> alias_lookup{nullptr};
std::atomic<const completion_rules *> completion_rule_set{nullptr};
std::atomic<history_size_hook> history_size{nullptr};
std::atomic<procedure_reference_hook> procedure_reference{nullptr};
std::atomic<const procedure_rules *> procedure_rule_set{nullptr};
std::atomic<const goto_window *> goto_window_set{nullptr};
std::atomic<procedure_exists_hook> procedure_exists{nullptr};
std::atomic<output_writer_hook> output_writer{nullptr};
std::atomic<highlight_writer_hook> highlight_writer{nullptr};

} // namespace

void set_free_rule_hook(uint32_t first_type, uint32_t last_type, free_rule rule) {
    for (uint32_t t = first_type; t <= last_type; ++t) {
        // The fixed rules of words, operator nodes, links and plain blocks stay.
        wex_assert("allocate", t <= highest_free_rule_type && free_rule_allowed(t));
        free_rules[t].store(rule, std::memory_order_release);
    }
}
free_rule get_free_rule_hook(uint32_t type) {
    return type <= highest_free_rule_type ? free_rules[type].load(std::memory_order_acquire)
                                          : nullptr;
}

void set_crash_section_hook(crash_section section, crash_section_writer writer) {
    if (section < Crash_section_count) crash_writers[section].store(writer);
}
crash_section_writer get_crash_section_hook(crash_section section) {
    return section < Crash_section_count ? crash_writers[section].load() : nullptr;
}

void set_key_source_hook(key_source_hook source) {
    key_source.store(source);
}
key_source_hook get_key_source_hook() {
    return key_source.load();
}

void set_process_hand_over_hook(process_hand_over_hook hand_over) {
    process_hand_over.store(hand_over);
}
process_hand_over_hook get_process_hand_over_hook() {
    return process_hand_over.load();
}

void set_thread_directories_copy_hook(thread_directories_copy_hook copy) {
    directories_copy.store(copy);
}
thread_directories_copy_hook get_thread_directories_copy_hook() {
    return directories_copy.load();
}
void set_thread_directories_drop_hook(thread_directories_drop_hook drop) {
    directories_drop.store(drop);
}
thread_directories_drop_hook get_thread_directories_drop_hook() {
    return directories_drop.load();
}

void set_end_children_hook(end_children_hook end) {
    end_children.store(end);
}
end_children_hook get_end_children_hook() {
    return end_children.load();
}

void set_console_line_reader_hook(console_line_reader_hook reader) {
    console_line_reader.store(reader);
}
console_line_reader_hook get_console_line_reader_hook() {
    return console_line_reader.load();
}

void set_alias_lookup_hook(alias_lookup_hook lookup) {
    alias_lookup.store(lookup);
}
alias_lookup_hook get_alias_lookup_hook() {
    return alias_lookup.load();
}

void set_completion_rules_hook(const completion_rules *rules) {
    completion_rule_set.store(rules, std::memory_order_release);
}
const completion_rules *get_completion_rules_hook() {
    return completion_rule_set.load(std::memory_order_acquire);
}

void set_history_size_hook(history_size_hook resize) {
    history_size.store(resize);
}
history_size_hook get_history_size_hook() {
    return history_size.load();
}

void set_procedure_reference_hook(procedure_reference_hook reference) {
    procedure_reference.store(reference);
}
procedure_reference_hook get_procedure_reference_hook() {
    return procedure_reference.load();
}

void set_procedure_rules_hook(const procedure_rules *rules) {
    procedure_rule_set.store(rules, std::memory_order_release);
}
const procedure_rules *get_procedure_rules_hook() {
    return procedure_rule_set.load(std::memory_order_acquire);
}

void set_goto_window_hook(const goto_window *window) {
    goto_window_set.store(window, std::memory_order_release);
}
const goto_window *get_goto_window_hook() {
    return goto_window_set.load(std::memory_order_acquire);
}

void set_procedure_exists_hook(procedure_exists_hook exists) {
    procedure_exists.store(exists);
}
procedure_exists_hook get_procedure_exists_hook() {
    return procedure_exists.load();
}

void set_output_writer_hook(output_writer_hook writer) {
    output_writer.store(writer);
}
output_writer_hook get_output_writer_hook() {
    return output_writer.load();
}

void set_highlight_writer_hook(highlight_writer_hook writer) {
    highlight_writer.store(writer);
}
highlight_writer_hook get_highlight_writer_hook() {
    return highlight_writer.load();
}
