// Where the decoders of one LAZ chunk put its records: a fixed buffer of a
// chunk's points, or a vector that grows as points decode, so that the
// reader's memory follows the points a chunk's bytes give and never the
// count its table or chunk size claims. Internal to the library.
#ifndef VELMORA_LIDAR_LAZ_RECORDS_H
#define VELMORA_LIDAR_LAZ_RECORDS_H

#include <cstdint>
#include <vector>

struct LazRecordRoom {
    uint8_t *records;              // room records of record_length bytes
    uint64_t room;                 // records that fit now
    std::vector<uint8_t> *vector;  // null: a fixed buffer that never grows
    uint16_t record_length;
};

// A caller's buffer of `points` records.
inline LazRecordRoom laz_fixed_room(uint8_t *records, uint64_t points, uint16_t record_length)
{
    return LazRecordRoom{records, points, nullptr, record_length};
}

// Room in `vector` for `first` records at once (more when it already holds
// more; it never shrinks here). Throws std::bad_alloc.
LazRecordRoom laz_vector_room(std::vector<uint8_t> &vector, uint64_t first, uint16_t record_length);

// Room for more records once the room is full: twice as many, at most
// `points`. False when the room is fixed or no memory is left (it is then
// unchanged); the records decoded so far stay where room.records points.
bool laz_grow_room(LazRecordRoom &room, uint64_t points);

// The points a decoder may decode before it must grow the room.
inline uint64_t laz_room_end(const LazRecordRoom &room, uint64_t points)
{
    return room.room < points ? room.room : points;
}

#endif
