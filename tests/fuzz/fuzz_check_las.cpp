// The bytes are a file named *.las handed to check_las. The code must be the
// one the header bytes call for (-1..8), and the file must not change.
#include "VELMORA_LiDAR.h"
#include "fuzz_support.h"
#include "../support/las_model.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = fuzz::scratch_file("input.las");
    fuzz::write_bytes(path, data, size);

    const int16_t code = check_las(path.c_str());
    FUZZ_CHECK(code >= -1 && code <= 8);
    FUZZ_CHECK(code == las_model::expected_las_code(data, size));

    const std::string after = fuzz::read_bytes(path);
    FUZZ_CHECK(after.size() == size);
    FUZZ_CHECK(size == 0 || std::memcmp(after.data(), data, size) == 0);
    return 0;
}
