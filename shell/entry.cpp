// Program entry of the shell.
#include "shell/main.h"

int main(int argc, char **argv) {
    shell_main(argc, argv);
}
