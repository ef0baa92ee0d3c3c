// arglen: shows the arguments the program received and their total length.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    // The arguments arrive in the console's code page already: bytes pass unchanged.
    size_t total = 0;
    for (int i = 0; i < argc; ++i) {
        std::printf(i + 1 < argc ? "'%s' " : "'%s'\n", argv[i]);
        total += std::strlen(argv[i]) + 1;
    }
    std::printf("arg length = %zu characters\n", total);
    return 0;
}
