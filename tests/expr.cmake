# Fuzzers of the expression evaluator and the printf formatter.
wex_fuzz_target(expr wexcore)
wex_fuzz_target(printf wexcore)
