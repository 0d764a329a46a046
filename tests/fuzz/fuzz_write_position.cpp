// The search for where the next record goes, on files with arbitrary tails:
// the first 0x1A among the last 128 bytes, or the end of the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "store/record_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("APP.TXT", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "memfd_create failed");
    FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size), "write failed");

    long long length = static_cast<long long>(size);
    long long want = length;
    for (long long i = length > kEndSearchBytes ? length - kEndSearchBytes : 0; i < length; ++i) {
        if (data[i] == 0x1A) {
            want = i;
            break;
        }
    }
    long long got = FindWritePosition(fd, length);
    FUZZ_CHECK(got == want, "position %lld in a file of %lld bytes, expected %lld", got, length, want);
    close(fd);
    return 0;
}
