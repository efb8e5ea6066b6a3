// SHA-256 of a byte string, as lowercase hex: for comparing decoded point
// records with published hashes.
#ifndef TEST_SHA256_H
#define TEST_SHA256_H

#include <string>
#include <string_view>

std::string sha256_hex(std::string_view bytes);

#endif
