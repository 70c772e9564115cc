/* Loaded into a program with LD_PRELOAD: counts its heap allocations
 * (malloc, calloc, realloc and the aligned forms, which new goes through)
 * and, when the program ends, writes the count as decimal text to the file
 * named by ORVEL_ALLOCATION_COUNT_FILE. For the whole-driver benchmark,
 * which measures another process. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* p, size_t size);
extern void* __libc_memalign(size_t align, size_t size);

static atomic_ullong gAllocations;

void* malloc(size_t size)
{
    atomic_fetch_add_explicit(&gAllocations, 1, memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    atomic_fetch_add_explicit(&gAllocations, 1, memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size)
{
    atomic_fetch_add_explicit(&gAllocations, 1, memory_order_relaxed);
    return __libc_realloc(p, size);
}

void* aligned_alloc(size_t align, size_t size)
{
    atomic_fetch_add_explicit(&gAllocations, 1, memory_order_relaxed);
    return __libc_memalign(align, size);
}

void* memalign(size_t align, size_t size)
{
    atomic_fetch_add_explicit(&gAllocations, 1, memory_order_relaxed);
    return __libc_memalign(align, size);
}

int posix_memalign(void** out, size_t align, size_t size)
{
    atomic_fetch_add_explicit(&gAllocations, 1, memory_order_relaxed);
    void* p = __libc_memalign(align, size);
    if (p == NULL) {
        return 12; /* ENOMEM */
    }
    *out = p;
    return 0;
}

__attribute__((destructor)) static void WriteCount(void)
{
    const char* path = getenv("ORVEL_ALLOCATION_COUNT_FILE");
    if (path == NULL || *path == '\0') {
        return;
    }
    char text[32];
    const int n = snprintf(text, sizeof text, "%llu\n", (unsigned long long)atomic_load(&gAllocations));
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (write(fd, text, (size_t)n) < 0) {
            /* nothing to do: the benchmark reports a missing count */
        }
        close(fd);
    }
}
