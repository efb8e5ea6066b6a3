// The chunks of a LAZ file in chunk order, decoded on worker threads.
//
// Workers claim chunks in order, each decoding a whole chunk with pread into
// its own LazChunkBuffer, then hand the records over through a ring of slots
// (chunk i in slot i mod slots). The calling thread takes the slots in chunk
// order and passes them to `consume`. A worker claims a chunk only when its
// slot is free and the records in flight stay within a budget, so memory is
// that of the chunks in flight whatever the file holds. Each chunk is decoded
// by laz_read_chunk, exactly as a one-thread run decodes it.
#include "VELMORA_LiDAR_laz_chunks.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Consume = std::function<bool(uint64_t, const uint8_t *, const LazChunkResult &)>;

// Chunks claimed but not yet consumed, per worker: one being decoded, one
// waiting for its turn.
constexpr unsigned chunks_in_flight_per_thread = 2;
// Records in flight beyond the chunk the caller waits for: 256 MiB. A buffer
// that held more than its share is given back after use.
constexpr uint64_t records_in_flight_budget = uint64_t(256) << 20;

// The records of a chunk, one after the other on the calling thread.
uint64_t for_each_chunk_in_turn(int fd, const LazFile &f, const Consume &consume)
{
    LazReader reader;
    laz_start_reader(reader, fd, f);
    LazChunkResult result;
    uint64_t index = 0, consumed = 0;
    while (laz_next_chunk(reader, &result, &index)) {
        ++consumed;
        if (!consume(index, reader.buffer.records.data(), result))
            break;
    }
    return consumed;
}

struct Slot {
    std::vector<uint8_t> records;
    LazChunkResult result;
    bool ready;
};

struct Pool {
    int fd;
    const LazFile *file;
    uint64_t count;                 // chunks in the file
    std::vector<Slot> slots;
    uint64_t share;                 // bytes a buffer keeps between chunks
    std::mutex lock;
    std::condition_variable may_claim, chunk_ready;
    // Under lock:
    uint64_t next_claim = 0;
    uint64_t next_consume = 0;
    uint64_t bytes_in_flight = 0;   // records of chunks claimed, not yet consumed
    bool stop = false;
};

uint64_t record_bytes(const LazFile &f, uint64_t index) { return laz_chunk_points(f, index) * f.record_length; }

void release_if_large(std::vector<uint8_t> &v, uint64_t share)
{
    if (v.capacity() > share)
        std::vector<uint8_t>().swap(v);
}

// Under lock: the next chunk may be claimed (or there is nothing left to do).
bool claim_allowed(const Pool &p)
{
    if (p.stop || p.next_claim >= p.count)
        return true;
    if (p.next_claim >= p.next_consume + p.slots.size())
        return false;
    return p.bytes_in_flight == 0 ||
           p.bytes_in_flight + record_bytes(*p.file, p.next_claim) <= records_in_flight_budget;
}

void decode_chunks(Pool &p)
{
    LazChunkBuffer buffer;
    for (;;) {
        uint64_t index;
        {
            std::unique_lock<std::mutex> hold(p.lock);
            p.may_claim.wait(hold, [&p] { return claim_allowed(p); });
            if (p.stop || p.next_claim >= p.count)
                return;
            index = p.next_claim++;
            p.bytes_in_flight += record_bytes(*p.file, index);
        }
        const LazChunkResult result = laz_read_chunk(p.fd, *p.file, index, buffer);
        // The slot is this worker's until it is marked ready.
        Slot &slot = p.slots[index % p.slots.size()];
        slot.records.swap(buffer.records);
        slot.result = result;
        {
            std::lock_guard<std::mutex> hold(p.lock);
            slot.ready = true;
        }
        p.chunk_ready.notify_one();
        release_if_large(buffer.records, p.share);
        release_if_large(buffer.compressed, p.share);
    }
}

