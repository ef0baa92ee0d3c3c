// The checked heap, tagged objects and words.
#include "shell/allocate.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "shell/atoms.h"
#include "shell/crash.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/threads.h"

#if defined(__SANITIZE_ADDRESS__)
#define WEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WEX_ASAN 1
#endif
#endif

#ifdef WEX_ASAN
// The sanitizer's runtime: blocks waiting in the quarantine stay allocated for
// the system, so they are poisoned by hand to keep use-after-free visible.
extern "C" void __asan_poison_memory_region(void const volatile *addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile *addr, size_t size);
#endif

bool heapstats = false;
platform::object *memory_freed = nullptr;

namespace {

// A system block: 16 header bytes, the object, the guard and the slack byte.
// The header keeps objects 16-byte aligned; its last four bytes are the size
// word, its first four a copy of it, so a damaged size word is caught before
// it sends the guard check out of the block; the four after that keep the
// type of a freed object for the message of a second release.
constexpr size_t header_size = 16;
constexpr size_t size_word_offset = 12;
constexpr size_t shadow_offset = 0;
constexpr size_t freed_type_offset = 4;
constexpr uint8_t guard[4] = {0x12, 0x24, 0x19, 0x50};
constexpr uint32_t freed_mark = 1;
constexpr uint8_t freed_fill = 0xDD;
// Enough to spoil a freed object's type and first pointer for a late reader.
constexpr size_t freed_fill_limit = 16;
constexpr size_t largest_request = 0xFFFFFFFFu - 5;

unsigned char *block_of(const void *object) {
    return const_cast<unsigned char *>(static_cast<const unsigned char *>(object)) - header_size;
}
unsigned char *object_of(unsigned char *block) {
    return block + header_size;
}

uint32_t *size_word_of(unsigned char *block) {
    return reinterpret_cast<uint32_t *>(block + size_word_offset);
}
uint32_t *shadow_of(unsigned char *block) {
    return reinterpret_cast<uint32_t *>(block + shadow_offset);
}
uint32_t *freed_type_of(unsigned char *block) {
    return reinterpret_cast<uint32_t *>(block + freed_type_offset);
}

constexpr uint32_t size_word_for(size_t n) {
    return static_cast<uint32_t>((n + 5) & ~size_t(1));
}

void poison(const void *p, size_t n) {
#ifdef WEX_ASAN
    __asan_poison_memory_region(p, n);
#else
    (void)p, (void)n;
#endif
}
void unpoison(const void *p, size_t n) {
#ifdef WEX_ASAN
    __asan_unpoison_memory_region(p, n);
#else
    (void)p, (void)n;
#endif
}

// Statistics.
platform::critical_section stats_lock;
uint32_t live_blocks = 0;
uint32_t live_bytes = 0;

[[gnu::noinline]] void count_alloc_locked(uint32_t size) {
    platform::lock_guard g(stats_lock);
    ++live_blocks;
    live_bytes += size;
}
[[gnu::noinline]] void count_free_locked(uint32_t size) {
    platform::lock_guard g(stats_lock);
    --live_blocks;
    live_bytes -= size;
}
inline void count_alloc(uint32_t size) {
    if (heapstats) count_alloc_locked(size);
}
inline void count_free(uint32_t size) {
    if (heapstats) count_free_locked(size);
}

std::atomic<int> refusals{0};

[[gnu::noinline]] bool take_refusal() {
    int n = refusals.load();
    while (n > 0)
        if (refusals.compare_exchange_weak(n, n - 1)) return true;
    return false;
}
inline bool refuse() {
    return refusals.load(std::memory_order_relaxed) > 0 && take_refusal();
}

// Threads inside heap_alloc_wait between their reset of memory_freed and their
// wake-up; releases signal the event only while there are some, because
// setting it is a system call.
std::atomic<uint32_t> waiters{0};
// One waiter at a time resets the event, retries and waits: a second waiter's
// reset could otherwise swallow the signal meant for the first.
platform::critical_section wait_lock;
thread_local bool reporting_shortage = false;

void return_kept_blocks();

// While a thread waits for memory, what this thread keeps goes back to the
// system first, so the waiter's retry can find it.
inline void signal_release() {
    if (waiters.load() != 0 && memory_freed) {
        return_kept_blocks();
        platform::event_set(memory_freed);
    }
}

// Freed blocks are marked and parked for a while before they are used again,
// so that a second release of a recently freed object still finds its marked
// size word instead of reading returned memory. Each thread parks what it frees
// in a ring of its own, so a release takes no lock; a block parked by one thread
// and released again by another is still caught by its mark. Limited by count
// and by bytes so large buffers do not pile up.
constexpr size_t quarantine_slots = 1024;
static_assert((quarantine_slots & (quarantine_slots - 1)) == 0);
constexpr size_t quarantine_byte_limit = size_t(4) << 20;

// Small blocks leaving the ring are kept by size class for the thread's next
// allocations instead of going through the system heap each time. Every system
// block is obtained at its class's size, so any block of a class fits every
// request of that class. The sanitizer's own heap catches more, so it gets
// every block back at once.
constexpr size_t class_granule = 16;
constexpr size_t cached_classes = 32; // blocks of up to 512 bytes
constexpr uint32_t cache_depth = 64;
#ifdef WEX_ASAN
constexpr bool cache_blocks = false;
#else
constexpr bool cache_blocks = true;
#endif

struct thread_heap {
    // The ring keeps each block's size beside it, so a block leaving the ring
    // is not touched (its memory has long left the processor's caches).
    unsigned char *parked[quarantine_slots];
    uint32_t parked_sizes[quarantine_slots]; // size words without the mark
    size_t head;
    size_t count;
    size_t bytes;
    // Free blocks by class (index = bytes / class_granule).
    unsigned char *cached[cached_classes + 1][cache_depth];
    uint32_t cached_count[cached_classes + 1];
};
// Made at a thread's first release, so a thread that frees nothing costs
// nothing; given back when the thread ends.
thread_local thread_heap *local_heap = nullptr;
thread_local bool local_heap_closed = false; // the thread is ending

constexpr size_t class_bytes(size_t total) {
    return (total + class_granule - 1) & ~(class_granule - 1);
}
constexpr size_t system_bytes(size_t n) {
    return class_bytes(header_size + size_word_for(n));
}

void give_back(thread_heap &h, unsigned char *block, uint32_t size) {
    unpoison(object_of(block), size);
    size_t c = class_bytes(header_size + size) / class_granule;
    if (cache_blocks && c <= cached_classes && h.cached_count[c] < cache_depth) {
        h.cached[c][h.cached_count[c]++] = block;
        return;
    }
    std::free(block);
}

unsigned char *take_cached(size_t bytes) {
    size_t c = bytes / class_granule;
    thread_heap *h = local_heap;
    if (!cache_blocks || !h || c > cached_classes || h->cached_count[c] == 0) return nullptr;
    return h->cached[c][--h->cached_count[c]];
}

void release_oldest(thread_heap &h) {
    unsigned char *oldest = h.parked[h.head];
    uint32_t size = h.parked_sizes[h.head];
    h.bytes -= header_size + size;
    h.head = (h.head + 1) & (quarantine_slots - 1);
    --h.count;
    give_back(h, oldest, size);
}

// Everything the thread parks or keeps, back to the system.
[[gnu::noinline]] void return_kept_blocks() {
    thread_heap *h = local_heap;
    if (!h) return;
    while (h->count) {
        unsigned char *oldest = h->parked[h->head];
        uint32_t size = h->parked_sizes[h->head];
        h->head = (h->head + 1) & (quarantine_slots - 1);
        --h->count;
        unpoison(object_of(oldest), size);
        std::free(oldest);
    }
    h->bytes = 0;
    for (size_t c = 0; c <= cached_classes; ++c) {
        while (h->cached_count[c])
            std::free(h->cached[c][--h->cached_count[c]]);
    }
}

void retire_filling();

struct thread_heap_drain {
    bool armed = false;
    ~thread_heap_drain() {
        drop_kept_records();
        local_heap_closed = true;
        retire_filling();
        return_kept_blocks();
        std::free(local_heap);
        local_heap = nullptr;
    }
};
thread_local thread_heap_drain drain_at_exit;

[[gnu::noinline]] thread_heap *open_thread_heap() {
    if (local_heap_closed) return nullptr;
    auto *h = static_cast<thread_heap *>(std::calloc(1, sizeof(thread_heap)));
    if (!h) return nullptr;
    local_heap = h;
    drain_at_exit.armed = true;
    return h;
}

// `size` is the block's size word without the freed mark.
void park(unsigned char *block, uint32_t size) {
    thread_heap *h = local_heap;
    if (!h && !(h = open_thread_heap())) {
        // The thread is ending (or nothing is left to keep a ring in).
        unpoison(object_of(block), size);
        std::free(block);
        return;
    }
    if (h->count == quarantine_slots) release_oldest(*h);
    size_t slot = (h->head + h->count) & (quarantine_slots - 1);
    h->parked[slot] = block;
    h->parked_sizes[slot] = size;
    ++h->count;
    h->bytes += header_size + size;
    while (h->bytes > quarantine_byte_limit && h->count > 1)
        release_oldest(*h);
}

void write_block_marks(unsigned char *block, size_t n) {
    uint32_t size = size_word_for(n);
    *size_word_of(block) = size;
    *shadow_of(block) = size;
    unsigned char *object = object_of(block);
    std::memcpy(object + n, guard, sizeof guard);
    if (n & 1) object[n + sizeof guard] = 0;
}

[[gnu::noinline]] unsigned char *system_block(size_t bytes, bool zeroed) {
    return static_cast<unsigned char *>(zeroed ? std::calloc(1, bytes) : std::malloc(bytes));
}

inline void *alloc_block(size_t n, bool zeroed) {
    if (n > largest_request || refuse()) return nullptr;
    size_t bytes = system_bytes(n);
    unsigned char *block = take_cached(bytes);
    if (block) {
        if (zeroed) std::memset(object_of(block), 0, n);
    } else {
        block = system_block(bytes, zeroed);
        if (!block) return nullptr;
    }
    write_block_marks(block, n);
    count_alloc(size_word_for(n));
    return object_of(block);
}

bool guard_at(const unsigned char *p) {
    return std::memcmp(p, guard, sizeof guard) == 0;
}

uint32_t type_of(const unsigned char *object) {
    uint32_t first;
    std::memcpy(&first, object, sizeof first);
    return first & 0xFFFF;
}

// The checks of a release: an already freed block and a damaged guard end the
// process.
[[gnu::noinline, gnu::cold]] void check_block(const void *p) {
    unsigned char *block = block_of(p);
    auto *object = static_cast<const unsigned char *>(p);
    uint32_t size = *size_word_of(block);
    if (size & freed_mark)
        fatal_error("Internal error:  Tried to free memory that was already free.  Object = %*, "
                    "Size = %u, Type = %u",
                    p, size, *freed_type_of(block));
    bool intact = size >= 4 && size == *shadow_of(block) &&
                  (guard_at(object + size - 4) || (size >= 5 && guard_at(object + size - 5)));
    if (!intact)
        fatal_error("Internal error:  Possible heap corruption caused by write past end of "
                    "block.  Object = %*, Size = %u, Type = %u",
                    p, size, size >= 4 ? type_of(object) : 0u);
}

// The same test without the messages, for the common case of a sound block.
inline bool block_sound(const void *p) {
    unsigned char *block = block_of(p);
    auto *object = static_cast<const unsigned char *>(p);
    uint32_t size = *size_word_of(block);
    if ((size & freed_mark) || size < 4 || size != *shadow_of(block)) return false;
    return guard_at(object + size - 4) || (size >= 5 && guard_at(object + size - 5));
}

inline void checked(const void *p) {
    if (!block_sound(p)) check_block(p);
}

// Spoils the first bytes of a freed object for a late reader, without a call.
inline void fill_freed(void *p, size_t n) {
    auto *b = static_cast<unsigned char *>(p);
    constexpr uint64_t fill8 = 0x0101010101010101ull * freed_fill;
    constexpr uint32_t fill4 = 0x01010101u * freed_fill;
    if (n >= freed_fill_limit) {
        std::memcpy(b, &fill8, 8);
        std::memcpy(b + 8, &fill8, 8);
    } else if (n >= 8) {
        std::memcpy(b, &fill8, 8);
        std::memcpy(b + n - 8, &fill8, 8);
    } else if (n >= 4) {
        std::memcpy(b, &fill4, 4);
        std::memcpy(b + n - 4, &fill4, 4);
    } else {
        for (size_t i = 0; i < n; ++i)
            b[i] = freed_fill;
    }
}

// ---- Small blocks ------------------------------------------------------------------

// The lexer makes a word, a text and a token for every few characters of input; as
// blocks of their own they cost several times their size and a system allocation
// each. Small blocks are cut in turn from chunks of one size class that a thread
// fills, with no header or guard of their own: the chunk knows their size, and a bit
// per block marks its release, so a second release is still caught. A chunk goes back
// when every block cut from it has been released. The chunks lie in one reservation,
// so telling a small block from a heap block is a range test. The sanitizer's heap
// sees more, so it gets every block as a block of its own.
constexpr size_t small_granule = 8;
constexpr size_t small_classes = 12; // 8 .. 96 bytes
constexpr size_t largest_small = small_granule * small_classes;
// Small, so that a block that lives long keeps little else alive.
constexpr size_t chunk_bytes = size_t(16) << 10;
constexpr size_t region_bytes = size_t(16) << 30;
constexpr size_t chunk_header_bytes = 576;
constexpr size_t most_slots = (chunk_bytes - chunk_header_bytes) / small_granule;
constexpr size_t bitmap_words = (most_slots + 63) / 64;
// Free chunks kept with their pages; beyond these the pages go back to the system.
constexpr size_t warm_chunk_limit = 256;
#ifdef WEX_ASAN
constexpr bool small_blocks = false;
#else
constexpr bool small_blocks = true;
#endif

// The thread that fills a chunk counts and marks its own releases without atomic
// operations while it fills it; other threads, and the filler once it has moved on,
// use the atomic count and their own bitmap.
struct small_chunk {
    uint32_t slot_bytes; // 0 while the chunk is free
    uint32_t slots;
    uint32_t next_slot;   // the filler's alone
    uint32_t slot_magic;  // offset * magic >> 32 is offset / slot_bytes
    uint32_t own_freed;   // the filler's releases, the filler's alone
    // Blocks not yet released, counting the unfilled ones and the filler's releases
    // until the filler moves on, plus one for the filler.
    std::atomic<uint32_t> live;
    std::atomic<const void *> filler;
    small_chunk *next_free;
    std::atomic<uint64_t> own_released[bitmap_words];   // written by the filler alone
    std::atomic<uint64_t> other_released[bitmap_words]; // by everyone else
};
static_assert(sizeof(small_chunk) <= chunk_header_bytes && chunk_header_bytes % 64 == 0);

std::atomic<uintptr_t> region_base{0};
std::atomic<size_t> chunks_carved{0};
// Never destroyed: a thread still ending while the process exits hands its chunks back
// under it.
union lasting_lock {
    platform::critical_section lock;
    constexpr lasting_lock() : lock() {}
    ~lasting_lock() {}
};
constinit lasting_lock chunk_lock_holder;
platform::critical_section &chunk_lock = chunk_lock_holder.lock;
small_chunk *warm_chunks = nullptr; // pages kept
small_chunk *cold_chunks = nullptr; // pages given back
size_t warm_count = 0;

thread_local small_chunk *filling[small_classes];

inline const void *this_filler() {
    return &filling;
}

unsigned char *slots_of(small_chunk *c) {
    return reinterpret_cast<unsigned char *>(c) + chunk_header_bytes;
}

inline small_chunk *chunk_of(const void *p) {
    uintptr_t base = region_base.load(std::memory_order_relaxed);
    uintptr_t offset = reinterpret_cast<uintptr_t>(p) - base;
    if (!base || offset >= region_bytes) return nullptr;
    return reinterpret_cast<small_chunk *>(base + (offset & ~(chunk_bytes - 1)));
}

[[gnu::noinline]] small_chunk *new_chunk(size_t slot_bytes) {
    static std::once_flag reserved;
    std::call_once(reserved, [] {
        region_base.store(reinterpret_cast<uintptr_t>(platform::memory_reserve(region_bytes)));
    });
    uintptr_t base = region_base.load();
    if (!base) return nullptr;
    small_chunk *c = nullptr;
    {
        platform::lock_guard g(chunk_lock);
        if (warm_chunks) {
            c = warm_chunks;
            warm_chunks = c->next_free;
            --warm_count;
        } else if (cold_chunks) {
            c = cold_chunks;
            cold_chunks = c->next_free;
        }
    }
    if (!c) {
        size_t i = chunks_carved.fetch_add(1);
        if (i >= region_bytes / chunk_bytes) return nullptr;
        c = reinterpret_cast<small_chunk *>(base + i * chunk_bytes);
    }
    c->slot_bytes = static_cast<uint32_t>(slot_bytes);
    c->slots = static_cast<uint32_t>((chunk_bytes - chunk_header_bytes) / slot_bytes);
    c->next_slot = 0;
    c->slot_magic = static_cast<uint32_t>(((uint64_t(1) << 32) + slot_bytes - 1) / slot_bytes);
    c->own_freed = 0;
    c->live.store(c->slots + 1, std::memory_order_relaxed);
    c->filler.store(this_filler(), std::memory_order_relaxed);
    c->next_free = nullptr;
    for (size_t i = 0; i < (c->slots + 63) / 64; ++i) {
        c->own_released[i].store(0, std::memory_order_relaxed);
        c->other_released[i].store(0, std::memory_order_relaxed);
    }
    return c;
}

[[gnu::noinline]] void release_chunk(small_chunk *c) {
    c->slot_bytes = 0;
    bool keep;
    {
        platform::lock_guard g(chunk_lock);
        keep = warm_count < warm_chunk_limit;
        if (keep) {
            c->next_free = warm_chunks;
            warm_chunks = c;
            ++warm_count;
        }
    }
    if (keep) return;
    platform::memory_discard(c, chunk_bytes);
    platform::lock_guard g(chunk_lock);
    c->next_free = cold_chunks;
    cold_chunks = c;
}

// The filler is done with the chunk: its unfilled blocks count no more, and its own
// releases go into the shared count.
void retire_chunk(small_chunk *c) {
    c->filler.store(nullptr, std::memory_order_relaxed);
    uint32_t settled = c->slots - c->next_slot + c->own_freed + 1;
    if (c->live.fetch_sub(settled, std::memory_order_acq_rel) == settled) release_chunk(c);
}

void retire_filling() {
    for (small_chunk *&c : filling) {
        if (c) retire_chunk(c);
        c = nullptr;
    }
}

void *small_alloc(size_t n) {
    size_t cls = n ? (n - 1) / small_granule : 0;
    small_chunk *c = filling[cls];
    if (!c || c->next_slot == c->slots) [[unlikely]] {
        if (local_heap_closed) return nullptr;
        if (c) retire_chunk(c);
        filling[cls] = c = new_chunk((cls + 1) * small_granule);
        if (!c) return nullptr;
        drain_at_exit.armed = true;
    }
    unsigned char *p = slots_of(c) + size_t(c->next_slot++) * c->slot_bytes;
    count_alloc(size_word_for(c->slot_bytes));
    return p;
}

uint32_t first_field(const void *p) {
    uint32_t first;
    std::memcpy(&first, p, sizeof first);
    return first & 0xFFFF;
}

[[gnu::noinline, gnu::cold]] void small_double_free(const void *p, uint32_t size) {
    fatal_error("Internal error:  Tried to free memory that was already free.  Object = %*, "
                "Size = %u, Type = %u",
                p, size | freed_mark, first_field(p));
}

} // namespace

