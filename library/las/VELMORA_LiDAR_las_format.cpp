// LAS header initialisation and version tests.
#include "VELMORA_LiDAR_las_format.h"
#include "VELMORA_LiDAR_las_fields.h"

#include <cstring>

namespace {

// Name written into GeneratingSoftware, with its terminating zero: 24 bytes.
constexpr char software_name[] = "VELMORA LiDAR Utilities";
// The assertion fixes the name at 24 bytes with its terminator, so the copy below moves the whole
// name and its zero into the 32-byte GeneratingSoftware field.
static_assert(sizeof software_name == 24);

// Writes every field the three header versions share; the fields at
// offsets 4..7 and 90..93, named differently per version, are left to the caller.
template <typename Header>
void initialize_shared_header_fields(Header *ph, uint8_t version_minor)
{
    std::memcpy(ph->LASF, "LASF", 4);
    ph->GUIDData1 = 0;
    ph->GUIDData2 = 0;
    ph->GUIDData3 = 0;
    ph->GUIDData4[0] = 0;
    ph->VersionMajor = 1;
    ph->VersionMinor = version_minor;
    ph->SystemIdentifier[0] = 0;
    std::memcpy(ph->GeneratingSoftware, software_name, sizeof software_name);
    // 227 is the size of the 1.0 to 1.2 header block; with no VLRs the points start right after
    // it, so both fields hold it.
    ph->HeaderSize = 227;
    ph->OffsetToData = 227;
    ph->NumberOfVariableLengthRecords = 0;
    ph->PointDataFormatID = 0;
    // A record length of 0 matches no row of las_type_table, so las_classify_10_to_12 refuses this
    // header until the length is set.
    ph->PointDataRecordLength = 0;
    ph->NumberOfPointReturns = 0;
    for (int k = 0; k < 5; ++k)
        ph->NumberOfPointsByReturn[k] = 0;
    // Scale 1 and offset 0 make each stored integer equal its coordinate.
    ph->XScaleFactor = 1.0;
    ph->YScaleFactor = 1.0;
    ph->ZScaleFactor = 1.0;
    ph->XOffset = 0.0;
    ph->YOffset = 0.0;
    ph->ZOffset = 0.0;
    ph->MaxX = 0.0;
    ph->MinX = 0.0;
    ph->MaxY = 0.0;
    ph->MinY = 0.0;
    ph->MaxZ = 0.0;
    ph->MinZ = 0.0;
}

}  // namespace

void initialize_header10(LAS10Header *ph)
{
    initialize_shared_header_fields(ph, 0);
    ph->Reserved = 0;
    ph->FlightDateJulian = 0;
    ph->Year = 0;
}

void initialize_header11(LAS11Header *ph)
{
    initialize_shared_header_fields(ph, 1);
    ph->FileSourceID = 0;
    ph->Reserved = 0;
    ph->FileCreationDay = 0;
    ph->FileCreationYear = 0;
}

void initialize_header12(LAS12Header *ph)
{
    initialize_shared_header_fields(ph, 2);
    ph->FileSourceID = 0;
    ph->GlobalEncoding = 0;
    ph->FileCreationDay = 0;
    ph->FileCreationYear = 0;
}

bool las_is_version_13_or_14(const unsigned char *head, size_t available)
{
    using enum LasHeaderFieldId;
    // The image must reach past VersionMinor before the versions are read; the signature's four
    // bytes lie well inside that.
    if (available <= las_header_field(VersionMinor).offset || std::memcmp(head, "LASF", 4) != 0)
        return false;
    const uint64_t minor = las_header_u64(head, VersionMinor);
    return las_header_u64(head, VersionMajor) == 1 && (minor == 3 || minor == 4);
}

uint32_t las_header_end(const LasFileLayout &layout)
{
    // For a 1.3 file, a HeaderSize of 227 gives 235, the block read, and a HeaderSize of 400 gives
    // 400.
    return layout.HeaderSize > layout.header_bytes ? layout.HeaderSize : layout.header_bytes;
}