// Stops the workers and waits for them, however the caller leaves.
struct Workers {
    Pool &pool;
    std::vector<std::thread> threads;
    ~Workers()
    {
        {
            std::lock_guard<std::mutex> hold(pool.lock);
            pool.stop = true;
        }
        pool.may_claim.notify_all();
        for (std::thread &t : threads)
            t.join();
    }
};

bool short_of_memory(const LazChunkResult &r)
{
    static const char suffix[] = ": not enough memory";
    const size_t length = std::strlen(r.reason), n = sizeof suffix - 1;
    return length >= n && std::strcmp(r.reason + length - n, suffix) == 0;
}

uint64_t consume_in_order(Pool &p, const Consume &consume)
{
    LazChunkBuffer retry;  // a chunk the workers had no memory for, decoded again here
    uint64_t consumed = 0;
    for (uint64_t index = 0; index < p.count; ++index) {
        Slot &slot = p.slots[index % p.slots.size()];
        {
            std::unique_lock<std::mutex> hold(p.lock);
            p.chunk_ready.wait(hold, [&slot] { return slot.ready; });
        }
        const uint8_t *records = slot.records.data();
        LazChunkResult result = slot.result;
        if (result.decoded < laz_chunk_points(*p.file, index) && short_of_memory(result)) {
            result = laz_read_chunk(p.fd, *p.file, index, retry);
            records = retry.records.data();
        }
        ++consumed;
        const bool more = consume(index, records, result);
        release_if_large(slot.records, p.share);
        release_if_large(retry.records, 0);
        {
            std::lock_guard<std::mutex> hold(p.lock);
            slot.ready = false;
            p.next_consume = index + 1;
            p.bytes_in_flight -= record_bytes(*p.file, index);
            if (!more)
                p.stop = true;
        }
        p.may_claim.notify_all();
        if (!more)
            break;
    }
    return consumed;
}

}  // namespace

uint64_t laz_for_each_chunk(int fd, const LazFile &f, unsigned threads,
                            const std::function<bool(uint64_t index, const uint8_t *records,
                                                     const LazChunkResult &result)> &consume)
{
    const uint64_t count = laz_chunk_count(f);
    if (threads > LAZ_MAX_THREADS)
        threads = LAZ_MAX_THREADS;
    if (threads > count)
        threads = unsigned(count);
    if (threads <= 1 || f.sequential)
        return for_each_chunk_in_turn(fd, f, consume);

    // Whatever cannot be set up (memory, threads) leaves the work to fewer
    // threads, at the least to the calling thread alone.
    std::unique_ptr<Pool> pool;
    try {
        pool.reset(new Pool);
        pool->slots.resize(size_t(threads) * chunks_in_flight_per_thread);
    } catch (const std::bad_alloc &) {
        return for_each_chunk_in_turn(fd, f, consume);
    }
    pool->fd = fd;
    pool->file = &f;
    pool->count = count;
    pool->share = records_in_flight_budget / pool->slots.size();
    Workers workers{*pool, {}};
    try {
        workers.threads.reserve(threads);
        for (unsigned t = 0; t < threads; ++t)
            workers.threads.emplace_back(decode_chunks, std::ref(*pool));
    } catch (...) {
        // std::system_error (no thread) or std::bad_alloc: go on with the workers started.
    }
    if (workers.threads.empty())
        return for_each_chunk_in_turn(fd, f, consume);
    return consume_in_order(*pool, consume);
}

// A whole number 1..LAZ_MAX_THREADS, nothing else, or 0.
static unsigned threads_from_text(const char *text)
{
    if (!text || *text < '1' || *text > '9' || text[1] != '\0')
        return 0;
    const unsigned n = unsigned(*text - '0');
    return n <= LAZ_MAX_THREADS ? n : 0;
}

unsigned laz_default_threads()
{
    if (const unsigned asked = threads_from_text(std::getenv("VELMORA_LAZ_THREADS")))
        return asked;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1)
        return 1;
    return cores > long(LAZ_MAX_THREADS) ? LAZ_MAX_THREADS : unsigned(cores);
}
