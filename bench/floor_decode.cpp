// The floor that the window's Open is measured against: what reading a file and decoding it to
// UTF-16 costs with nothing else done. One thread reads the whole file, ICU's converter for the code
// page decodes it in one call, and the line feeds of the text are counted and printed.
//
//   floor_decode FILE [CODEPAGE]      (CODEPAGE an ICU converter name, UTF-8 unless given)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/ucnv.h>

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: floor_decode FILE [CODEPAGE]\n");
        return 2;
    }
    const char* codePage = argc > 2 ? argv[2] : "UTF-8";
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            std::perror(argv[1]);
            return 1;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(codePage, &status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "floor_decode: no converter %s: %s\n", codePage, u_errorName(status));
        return 1;
    }
    // No code page gives more UTF-16 units than it has bytes, but for one or two where a byte gives two.
    std::vector<UChar> text(2 * bytes.size() + 1);
    const int32_t units = ucnv_toUChars(converter, text.data(), static_cast<int32_t>(text.size()),
                                        bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    ucnv_close(converter);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "floor_decode: %s\n", u_errorName(status));
        return 1;
    }
    long long breaks = 0;
    for (int32_t i = 0; i < units; ++i)
        breaks += text[static_cast<std::size_t>(i)] == u'\n';
    std::printf("%lld\n", breaks);
    return 0;
}
