// Layered LAZ chunks (compressor 3): point formats 6-10 of LAS 1.4, items
// POINT14, RGB14, RGBNIR14, WAVEPACKET14 and BYTE14 of item versions 3 and 4
// (version 2 reads as 3). Internal to the LAZ reader: not installed.
#ifndef VELMORA_LIDAR_LAZ14_H
#define VELMORA_LIDAR_LAZ14_H

#include "VELMORA_LiDAR_laz.h"
#include "VELMORA_LiDAR_laz_records.h"

// laz_decode_layered_chunk into a room that may grow with the points
// decoded; one that cannot grow stops the chunk with "not enough memory".
LazChunkResult laz_decode_layered_into(const LazVlr &vlr, const uint8_t *chunk, size_t bytes, uint64_t points,
                                       LazRecordRoom &room);

// Compressor 3 (layered; formats 6-10): decodes one chunk held whole in
// memory into `points` records of `record_length` bytes at `records`.
LazChunkResult laz_decode_layered_chunk(const LazVlr &vlr, const uint8_t *chunk, size_t bytes,
                                        uint64_t points, uint8_t *records, uint16_t record_length);
// nullptr when the layered decoder decodes the VLR's items, else why not.
const char *laz_layered_items_refusal(const LazVlr &vlr);

#endif
