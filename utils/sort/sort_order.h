#pragma once

#include "utils/sort/sort.h"
#include "utils/sort/sort_input.h"

// Threads worth using for the sort phase on this machine.
unsigned sort_threads();
// Sorts the table in the comparison order (1 thread: the plain quicksort).
void sort_table(line_table *t, const compare_context &c, unsigned threads);