void heap_report_double_free(const void *p, size_t n) {
    small_double_free(p, size_word_for(n));
    for (;;) // the crash ends the process
        platform::sleep_ms(1000);
}

namespace {

[[gnu::noinline, gnu::cold]] void small_bad_block(const void *p, uint32_t size) {
    fatal_error("Internal error:  Possible heap corruption caused by write past end of "
                "block.  Object = %*, Size = %u, Type = %u",
                p, size, first_field(p));
}

void small_free(void *p, small_chunk *c) {
    uint32_t slot_bytes = c->slot_bytes;
    if (slot_bytes == 0) small_double_free(p, 0);
    auto offset = static_cast<uint32_t>(static_cast<unsigned char *>(p) - slots_of(c));
    uint32_t slot = static_cast<uint32_t>((uint64_t(offset) * c->slot_magic) >> 32);
    uint32_t size = size_word_for(slot_bytes);
    if (static_cast<unsigned char *>(p) < slots_of(c) || slot * slot_bytes != offset ||
        slot >= c->slots)
        small_bad_block(p, size);
    uint64_t bit = uint64_t(1) << (slot % 64);
    std::atomic<uint64_t> &own = c->own_released[slot / 64];
    std::atomic<uint64_t> &other = c->other_released[slot / 64];
    bool filler = c->filler.load(std::memory_order_relaxed) == this_filler();
    if (filler) {
        uint64_t marks = own.load(std::memory_order_relaxed);
        if ((marks | other.load(std::memory_order_relaxed)) & bit) small_double_free(p, size);
        own.store(marks | bit, std::memory_order_relaxed);
    } else if ((other.fetch_or(bit, std::memory_order_relaxed) |
                own.load(std::memory_order_relaxed)) &
               bit) {
        small_double_free(p, size);
    }
    count_free(size);
    fill_freed(p, slot_bytes);
    if (filler)
        ++c->own_freed;
    else if (c->live.fetch_sub(1, std::memory_order_acq_rel) == 1)
        release_chunk(c);
    signal_release();
}

// ---- free_object's dispatch ------------------------------------------------------

enum object_kind : uint8_t {
    Kind_invalid,
    Kind_word,
    Kind_unary,
    Kind_binary,
    Kind_ternary,
    Kind_list,
    Kind_plain,
    Kind_rule, // released by a rule that its module registers
};

constexpr uint32_t highest_type = highest_object_type;

constexpr std::array<object_kind, highest_type + 1> build_kinds() {
    std::array<object_kind, highest_type + 1> k{};
    for (uint32_t t = 0; t <= highest_type; ++t) {
        if ((t & T_wordmask) == T_word)
            k[t] = Kind_word;
        else if (is_statement_type(t))
            k[t] = Kind_rule; // the parser's statement rule
        else
            switch (operator_arity(t)) {
            case 1:
                k[t] = Kind_unary;
                break;
            case 2:
                k[t] = Kind_binary;
                break;
            case 3:
                k[t] = Kind_ternary;
                break;
            }
    }
    k[T_list_link] = Kind_list;
    k[T_source_name] = k[T_plain] = Kind_plain;
    for (uint32_t t : {T_token, T_redirection, T_assignment_chain, T_assignment_chain_2,
                       T_object_chain, T_alias, T_procedure, T_variable, T_variable_ref})
        k[t] = Kind_rule;
    return k;
}
constexpr std::array<object_kind, highest_type + 1> kinds = build_kinds();
static_assert(highest_type == highest_free_rule_type);
static_assert(kinds[A_bang] == Kind_unary && kinds[A_tilde] == Kind_unary);
static_assert(kinds[A_minusminus] == Kind_unary && kinds[A_plusplus] == Kind_unary);
static_assert(kinds[A_power] == Kind_binary && kinds[A_intdiv] == Kind_binary);
static_assert(kinds[A_nomatch] == Kind_binary && kinds[A_power_assign] == Kind_binary);
static_assert(kinds[A_intdiv_assign] == Kind_binary && kinds[A_redir_err_clobber] == Kind_invalid);
static_assert(kinds[A_question] == Kind_ternary && kinds[A_test_S] == Kind_unary);
static_assert(kinds[A_blank] == Kind_invalid && kinds[N_label] == Kind_rule);
static_assert(kinds[N_while] == Kind_rule && kinds[T_argument] == Kind_invalid);

void report_unknown(uint32_t type) {
    shell_error(&root_thread,
                "Internal error:  Attempted to free an unrecognizable tagged object (type = %d).",
                static_cast<int>(type));
}

} // namespace

