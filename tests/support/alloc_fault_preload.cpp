// Loaded into a program with LD_PRELOAD by the tests, apart from
// fault_preload.cpp since it replaces malloc (a sanitizer's allocator must
// not be bypassed, so tests that load it skip sanitized builds):
//  - VELMORA_FAIL_ALLOC_OVER=<bytes>: malloc of more than <bytes> bytes
//    fails with ENOMEM, as when memory runs out (operator new then throws
//    bad_alloc).
// Every other allocation goes to the C library's own malloc.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" void *__libc_malloc(size_t size);

extern "C" void *malloc(size_t size)
{
    // getenv allocates nothing; the limit is read once.
    static const long long limit = [] {
        const char *text = std::getenv("VELMORA_FAIL_ALLOC_OVER");
        return text == nullptr ? -1LL : std::atoll(text);
    }();
    if (limit >= 0 && size > size_t(limit)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}
