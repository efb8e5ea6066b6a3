// Position records converted on several threads with the lines in order.
//
// The threads take turns twice per block. A read turn: under one lock, a
// thread takes the next block number and freads that block from the shared
// stream, so the reads stay sequential, in file order, through the same
// calls as on one thread. Then it formats the block into its own buffer
// without any lock. A write turn: it waits until every earlier block has
// been written, hands its lines to the line writer and passes the turn on.
// The line writer flushes where it would have flushed had it formatted the
// lines itself, so the output is handed the same bytes at the same points
// as on one thread, up to a failed read or write. A block whose lines
// outgrow the thread's buffer takes its write turn early and writes in
// pieces, so memory stays bounded for the widest lines.
#include "block_convert.h"

#include "record_lines.h"
#include "VELMORA_LiDAR_trajectory.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

static_assert(kBlockRecords == traj_records_per_block, "the same reads as on one thread");

namespace {

struct BlockRun {
    FILE *in;
    int32_t count;
    int32_t id;
    LineShape shape;
    LineWriter *w;  // used only by the thread holding the write turn
    int32_t blocks;

    std::mutex read_mutex;
    int32_t next_read = 0;     // the next block to read; under read_mutex
    bool read_failed = false;  // under read_mutex
    std::atomic<bool> stop{false};  // a read or a write failed: read no further

    std::mutex turn_mutex;
    std::condition_variable turn_passed;
    int32_t next_write = 0;    // the block whose lines go out next; under turn_mutex
};

struct FreeBuffer {
    void operator()(void *p) const { std::free(p); }
};

// A buffer of whole huge pages where the system offers them: a block's
// buffers are touched once per file, and touching them 4 KiB at a time
// costs more than formatting a block's lines.
void *block_buffer(size_t bytes)
{
    constexpr size_t kHugePage = size_t(2) << 20;
    const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *p = std::aligned_alloc(kHugePage, size);
#ifdef MADV_HUGEPAGE
    if (p != nullptr)
        madvise(p, size, MADV_HUGEPAGE);  // only advice: small pages do as well
#endif
    return p;
}

// One thread's buffers: a block of records and the text of their lines.
struct BlockBuffers {
    std::unique_ptr<TrajPos[], FreeBuffer> records;
    std::unique_ptr<char[], FreeBuffer> text;
};

// Takes the next block and reads it whole; its number, or -1 when no block
// is left or reading has stopped. A short read stops all reading.
int32_t read_next_block(BlockRun &run, TrajPos *records, int32_t *records_read)
{
    std::lock_guard<std::mutex> lock(run.read_mutex);
    if (run.stop.load(std::memory_order_relaxed) || run.next_read == run.blocks)
        return -1;
    const int32_t block = run.next_read++;
    const int32_t first = block * kBlockRecords;  // below count: no overflow
    const int32_t n = std::min(kBlockRecords, run.count - first);
    if (std::fread(records, sizeof(TrajPos), size_t(n), run.in) != size_t(n)) {
        run.read_failed = true;
        run.stop.store(true, std::memory_order_relaxed);
        return -1;
    }
    *records_read = n;
    return block;
}

void wait_for_write_turn(BlockRun &run, int32_t block)
{
    std::unique_lock<std::mutex> lock(run.turn_mutex);
    run.turn_passed.wait(lock, [&] { return run.next_write == block; });
}

void pass_write_turn(BlockRun &run, int32_t block)
{
    {
        std::lock_guard<std::mutex> lock(run.turn_mutex);
        run.next_write = block + 1;
    }
    run.turn_passed.notify_all();
}

// Only while holding the write turn. After a failed write the writer takes
// nothing more, and no further block is read.
void write_block_text(BlockRun &run, const char *text, size_t n)
{
    if (!append_formatted_lines(run.w, text, n))
        run.stop.store(true, std::memory_order_relaxed);
}

void convert_blocks(BlockRun &run, BlockBuffers &buffers)
{
    const RecordLinesFunction format_lines = record_lines_function(run.shape);
    const TrajPos *records = buffers.records.get();
    char *const text = buffers.text.get();
    const char *const flush_at = text + kBlockTextFlushAt;
    int32_t n = 0;
    for (int32_t block; (block = read_next_block(run, buffers.records.get(), &n)) >= 0;) {
        char *at = text;
        bool has_turn = false;
        for (int32_t k = 0; k < n;) {
            k += format_lines(at, flush_at, records + k, n - k, run.id, &at);
            if (at >= flush_at) {
                if (!has_turn) {
                    wait_for_write_turn(run, block);
                    has_turn = true;
                }
                write_block_text(run, text, size_t(at - text));
                at = text;
            }
        }
        if (!has_turn)
            wait_for_write_turn(run, block);
        write_block_text(run, text, size_t(at - text));
        pass_write_turn(run, block);
    }
}

bool obtain_buffers(BlockBuffers &buffers)
{
    buffers.records.reset(static_cast<TrajPos *>(block_buffer(size_t(kBlockRecords) * sizeof(TrajPos))));
    buffers.text.reset(static_cast<char *>(block_buffer(kBlockTextBytes)));
    return buffers.records && buffers.text;
}

}  // namespace

int conversion_threads()
{
    static const int threads = [] {
        long cores = 0;
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            cores = CPU_COUNT(&allowed);
        if (cores <= 0)
            cores = sysconf(_SC_NPROCESSORS_ONLN);
        return int(std::clamp<long>(cores, 1, kMaxConversionThreads));
    }();
    return threads;
}

BlockResult convert_position_blocks(FILE *f, int32_t count, int32_t id, LineShape shape,
                                    LineWriter *w, int threads)
{
    if (count <= 0)
        return BlockResult::converted;
    BlockRun run;
    run.in = f;
    run.count = count;
    run.id = id;
    run.shape = shape;
    run.w = w;
    run.blocks = int32_t((int64_t(count) + kBlockRecords - 1) / kBlockRecords);
    threads = std::clamp(threads, 1, std::min(kMaxConversionThreads, int(run.blocks)));

    // Under memory pressure fewer threads share the blocks; without the
    // buffers of two, nothing is read and the caller converts on one thread.
    BlockBuffers buffers[kMaxConversionThreads];
    int ready = 0;
    while (ready < threads && obtain_buffers(buffers[ready]))
        ++ready;
    if (ready < 2)
        return BlockResult::no_memory;
    threads = ready;

    // A thread that cannot be started leaves its share to the others.
    std::thread helpers[kMaxConversionThreads - 1];
    int started = 0;
    for (int t = 1; t < threads; ++t) {
        try {
            helpers[started] = std::thread(convert_blocks, std::ref(run), std::ref(buffers[t]));
            ++started;
        } catch (const std::system_error &) {
            break;
        }
    }
    convert_blocks(run, buffers[0]);
    for (int t = 0; t < started; ++t)
        helpers[t].join();

    // A failed write concerns lines before any block that failed to read.
    if (w->failed)
        return BlockResult::write_failed;
    return run.read_failed ? BlockResult::read_failed : BlockResult::converted;
}
