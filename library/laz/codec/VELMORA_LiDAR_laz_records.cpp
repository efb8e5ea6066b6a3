// The room a chunk's decoder writes its records into.
#include "VELMORA_LiDAR_laz_records.h"

#include <algorithm>
#include <new>

LazRecordRoom laz_vector_room(std::vector<uint8_t> &vector, uint64_t first, uint16_t record_length)
{
    // Only grows; room counts every whole record the vector holds, which may exceed first.
    if (vector.size() < first * record_length)
        vector.resize(first * record_length);
    return LazRecordRoom{vector.data(), vector.size() / record_length, &vector, record_length};
}

bool laz_grow_room(LazRecordRoom &room, uint64_t points)
{
    if (!room.vector || room.room >= points)
        return false;
    // Doubles, starting at 64 from an empty room and never past points: room 100 of 150 points
    // grows to 150.
    const uint64_t more = std::min(points, std::max<uint64_t>(2 * room.room, 64));
    try {
        // resize may move the data, so records is re-read after it; on bad_alloc the room is left
        // unchanged.
        room.vector->resize(more * room.record_length);
    } catch (const std::bad_alloc &) {
        return false;
    }
    room.records = room.vector->data();
    room.room = more;
    return true;
}
