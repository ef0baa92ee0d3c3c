# The small utilities: their pseudo-terminal test runs the programs of bin/, and the
# tab-list parser of tabs has a fuzzer.
add_dependencies(small_pty_test rm conlines dlab)

wex_fuzz_target(tablist wexsmalltabs)
wex_fuzz_target(fatimage wexplatform)
