// showargs: shows the arguments and the environment the program received.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

int main(int argc, char **argv) {
    std::printf("argc = %d\n", argc);
    for (int i = 0; i < argc; ++i)
        std::printf("argv[%d] = '%s'\n", i, argv[i]);
    std::vector<std::string> env = platform::env_strings();
    for (size_t i = 0; i < env.size(); ++i)
        std::printf("envp[%zu] = '%s'\n", i, env[i].c_str());
    return 0;
}