// ---- Heap ------------------------------------------------------------------------------

void heap_init() {
    static std::once_flag once;
    std::call_once(once, [] { memory_freed = platform::event_create(true, true); });
}

void *heap_alloc(size_t n) {
    return alloc_block(n, false);
}

void *heap_alloc_zeroed(size_t count, size_t size) {
    if (size != 0 && count > largest_request / size) return nullptr;
    return alloc_block(count * size, true);
}

void *heap_realloc(void *p, size_t n) {
    if (!p) return heap_alloc(n);
    if (small_chunk *c = chunk_of(p)) {
        void *moved = heap_alloc(n);
        if (!moved) return nullptr;
        size_t keep = c->slot_bytes < n ? c->slot_bytes : n;
        std::memcpy(moved, p, keep);
        small_free(p, c);
        return moved;
    }
    checked(p);
    if (n > largest_request || refuse()) return nullptr;
    unsigned char *block = block_of(p);
    uint32_t old_size = *size_word_of(block);
    void *moved = std::realloc(block, system_bytes(n));
    if (!moved) return nullptr;
    block = static_cast<unsigned char *>(moved);
    write_block_marks(block, n);
    if (heapstats) {
        platform::lock_guard g(stats_lock);
        live_bytes = live_bytes - old_size + *size_word_of(block);
    }
    signal_release();
    return object_of(block);
}

