// Replaces glibc's allocation entry points in the test binary so that every
// heap allocation on a counting thread is seen, whatever library makes it.
#include "AllocationCounter.h"

#include <cstdlib>
#include <malloc.h>

// These are glibc's own implementations under their internal names. The replacements below forward
// to them, since calling malloc from inside malloc would recurse for ever. free is not replaced:
// the blocks still come from glibc's heap.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
}

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

inline void noteAllocation() noexcept
{
    // Runs before the request is forwarded, so a request that fails is counted too.
    if (counting)
        ++allocations;
}
} // namespace

extern "C"
{
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t n, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    // Each call counts as one allocation, even if the block is resized in place.
    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    // Forwards straight to glibc instead of through memalign above, so one request counts once.
    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }
}

namespace lumetra::test
{
// The state belongs to the thread, not the instance: a nested counter would reset the outer one's
// total and end its counting.
ScopedAllocationCounter::ScopedAllocationCounter()
{
    allocations = 0;
    counting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    counting = false;
}

std::size_t ScopedAllocationCounter::count() const
{
    return allocations;
}
} // namespace lumetra::test
