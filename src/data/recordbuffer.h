#pragma once

#include "data/assample.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace kelvora {

// Hands out zeroed memory from calloc and leaves the elements as they come:
// large blocks come straight from the system as pages that cost nothing until
// they are first written, so a new day set (2 MB) takes no time to make and
// only the part of the day that has samples takes memory. Only for types
// whose all-zero bytes are their default value.
template <typename T>
struct ZeroPageAllocator
{
    using value_type = T;
    ZeroPageAllocator() = default;
    template <typename U>
    ZeroPageAllocator(const ZeroPageAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        if (void *p = std::calloc(n, sizeof(T)))
            return static_cast<T *>(p);
        throw std::bad_alloc();
    }
    void deallocate(T *p, std::size_t) noexcept { std::free(p); }
    // Value-initialisation would write every element: calloc has zeroed them.
    template <typename U>
    void construct(U *) noexcept
    {
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const ZeroPageAllocator<U> &) const noexcept
    {
        return true;
    }
};

// The records of a day, in file order.
using RecordBuffer = std::vector<TASSample, ZeroPageAllocator<TASSample>>;

// Day files are written back in pages of 4 KiB: 256 records, the last page
// of a day half of one.
inline constexpr int kPageRecords = 256;
inline constexpr int kDayPages = (kSecondsPerDay + kPageRecords - 1) / kPageRecords;

} // namespace kelvora
