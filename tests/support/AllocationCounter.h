#pragma once

#include <cstddef>

namespace lumetra::test
{
/** Counts heap allocations (malloc and everything built on it, operator new
    included) made by the calling thread while an instance is alive. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t count() const;
};
} // namespace lumetra::test
