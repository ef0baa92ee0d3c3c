// The quicksort over the line table: median of three, insertion sort for short ranges,
// an explicit stack with the larger part pushed. Large ranges are split among threads
// after a partition; every part is sorted by the same comparison, so the order is the
// same whatever the split.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <utility>

#include "platform/platform.h"
#include "utils/sort/sort_input.h"
#include "utils/sort/sort_order.h"

namespace {

inline int compare_entries(const compare_context &c, const line_entry &a, const line_entry &b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return compare_lines(c, a.line, b.line, prefix_decides(c, a.prefix));
}

// One chunk, or a stretch of chunks: the same algorithm through two kinds of index.
struct flat_access {
    line_entry *base;
    line_entry &operator[](ptrdiff_t i) const { return base[i]; }
};
struct chunk_access {
    line_table *t;
    line_entry &operator[](ptrdiff_t i) const { return t->at(size_t(i)); }
};

constexpr ptrdiff_t insertion_limit = 16;

template <class A>
void insertion_sort(const A &a, ptrdiff_t l, ptrdiff_t r, const compare_context &c) {
    for (ptrdiff_t i = l + 1; i <= r; ++i) {
        line_entry v = a[i];
        ptrdiff_t j = i - 1;
        while (j >= l && compare_entries(c, v, a[j]) < 0) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = v;
    }
}

template <class A>
void sift_down(const A &a, ptrdiff_t base, ptrdiff_t start, ptrdiff_t n, const compare_context &c) {
    ptrdiff_t root = start;
    for (;;) {
        ptrdiff_t child = 2 * root + 1;
        if (child >= n) return;
        if (child + 1 < n && compare_entries(c, a[base + child], a[base + child + 1]) < 0) ++child;
        if (compare_entries(c, a[base + root], a[base + child]) >= 0) return;
        std::swap(a[base + root], a[base + child]);
        root = child;
    }
}

// For the rare input that defeats the median of three.
template <class A>
void heap_sort(const A &a, ptrdiff_t l, ptrdiff_t r, const compare_context &c) {
    ptrdiff_t n = r - l + 1;
    for (ptrdiff_t i = n / 2 - 1; i >= 0; --i) sift_down(a, l, i, n, c);
    for (ptrdiff_t end = n - 1; end > 0; --end) {
        std::swap(a[l], a[l + end]);
        sift_down(a, l, 0, end, c);
    }
}

// Orders first, middle and last and partitions around the middle value; returns j
// with [l, j] before and [j + 1, r] after.
template <class A>
ptrdiff_t partition(const A &a, ptrdiff_t l, ptrdiff_t r, const compare_context &c) {
    ptrdiff_t m = l + (r - l) / 2;
    if (compare_entries(c, a[m], a[l]) < 0) std::swap(a[m], a[l]);
    if (compare_entries(c, a[r], a[m]) < 0) {
        std::swap(a[r], a[m]);
        if (compare_entries(c, a[m], a[l]) < 0) std::swap(a[m], a[l]);
    }
    const line_entry pivot = a[m];
    ptrdiff_t i = l - 1, j = r + 1;
    for (;;) {
        do ++i;
        while (compare_entries(c, a[i], pivot) < 0);
        do --j;
        while (compare_entries(c, pivot, a[j]) < 0);
        if (i >= j) return j;
        std::swap(a[i], a[j]);
    }
}

int depth_limit(ptrdiff_t n) {
    int d = 0;
    while (n > 1) {
        n >>= 1;
        ++d;
    }
    return 2 * d + 8;
}

template <class A>
void quick_sort(const A &a, ptrdiff_t l, ptrdiff_t r, const compare_context &c);

void sort_flat(line_entry *base, ptrdiff_t n, const compare_context &c) {
    if (n > 1) quick_sort(flat_access{base}, 0, n - 1, c);
}

template <class A>
void quick_sort(const A &a, ptrdiff_t l, ptrdiff_t r, const compare_context &c) {
    struct range {
        ptrdiff_t l, r;
        int depth;
    };
    range stack[128];
    int top = 0;
    int depth = depth_limit(r - l + 1);
    for (;;) {
        while (r - l + 1 > insertion_limit) {
            if constexpr (std::is_same_v<A, chunk_access>) {
                // A range inside one chunk takes the plain array form.
                if ((size_t(l) >> line_table::chunk_shift) == (size_t(r) >> line_table::chunk_shift)) {
                    line_entry *base = &a[l];
                    sort_flat(base, r - l + 1, c);
                    l = r; // done
                    break;
                }
            }
            if (depth-- <= 0 || top == int(std::size(stack))) {
                heap_sort(a, l, r, c);
                l = r;
                break;
            }
            ptrdiff_t j = partition(a, l, r, c);
            if (j - l > r - j - 1) {
                stack[top++] = {l, j, depth};
                l = j + 1;
            } else {
                stack[top++] = {j + 1, r, depth};
                r = j;
            }
        }
        if (r > l) insertion_sort(a, l, r, c);
        if (top == 0) return;
        --top;
        l = stack[top].l;
        r = stack[top].r;
        depth = stack[top].depth;
    }
}

struct sort_job {
    line_table *table;
    ptrdiff_t l, r;
    const compare_context *c;
    unsigned threads;
};

void sort_parallel(sort_job job);

void sort_job_thread(void *argument) {
    sort_parallel(*static_cast<sort_job *>(argument));
}

// Splits by one partition while threads remain and the range is worth it.
void sort_parallel(sort_job job) {
    constexpr ptrdiff_t worth_a_thread = 65536;
    chunk_access a{job.table};
    while (job.threads > 1 && job.r - job.l + 1 >= worth_a_thread) {
        ptrdiff_t j = partition(a, job.l, job.r, *job.c);
        sort_job left{job.table, job.l, j, job.c, job.threads / 2};
        sort_job right{job.table, j + 1, job.r, job.c, job.threads - job.threads / 2};
        uint32_t id = 0;
        platform::object *t = platform::thread_start(sort_job_thread, &left, 0, &id);
        if (!t) {
            sort_parallel(left);
            job = right;
            continue;
        }
        sort_parallel(right);
        platform::wait_one(t, platform::infinite);
        platform::object_close(t);
        return;
    }
    if (job.r > job.l) quick_sort(a, job.l, job.r, *job.c);
}

} // namespace

unsigned sort_threads() {
    unsigned n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    return n > 8 ? 8 : n;
}

void sort_table(line_table *t, const compare_context &c, unsigned threads) {
    if (t->count < 2) return;
    sort_parallel({t, 0, ptrdiff_t(t->count) - 1, &c, threads ? threads : 1});
}
