// Many files in one run on all the cores the process may use: a per-file
// function runs on worker threads, files in parallel, and its results are
// handed back on the calling thread in the files' order, each as soon as it
// and all before it are ready, so that output streams as it would from one
// thread. Only results finished but not yet handed back are held, and at
// most a few per worker: a worker does not run ahead of a slow file by more.
#ifndef VELMORA_LAS_MANY_FILES_H
#define VELMORA_LAS_MANY_FILES_H

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// The workers for count files: one per core the process may run on (as the
// LAZ decoder counts them, VELMORA_LAZ_THREADS included), at most count.
unsigned file_workers(size_t count);
// The threads that decode one LAZ file while `workers` files run at once:
// the cores shared out, at least one; 0 (the decoder's own choice) for one worker.
unsigned laz_threads_per_file(unsigned workers);

// Calls deliver(k, work(k)) for k = 0..count-1 in that order, work on up to
// `workers` threads (1: all on the calling thread). work must not throw;
// deliver runs on the calling thread only. Where no thread can be started
// the calling thread does the work.
template <typename Result, typename Work, typename Deliver>
void for_each_file_in_order(size_t count, unsigned workers, Work work, Deliver deliver)
{
    size_t k = 0;
    if (workers > 1 && count > 1) {
        const size_t window = size_t(workers) * 4;
        std::mutex m;
        std::condition_variable ready, room;
        std::vector<std::optional<Result>> slots(window);
        size_t next_start = 0;
        bool stop = false;
        // k is the next to deliver; a file starts only when its slot is free.
        auto worker = [&] {
            std::unique_lock<std::mutex> lock(m);
            for (;;) {
                room.wait(lock, [&] { return stop || next_start >= count || next_start < k + window; });
                if (stop || next_start >= count)
                    return;
                const size_t mine = next_start++;
                lock.unlock();
                Result r = work(mine);
                lock.lock();
                slots[mine % window].emplace(std::move(r));
                if (mine == k)
                    ready.notify_one();
            }
        };
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < workers; ++t) {
            try {
                threads.emplace_back(worker);
            } catch (const std::system_error &) {
                break;
            }
        }
        // Stops and joins the workers however the loop below ends.
        struct Joined {
            std::mutex &m;
            std::condition_variable &room;
            bool &stop;
            std::vector<std::thread> &threads;
            ~Joined()
            {
                {
                    std::lock_guard<std::mutex> lock(m);
                    stop = true;
                }
                room.notify_all();
                for (std::thread &t : threads)
                    t.join();
            }
        } joined{m, room, stop, threads};
        if (!threads.empty()) {
            for (; k < count;) {
                std::unique_lock<std::mutex> lock(m);
                ready.wait(lock, [&] { return slots[k % window].has_value(); });
                Result r = std::move(*slots[k % window]);
                slots[k % window].reset();
                const size_t delivered = k++;
                lock.unlock();
                room.notify_all();
                deliver(delivered, r);
            }
            return;
        }
    }
    for (; k < count; ++k) {
        Result r = work(k);
        deliver(k, r);
    }
}

#endif
