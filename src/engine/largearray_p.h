#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace quorin {

// Large working arrays ask for huge pages: first touching fresh memory page by page costs more than
// anything else done with it, and 2 MiB pages take a fraction of the faults.
template <class T> struct LargeArrayAllocator {
    using value_type = T;
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;

    LargeArrayAllocator() = default;
    template <class U> LargeArrayAllocator(const LargeArrayAllocator<U>&) {}

    static bool isLarge(std::size_t n) { return n * sizeof(T) >= 2 * kHugePage; }
    T* allocate(std::size_t n) {
        if (!isLarge(n))
            return std::allocator<T>().allocate(n);
        const std::size_t bytes = (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
        void* p = std::aligned_alloc(kHugePage, bytes);
        if (!p)
            throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(p, bytes, MADV_HUGEPAGE);
#endif
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        if (isLarge(n))
            std::free(p);
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <class U> bool operator==(const LargeArrayAllocator<U>&) const {
        return true;
    }
};

template <class T> using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

} // namespace quorin
