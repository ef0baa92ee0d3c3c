# The core's fuzzers: the parse-only path, both dialects, with aliases.
wex_fuzz_target(parse wexcore)
