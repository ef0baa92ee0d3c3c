// older and newer: whether file1 is older (newer) than every other file named.
#pragma once

int stamps_main(int argc, char **argv, bool older);