void heap_free(void *p) {
    if (!p) return;
    if (small_chunk *c = chunk_of(p)) {
        small_free(p, c);
        return;
    }
    checked(p);
    unsigned char *block = block_of(p);
    // Two threads releasing the same object at once: only one may win.
    uint32_t size = std::atomic_ref<uint32_t>(*size_word_of(block)).fetch_or(freed_mark);
    if (size & freed_mark) check_block(p);
    count_free(size);
    *freed_type_of(block) = type_of(static_cast<unsigned char *>(p));
    fill_freed(p, size - 4);
    poison(p, size);
    park(block, size);
    signal_release();
}

uint32_t heap_size_word(const void *p) {
    if (small_chunk *c = chunk_of(p)) return size_word_for(c->slot_bytes);
    return *size_word_of(block_of(p));
}

size_t heap_usable_size(const void *p) {
    if (small_chunk *c = chunk_of(p)) return c->slot_bytes;
    // The guard sits right after the object; the rounding puts it 4 or 5 bytes before
    // the end of the size.
    uint32_t size = *size_word_of(block_of(p)) & ~freed_mark;
    auto *object = static_cast<const unsigned char *>(p);
    if (size >= 4 && guard_at(object + size - 4)) return size - 4;
    return size >= 5 ? size - 5 : 0;
}

