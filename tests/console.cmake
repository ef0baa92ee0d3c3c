# The console layer's tests: the unit test replays the layer's rendering through a
# terminal emulator; the pseudo-terminal test drives a small program that writes
# through the layer.
target_link_libraries(console_test PRIVATE ${VTERM_LIBRARY})

add_executable(conwrite helpers/conwrite.cpp)
target_link_libraries(conwrite PRIVATE wexconsole)
add_dependencies(console_pty_test conwrite)

wex_fuzz_target(colors wexconsole)
wex_fuzz_target(console_emit wexconsole)
