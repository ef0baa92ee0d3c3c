# The fuzzer of the system process list's status lines (ps -s).
wex_fuzz_target(procstat wexplatform)
