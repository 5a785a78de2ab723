#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorin {

/// Asks the kernel for 2 MiB pages on the whole huge pages inside a fresh, untouched block.
inline void adviseHugePages(const void* begin, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    const auto from = (reinterpret_cast<std::uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(kHugePage - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)bytes;
#endif
}

namespace detail {
// Set by LeftUninitialised while an array is sized whose every element is written right after.
inline thread_local bool leaveUninitialised = false;
} // namespace detail

/// While it lives, LargeArray elements that this thread makes without a value are left
/// uninitialised (where their type allows): for an array that is written whole right after, whose
/// zeroing would be a pass over all of it on one thread.
class LeftUninitialised {
public:
    LeftUninitialised() { detail::leaveUninitialised = true; }
    ~LeftUninitialised() { detail::leaveUninitialised = false; }
    LeftUninitialised(const LeftUninitialised&) = delete;
    LeftUninitialised& operator=(const LeftUninitialised&) = delete;
};

/// Allocates large arrays on huge pages: first touching fresh memory page by page costs more than
/// anything else done with it, and 2 MiB pages take a fraction of the faults.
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
        adviseHugePages(p, bytes);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) {
        if (isLarge(n))
            std::free(p);
        else
            std::allocator<T>().deallocate(p, n);
    }
    template <class U> void construct(U* p) {
        if (detail::leaveUninitialised)
            ::new (static_cast<void*>(p)) U;
        else
            ::new (static_cast<void*>(p)) U();
    }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U> bool operator==(const LargeArrayAllocator<U>&) const { return true; }
};

template <class T> using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

/// Uninitialised bytes, on huge pages where they are large: a read into fresh 4 KiB pages costs
/// more in faults, and in the first touch of each page after it, than the copy itself.
class LargeBuffer {
public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t size)
        : m_data(LargeArrayAllocator<char>().allocate(size))
        , m_size(size) {}
    LargeBuffer(LargeBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr))
        , m_size(std::exchange(other.m_size, 0)) {}
    LargeBuffer& operator=(LargeBuffer&& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        return *this;
    }
    ~LargeBuffer() {
        if (m_data)
            LargeArrayAllocator<char>().deallocate(m_data, m_size);
    }

    char* get() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace quorin
