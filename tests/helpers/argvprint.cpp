// Prints each argument it receives on a line of its own, bracketed, so tests can
// see blanks, quotes and empty arguments exactly as the child got them.
#include <cstdio>

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        std::printf("[%s]\n", argv[i]);
    return 0;
}
