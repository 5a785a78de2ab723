// The floor that quorin-dedupe is measured against: what removing lines that differ only in ASCII
// case costs with no collation at all. One thread hashes each non-empty line's ASCII-folded bytes
// and writes the first spelling of each in first-seen order, LF after each.
//
//   floor_dedupe FILE > OUTPUT
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Slot {
    std::uint64_t hash = 0;
    const char* line = nullptr;
    std::uint32_t length = 0;
};

unsigned fold(unsigned char c) {
    return c | (static_cast<unsigned>(c - 'A') < 26u ? 0x20u : 0u);
}

// Eight bytes at once: A-Z gain the 0x20 bit, every other byte stays.
std::uint64_t foldWord(std::uint64_t word) {
    constexpr std::uint64_t high = 0x8080808080808080u, ones = 0x0101010101010101u;
    const std::uint64_t low7 = word & ~high;
    const std::uint64_t atLeastA = low7 + ones * (0x80 - 'A'), aboveZ = low7 + ones * (0x7f - 'Z');
    const std::uint64_t upper = ~word & (atLeastA ^ aboveZ) & high;
    return word | (upper >> 2);
}

std::uint64_t foldedHash(const char* line, std::size_t length) {
    std::uint64_t hash = length * 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < length; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, line + i, length - i < 8 ? length - i : 8);
        hash = (hash ^ foldWord(word)) * 0xff51afd7ed558ccdu;
        hash ^= hash >> 32;
    }
    return hash;
}

bool sameFolded(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (fold(x) != fold(y))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_dedupe FILE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    const char* text =
        size == 0 ? "" : static_cast<const char*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
    if (text == MAP_FAILED) {
        std::perror(argv[1]);
        return 1;
    }

    // Sized once for every line being distinct, at most half full; a few lines are looked at
    // ahead, so that their slots are being fetched while earlier ones are probed.
    std::size_t lines = 1;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\n', size - (p - text)))); ++p)
        ++lines;
    std::size_t capacity = 1024;
    while (capacity < lines * 2)
        capacity *= 2;
    std::vector<Slot> slots(capacity);
    const std::size_t mask = capacity - 1;
    std::string out;
    auto keep = [&](const char* line, std::size_t length, std::uint64_t hash) {
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots[at];
            if (!slot.line) {
                slot = {hash, line, static_cast<std::uint32_t>(length)};
                return true;
            }
            if (slot.hash == hash && slot.length == length && sameFolded(slot.line, line, length))
                return false;
        }
    };

    constexpr std::size_t kAhead = 16;
    struct Pending {
        const char* line;
        std::size_t length;
        std::uint64_t hash;
    };
    Pending pending[kAhead];
    std::size_t first = 0, count = 0;
    auto take = [&] {
        const Pending& next = pending[first];
        first = (first + 1) % kAhead;
        --count;
        if (keep(next.line, next.length, next.hash)) {
            out.append(next.line, next.length);
            out += '\n';
            if (out.size() > (1 << 20)) {
                std::fwrite(out.data(), 1, out.size(), stdout);
                out.clear();
            }
        }
    };
    for (std::size_t begin = 0; begin < size;) {
        const void* newline = std::memchr(text + begin, '\n', size - begin);
        const std::size_t end =
            newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text) : size;
        std::size_t length = end - begin;
        if (length > 0 && text[begin + length - 1] == '\r')
            --length;
        if (length > 0) {
            if (count == kAhead)
                take();
            const std::uint64_t hash = foldedHash(text + begin, length);
            __builtin_prefetch(&slots[hash & mask]);
            pending[(first + count) % kAhead] = {text + begin, length, hash};
            ++count;
        }
        begin = end + 1;
    }
    while (count > 0)
        take();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
