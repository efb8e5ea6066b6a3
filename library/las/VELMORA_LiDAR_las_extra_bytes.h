// The extra bytes of a point record: the bytes after its format's fields,
// and what the Extra Bytes record (user "LASF_Spec", record 4) says of
// them. Bytes no descriptor covers are undescribed: kept as they are.
#ifndef VELMORA_LIDAR_LAS_EXTRA_BYTES_H
#define VELMORA_LIDAR_LAS_EXTRA_BYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct LasRead;

// One descriptor of the Extra Bytes record, as the file lays it down.
struct __attribute__((packed)) LasExtraBytesDescriptor {
    uint8_t reserved[2];
    uint8_t data_type;     // 0: undocumented bytes (options holds how many); 1-10 one value; 11-30 arrays of 2 or 3
    uint8_t options;
    char name[32];
    uint8_t unused[4];
    uint8_t no_data[24];
    uint8_t min[24];
    uint8_t max[24];
    double scale[3];
    double offset[3];
    char description[32];
};
static_assert(sizeof(LasExtraBytesDescriptor) == 192);
static_assert(offsetof(LasExtraBytesDescriptor, data_type) == 2);
static_assert(offsetof(LasExtraBytesDescriptor, name) == 4);
static_assert(offsetof(LasExtraBytesDescriptor, no_data) == 40);
static_assert(offsetof(LasExtraBytesDescriptor, scale) == 112);
static_assert(offsetof(LasExtraBytesDescriptor, description) == 160);

struct LasExtraBytesField {
    std::string name;
    uint8_t data_type;
    uint32_t bytes;        // 0 for a data type the record cannot size (above 30)
};

struct LasExtraBytes {
    uint32_t per_record;   // record length less the format's fields
    bool record;           // the file holds an Extra Bytes record
    std::vector<LasExtraBytesField> fields;  // in record order, up to the first unsized one
    uint64_t described;    // bytes the fields cover (may exceed per_record)
    bool unsized_type;     // a descriptor's data type has no size: those after it are not counted
    size_t trailing_bytes; // record bytes after the last whole descriptor
};

// The bytes a descriptor's values take; 0 for an unknown data type.
uint32_t las_extra_bytes_size(const LasExtraBytesDescriptor &d);

// The extra bytes of r's records (r scanned with details).
LasExtraBytes las_extra_bytes_of(const LasRead &r);

#endif
