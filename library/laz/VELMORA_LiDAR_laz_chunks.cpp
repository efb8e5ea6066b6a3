// The chunks of a LAZ file in chunk order, decoded on worker threads.
//
// Workers claim runs of consecutive chunks in order (a run: one chunk, or
// small chunks up to a number of points), decode each chunk with pread into
// their own LazChunkBuffer, and hand the run's records over through a ring of
// slots (run i in slot i mod slots). The calling thread takes the slots in
// order and passes each chunk to `consume`. A worker claims a run only when
// its slot is free and the records in flight stay within a budget, so memory
// is that of the runs in flight whatever the file holds. Each chunk is
// decoded by laz_read_chunk, exactly as a one-thread run decodes it.
#include "VELMORA_LiDAR_laz_chunks.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Consume = std::function<bool(uint64_t, const uint8_t *, const LazChunkResult &)>;

// Runs of chunks claimed but not yet consumed, per worker: one being
// decoded, one waiting for its turn.
constexpr unsigned runs_in_flight_per_thread = 2;
// Records in flight beyond the chunk the caller waits for: 256 MiB. A buffer
// that held more than its share is given back after use.
constexpr uint64_t records_in_flight_budget = uint64_t(256) << 20;
// Chunks are handed over in runs of up to this many points (a larger chunk
// alone), and at most this many chunks a run.
constexpr uint64_t run_points = 65536;
constexpr uint64_t run_most_chunks = 16;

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

// A run of consecutive chunks handed over together: small chunks (COPC
// files and many 1.4 writers make chunks of a few hundred points) would
// otherwise cost a hand-over each, more than their decoding on two cores.
struct Run {
    uint64_t first = 0, count = 0;  // chunks [first, first + count)
    uint64_t bytes = 0;             // their records
};

// One chunk of a run as the worker left it.
struct Handed {
    size_t at;              // its records' offset in the slot
    LazChunkResult result;
    bool retry;             // the worker had no memory for it: decode it again on the calling thread
};

struct Slot {
    std::vector<uint8_t> records;
    std::vector<Handed> chunks;
    Run run;
    bool ready;
};

struct Pool {
    int fd;
    const LazFile *file;
    uint64_t count;                 // chunks in the file
    std::vector<Slot> slots;
    uint64_t share;                 // bytes a buffer keeps between runs
    std::mutex lock;
    std::condition_variable may_claim, run_ready;
    // Under lock:
    uint64_t next_claim = 0;        // the first chunk not yet claimed
    uint64_t next_run = 0;          // runs claimed
    uint64_t next_consume = 0;      // runs consumed
    uint64_t bytes_in_flight = 0;   // records of runs claimed, not yet consumed
    bool stop = false;
    std::atomic<bool> stopping{false};  // stop, read by workers between chunks
};

// The records a chunk is expected to need: bounded by its bytes, never
// by the points its table claims (a chunk grows past this only with points
// that decode).
uint64_t record_bytes(const LazFile &f, uint64_t index) { return laz_chunk_room_bytes(f, index); }

// The run that starts at chunk `first`: one chunk, and the chunks after it
// while the run stays within run_points points.
Run run_from(const LazFile &f, uint64_t first, uint64_t count)
{
    Run run{first, 1, record_bytes(f, first)};
    uint64_t points = laz_chunk_points(f, first);
    while (first + run.count < count && run.count < run_most_chunks) {
        const uint64_t more = laz_chunk_points(f, first + run.count);
        if (points + more > run_points)
            break;
        points += more;
        run.bytes += record_bytes(f, first + run.count);
        ++run.count;
    }
    return run;
}

void release_if_large(std::vector<uint8_t> &v, uint64_t share)
{
    if (v.capacity() > share)
        std::vector<uint8_t>().swap(v);
}

// Under lock: the next run may be claimed (or there is nothing left to do).
bool claim_allowed(const Pool &p)
{
    if (p.stop || p.next_claim >= p.count)
        return true;
    if (p.next_run >= p.next_consume + p.slots.size())
        return false;
    return p.bytes_in_flight == 0 ||
           p.bytes_in_flight + run_from(*p.file, p.next_claim, p.count).bytes <= records_in_flight_budget;
}

// Appends a decoded chunk's records to its run's slot.
void hand_over(Slot &slot, const LazChunkBuffer &buffer, const LazChunkResult &result, uint64_t record_length)
{
    const size_t at = slot.records.size();
    const size_t bytes = size_t(result.decoded * record_length);
    try {
        slot.records.insert(slot.records.end(), buffer.records.begin(), buffer.records.begin() + ptrdiff_t(bytes));
        slot.chunks.push_back(Handed{at, result, false});
    } catch (const std::bad_alloc &) {
        slot.records.resize(at);
        slot.chunks.push_back(Handed{at, result, true});
    }
}

