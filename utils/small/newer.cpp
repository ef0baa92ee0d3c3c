#include "utils/small/stamps.h"

int main(int argc, char **argv) {
    return stamps_main(argc, argv, false);
}