void heap_statistics(uint32_t *count, uint32_t *bytes) {
    platform::lock_guard g(stats_lock);
    if (count) *count = live_blocks;
    if (bytes) *bytes = live_bytes;
}

bool heap_report(platform::handle h) {
    if (!heapstats) return false;
    uint32_t count, bytes;
    heap_statistics(&count, &bytes);
    char line[80];
    size_t length = format_to(line, sizeof line, "%u objects, %u bytes used.", count, bytes);
    if (length + platform::line_end_length < sizeof line) {
        std::memcpy(line + length, platform::line_end, platform::line_end_length);
        length += platform::line_end_length;
    }
    return platform::handle_write_all(h, line, length);
}

bool heap_report(shell_thread *t, platform::handle h) {
    if (!heapstats) {
        shell_error(t, "Heapstats are disabled.  To get statistics on heap usage, you must start "
                       "the C shell using the -H (heapstats) option.");
        t->status = Exit_usage;
        return false;
    }
    return heap_report(h);
}

namespace {

// After a refused attempt.
[[gnu::noinline]] void *wait_for_memory(size_t n, bool zeroed) {
    void *p = nullptr;
    heap_init();
    for (;;) {
        if (!reporting_shortage) {
            // The report itself may need memory; it must not report again.
            reporting_shortage = true;
            shell_error(&root_thread, "Running out of memory.  In danger of deadly embrace from "
                                      "too many activities in need of scarce resources.");
            reporting_shortage = false;
        }
        return_kept_blocks();
        {
            platform::lock_guard g(wait_lock);
            waiters.fetch_add(1);
            platform::event_reset(memory_freed);
            // A release between the failed attempt and the reset is not lost:
            // this retry sees its memory.
            p = alloc_block(n, zeroed);
            if (!p) platform::wait_one(memory_freed, platform::infinite);
            waiters.fetch_sub(1);
        }
        if (p) return p;
        // Other waiters get the lock in between and retry too.
        p = alloc_block(n, zeroed);
        if (p) return p;
    }
}

inline void *alloc_wait(size_t n, bool zeroed) {
    void *p = alloc_block(n, zeroed);
    return p ? p : wait_for_memory(n, zeroed);
}

} // namespace

