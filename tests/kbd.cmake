# The history list and the line editor: fuzzers for history references and for the
# terminal key decoder (the unit and pty tests are globbed by tests/CMakeLists.txt).
wex_fuzz_target(history wexcore)
wex_fuzz_target(keys wexplatform)
