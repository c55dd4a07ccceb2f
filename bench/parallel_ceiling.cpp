// SPDX-License-Identifier: MIT
// How much more work N threads of this machine do than one: the ceiling of
// any batch's scaling here, measured without files, processes or locks.
//
//   xbm_parallel_ceiling [--threads N] [--rounds R]
//
// Each thread runs the same fixed work: a loop of eight independent integer
// chains, which keeps a core's arithmetic units busy as a text decoder does,
// and copies of 256 KiB between two page-aligned buffers of its own, as a
// file buffer's refill does. One thread runs it, then N at once, R times in
// turn; the fastest time of each counts. Prints one line:
//
//   threads N compute X copy Y
//
// where X and Y are the work N threads do in the time of one thread's work
// (N when the threads do not slow each other down).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile std::uint64_t g_sink;

void compute()
{
    std::uint64_t a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
    for (std::uint64_t i = 0; i < 60000000; ++i) {
        a += b ^ i;
        b += c ^ a;
        c += d ^ b;
        d += e ^ c;
        e += f ^ d;
        f += g ^ e;
        g += h ^ f;
        h += a ^ g;
    }
    g_sink = a + b + c + d + e + f + g + h;
}

// Both buffers start a page, as a file buffer and the OS's pages do (a copy
// between buffers a few bytes off their pages' alignment runs many times
// slower on some processors, which is not what is measured here).
constexpr std::size_t kBlock = 256 * 1024;

struct Buffers {
    unsigned char* from = static_cast<unsigned char*>(std::aligned_alloc(4096, kBlock));
    unsigned char* to = static_cast<unsigned char*>(std::aligned_alloc(4096, kBlock));
    Buffers()
    {
        if (from == nullptr || to == nullptr) std::abort();
        std::memset(from, 1, kBlock);
        std::memset(to, 0, kBlock);
    }
    ~Buffers()
    {
        std::free(from);
        std::free(to);
    }
};

void copy()
{
    static thread_local Buffers buffers;
    for (std::size_t i = 0; i < 1500; ++i) {
        std::memcpy(buffers.to, buffers.from, kBlock);
        buffers.from[i % kBlock] = buffers.to[(i * 7) % kBlock];
    }
    g_sink = buffers.to[5];
}

// Seconds from the moment `threads` threads start `work` together until the
// last has done it; each thread first runs it once untimed (its buffers
// made, its pages touched).
double timed(void (*work)(), unsigned threads)
{
    std::atomic<unsigned> ready{0};
    std::atomic<bool> go{false};
    auto run = [&] {
        work();
        ready.fetch_add(1);
        while (!go.load()) {
        }
        work();
    };
    std::vector<std::thread> running;
    for (unsigned t = 1; t < threads; ++t) running.emplace_back(run);
    work();
    while (ready.load() + 1 < threads) {
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true);
    work();
    for (std::thread& thread : running) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The work `threads` threads do in the time one thread takes for its own.
double ceiling(void (*work)(), unsigned threads, int rounds)
{
    double one = 1e9, many = 1e9;
    for (int r = 0; r < rounds; ++r) {
        one = std::min(one, timed(work, 1));
        many = std::min(many, timed(work, threads));
    }
    return threads * one / many;
}

} // namespace

int main(int argc, char** argv)
{
    unsigned threads = 8;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--threads") threads = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "usage: xbm_parallel_ceiling [--threads N] [--rounds R]\n");
            return 2;
        }
    }
    const double compute8 = ceiling(compute, threads, rounds);
    const double copy8 = ceiling(copy, threads, rounds);
    std::printf("threads %u compute %.2f copy %.2f\n", threads, compute8, copy8);
    return 0;
}