void *heap_alloc_wait(size_t n) {
    return alloc_wait(n, true);
}
void *heap_alloc_wait_raw(size_t n) {
    return alloc_wait(n, false);
}

void *heap_alloc_small(size_t n) {
    if (small_blocks && n <= largest_small)
        if (void *p = small_alloc(n)) return p;
    return alloc_wait(n, false);
}

void *heap_alloc_small_zeroed(size_t n) {
    if (small_blocks && n <= largest_small)
        if (void *p = small_alloc(n)) return std::memset(p, 0, n);
    return alloc_wait(n, true);
}

char *copy_text_small(const char *text, uint32_t length) {
    auto *copy = static_cast<char *>(heap_alloc_small(size_t(length) + 1));
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

uint32_t heap_waiters() {
    return waiters.load();
}

void heap_refuse_next(int count) {
    refusals.store(count > 0 ? count : 0);
}

void *new_object(size_t size, uint32_t type) {
    wex_assert("allocate", size >= sizeof(uint32_t));
    void *o = heap_alloc_wait(size);
    std::memcpy(o, &type, sizeof type);
    return o;
}

// ---- Texts and words ------------------------------------------------------------------

void free_text(const char *p) {
    if (!p || in_static_text(p)) return;
    heap_free(const_cast<char *>(p));
}

bool heap_keeps_records() {
    return small_blocks && !heapstats;
}

// ---- Records kept for reuse ---------------------------------------------------------

namespace {
thread_local bool kept_drain_armed;
} // namespace

constinit thread_local kept_list kept_records[Kept_kinds] = {};

void release_record_checked(kept_kind kind, void *record, size_t size) {
    auto *p = static_cast<unsigned char *>(record);
    uint32_t type;
    std::memcpy(&type, p, sizeof type);
    if (type == T_kept_record) heap_report_double_free(p, size);
    kept_list &k = kept_records[kind];
    if (k.count == kept_limit || !heap_keeps_records()) {
        heap_free(p);
        return;
    }
    // The thread's end gives them back.
    if (!kept_drain_armed) {
        drain_at_exit.armed = true;
        kept_drain_armed = true;
    }
    keep_record(k, p);
}

void drop_kept_records() {
    for (kept_list &k : kept_records) {
        while (unsigned char *p = k.first) {
            std::memcpy(&k.first, p + kept_link_offset, sizeof k.first);
            heap_free(p);
        }
        k.count = 0;
    }
}

namespace {
inline void release_word_text(word *w) {
    if (!word_holds_text(w)) free_text(w->u.text);
}
} // namespace

void word_adopt_text(word *w, char *text, uint32_t length) {
    release_word_text(w);
    if (length <= word_held_max && text && !in_static_text(text)) {
        word_set_held(w, text, length);
        heap_free(text);
    } else {
        word_set_pointer(w, text, length);
    }
}

void word_copy_text(word *w, const char *text, uint32_t length) {
    if (length <= word_held_max) {
        // The new text may be a piece of the old one.
        char copy[word_held_max];
        if (length) std::memcpy(copy, text, length);
        release_word_text(w);
        word_set_held(w, copy, length);
        return;
    }
    char *t = copy_text_small(text, length);
    release_word_text(w);
    word_set_pointer(w, t, length);
}

void word_truncate(word *w, uint32_t length) {
    if (length >= w->length) return;
    if (word_holds_text(w)) {
        std::memset(w->u.held + length, 0, word_held_max + 1 - length);
        w->length = length;
        return;
    }
    word_copy_text(w, w->u.text, length);
}

void word_move_text(word *to, word *from) {
    release_word_text(to);
    to->u = from->u;
    to->length = from->length;
    word_set_pointer(from, nullptr, 0);
}

char *word_take_text(word *w) {
    char *text = word_holds_text(w) ? copy_text_small(w->u.held, w->length) : w->u.text;
    word_set_pointer(w, nullptr, 0);
    return text;
}

void free_word(word *w) {
    if (!w) return;
    if (w->type == T_kept_record) heap_report_double_free(w, sizeof(word));
    wex_assert("allocate", (w->type & T_wordmask) == T_word);
    release_word_text(w);
    release_record(Kept_words, w, sizeof(word));
}

void free_wordlist(word *w) {
    while (w) {
        word *next = w->next;
        free_word(w);
        w = next;
    }
}

void free_object(void *o) {
    while (o) {
        uint32_t type;
        std::memcpy(&type, o, sizeof type);
        object_kind kind = type <= highest_type ? kinds[type] : Kind_invalid;
        switch (kind) {
        case Kind_word: {
            auto *w = static_cast<word *>(o);
            o = w->next;
            release_word_text(w);
            release_record(Kept_words, w, sizeof(word));
            continue;
        }
        case Kind_list: {
            auto *l = static_cast<list_link *>(o);
            o = l->next;
            free_object(l->object);
            heap_free(l);
            continue;
        }
        // Operator trees nest deepest in their first operand (left-associative
        // chains), so that one is walked in the loop rather than by recursion.
        case Kind_unary:
        case Kind_binary: {
            auto *n = static_cast<op_node *>(o);
            o = n->op1;
            if (kind == Kind_binary) free_object(n->op2);
            heap_free(n);
            continue;
        }
        case Kind_ternary: {
            // Conditionals nest in their last operand.
            auto *n = static_cast<op_node *>(o);
            o = n->op3;
            free_object(n->op1);
            free_object(n->op2);
            heap_free(n);
            continue;
        }
        case Kind_plain:
            heap_free(o);
            return;
        case Kind_rule:
            if (free_rule rule = get_free_rule_hook(type)) {
                rule(o);
                return;
            }
            report_unknown(type);
            return;
        case Kind_invalid:
            report_unknown(type);
            return;
        }
    }
}

// Small blocks for both parts: a wildcard's words come by the hundred thousand, and
// their texts may still move on to other owners one at a time.
word *new_word(const char *text, uint32_t length, uint32_t type) {
    auto *w = static_cast<word *>(take_record(Kept_words, sizeof(word)));
    w->type = type;
    w->next = nullptr;
    if (length <= word_held_max)
        word_set_held(w, text, length);
    else
        word_set_pointer(w, copy_text_small(text, length), length);
    return w;
}

word *new_atom_word(const char *atom_text, uint32_t length) {
    wex_assert("allocate", in_static_text(atom_text));
    auto *w = static_cast<word *>(take_record(Kept_words, sizeof(word)));
    w->type = T_word;
    w->next = nullptr;
    word_set_pointer(w, const_cast<char *>(atom_text), length);
    return w;
}

char *copy_text(const char *text, uint32_t length) {
    auto *copy = static_cast<char *>(heap_alloc_wait_raw(size_t(length) + 1));
    if (length) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

bool free_rule_allowed(uint32_t type) {
    // Words and 32 (never an object) keep their fixed handling.
    return type > uint32_t(A_blank) && type <= highest_type &&
           (kinds[type] == Kind_invalid || kinds[type] == Kind_rule);
}

// ---- Shared records ---------------------------------------------------------------------

// The count is kept with atomic operations, so a record needs no lock of its own
// and costs no allocation beyond itself.
void shared_init(shared_header *h, uint32_t type) {
    h->type = type;
    h->references = 1;
}

void shared_acquire(shared_header *h) {
    std::atomic_ref<uint32_t> references(h->references);
    uint32_t n = references.load(std::memory_order_relaxed);
    do
        wex_assert("allocate", n > 0);
    while (!references.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
}

bool shared_release(shared_header *h) {
    std::atomic_ref<uint32_t> references(h->references);
    uint32_t n = references.load(std::memory_order_relaxed);
    do
        wex_assert("allocate", n > 0);
    while (!references.compare_exchange_weak(n, n - 1, std::memory_order_acq_rel,
                                             std::memory_order_relaxed));
    // The last holder sees every other holder's writes before releasing the parts.
    return n == 1;
}