void decode_run(Pool &p, Slot &slot, LazChunkBuffer &buffer)
{
    slot.records.clear();
    slot.chunks.clear();
    try {
        slot.chunks.reserve(slot.run.count);
        if (slot.run.count > 1)
            slot.records.reserve(slot.run.bytes);
    } catch (const std::bad_alloc &) {
        // The chunks are then appended one by one, or left to the calling thread.
    }
    for (uint64_t k = 0; k < slot.run.count; ++k) {
        if (p.stopping.load(std::memory_order_relaxed))
            return;
        const uint64_t index = slot.run.first + k;
        const LazChunkResult result = laz_read_chunk(p.fd, *p.file, index, buffer);
        if (slot.chunks.capacity() <= k) {
            // No room to note the chunk: the consumer decodes the rest of the run itself.
            return;
        }
        if (slot.run.count == 1) {
            // A run of one chunk (a large one) is handed over without a copy.
            slot.records.swap(buffer.records);
            slot.chunks.push_back(Handed{0, result, false});
            return;
        }
        hand_over(slot, buffer, result, p.file->record_length);
    }
}

void decode_chunks(Pool &p)
{
    LazChunkBuffer buffer;
    for (;;) {
        Slot *slot;
        {
            std::unique_lock<std::mutex> hold(p.lock);
            p.may_claim.wait(hold, [&p] { return claim_allowed(p); });
            if (p.stop || p.next_claim >= p.count)
                return;
            const Run run = run_from(*p.file, p.next_claim, p.count);
            slot = &p.slots[p.next_run % p.slots.size()];
            slot->run = run;
            p.next_claim += run.count;
            ++p.next_run;
            p.bytes_in_flight += run.bytes;
        }
        // The slot is this worker's until it is marked ready.
        decode_run(p, *slot, buffer);
        {
            std::lock_guard<std::mutex> hold(p.lock);
            slot->ready = true;
        }
        p.run_ready.notify_one();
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
        pool.stopping.store(true, std::memory_order_relaxed);
        pool.may_claim.notify_all();
        for (std::thread &t : threads)
            t.join();
    }
};

bool short_of_memory(const LazChunkResult &r)
{
    static const char suffix[] = ": not enough memory";
    return r.reason.ends_with(suffix);
}

// Hands the chunks of one run to consume; false when consume asked to stop.
bool consume_run(Pool &p, Slot &slot, LazChunkBuffer &retry, const Consume &consume, uint64_t *consumed)
{
    for (uint64_t k = 0; k < slot.run.count; ++k) {
        const uint64_t index = slot.run.first + k;
        const uint8_t *records = nullptr;
        LazChunkResult result;
        const bool handed = k < slot.chunks.size();
        if (handed && !slot.chunks[k].retry) {
            records = slot.records.data() + slot.chunks[k].at;
            result = slot.chunks[k].result;
        }
        if (!handed || slot.chunks[k].retry ||
            (result.decoded < laz_chunk_points(*p.file, index) && short_of_memory(result))) {
            result = laz_read_chunk(p.fd, *p.file, index, retry);
            records = retry.records.data();
        }
        ++*consumed;
        const bool more = consume(index, records, result);
        release_if_large(retry.records, 0);
        if (!more)
            return false;
    }
    return true;
}

uint64_t consume_in_order(Pool &p, const Consume &consume)
{
    LazChunkBuffer retry;  // a chunk the workers had no memory for, decoded again here
    uint64_t consumed = 0;
    for (uint64_t run = 0; consumed < p.count; ++run) {
        Slot &slot = p.slots[run % p.slots.size()];
        {
            std::unique_lock<std::mutex> hold(p.lock);
            p.run_ready.wait(hold, [&slot] { return slot.ready; });
        }
        const bool more = consume_run(p, slot, retry, consume, &consumed);
        release_if_large(slot.records, p.share);
        {
            std::lock_guard<std::mutex> hold(p.lock);
            slot.ready = false;
            p.next_consume = run + 1;
            p.bytes_in_flight -= slot.run.bytes;
            if (!more)
                p.stop = true;
        }
        if (!more)
            p.stopping.store(true, std::memory_order_relaxed);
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
        pool->slots.resize(size_t(threads) * runs_in_flight_per_thread);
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
    // The cores this process may run on (taskset, a container's CPU set),
    // else those online: on one core the one-thread path is the fastest.
    cpu_set_t allowed;
    long cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? long(CPU_COUNT(&allowed))
                                                                     : sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1)
        return 1;
    return cores > long(LAZ_MAX_THREADS) ? LAZ_MAX_THREADS : unsigned(cores);
}
