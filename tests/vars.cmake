# Fuzzers of the wildcard patterns and of the editing operators with variable references
# (the unit tests and case files of the variable store are globbed by tests/CMakeLists.txt).
wex_fuzz_target(patterns wexcore)
wex_fuzz_target(edit wexcore)
wex_fuzz_target(subst wexcore)
