// The footage's inflate alone: the zlib stream of a PNG file's IDAT chunks inflated in pieces
// on the row pool at each thread count, beside libdeflate's one call (zlib's where the build has no libdeflate) on one
// thread; medians of several repetitions, the thread counts interleaved within each one.
//
//   inflate_bench FILE [--threads 1,4,8,15] [--repetitions N] [--decode]
//
// With --decode, the whole decode of the file as footage (read, checks, inflate, unfilter) at
// each thread count instead.
//
// The file is a non-interlaced PNG (`pipeline_bench --write-footage FILE` writes the 4K
// footage with grain, deflated by libpng at level 6). The thread count 1 is the one call; 0 is
// our decoder alone on one thread, the stream as one piece.
#include <zlib.h>
#if defined(AMBRELL_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "simhost/images/images.h"
#include "simhost/images/parallel_inflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The IDAT chunks' data joined, and the filtered rows' size from the header.
bool ReadPng(const std::string& path, Bytes* stream, std::size_t* rows_size) {
    std::ifstream f(path, std::ios::binary);
    const Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() < 33) return false;
    const std::uint32_t width = Be32(&b[16]), height = Be32(&b[20]);
    const unsigned depth = b[24], colour = b[25];
    const unsigned channels = colour == 6 ? 4 : colour == 2 ? 3 : colour == 4 ? 2 : 1;
    *rows_size = std::size_t{height} * (1 + (std::size_t{width} * channels * depth + 7) / 8);
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::uint32_t len = Be32(&b[at]);
        if (at + 12 + len > b.size()) return false;
        if (std::memcmp(&b[at + 4], "IDAT", 4) == 0) stream->insert(stream->end(), &b[at + 8], &b[at + 8 + len]);
        at += 12 + len;
    }
    return !stream->empty();
}

bool InflateOnce(const Bytes& in, Bytes* out) {
#if defined(AMBRELL_HAVE_LIBDEFLATE)
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t produced = 0;
    return d != nullptr &&
           libdeflate_zlib_decompress(d, in.data(), in.size(), out->data(), out->size(), &produced) ==
               LIBDEFLATE_SUCCESS &&
           produced == out->size();
#else
    uLongf size = static_cast<uLongf>(out->size());
    return uncompress(out->data(), &size, in.data(), static_cast<uLong>(in.size())) == Z_OK && size == out->size();
#endif
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: inflate_bench FILE [--threads 1,4,8,15] [--repetitions N]\n");
        return 2;
    }
    std::vector<int> threads = {1, 4, 8, 15};
    int repetitions = 9;
    bool decode = false;
    for (int i = 2; i < argc; ++i) decode = decode || std::strcmp(argv[i], "--decode") == 0;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--repetitions") == 0) repetitions = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--threads") == 0) {
            threads.clear();
            for (const char* p = argv[++i]; *p != 0;) {
                char* end = nullptr;
                threads.push_back(static_cast<int>(std::strtol(p, &end, 10)));
                p = *end == ',' ? end + 1 : end;
            }
        }
    }
    Bytes stream;
    std::size_t rows_size = 0;
    if (!ReadPng(argv[1], &stream, &rows_size)) {
        std::fprintf(stderr, "inflate_bench: %s is not a PNG this bench reads\n", argv[1]);
        return 1;
    }
    Bytes expected(rows_size), out(rows_size);
    if (!InflateOnce(stream, &expected)) {
        std::fprintf(stderr, "inflate_bench: zlib does not inflate the stream to the rows' size\n");
        return 1;
    }
    std::vector<std::vector<double>> ms(threads.size());
    if (decode) {
        for (int rep = 0; rep < repetitions; ++rep) {
            for (std::size_t t = 0; t < threads.size(); ++t) {
                const auto start = std::chrono::steady_clock::now();
                const simhost::Footage f = simhost::DecodeFootage(argv[1], std::max(1, threads[t]));
                const auto stop = std::chrono::steady_clock::now();
                if (f.width == 0) {
                    std::fprintf(stderr, "inflate_bench: the footage did not decode\n");
                    return 1;
                }
                ms[t].push_back(std::chrono::duration<double, std::milli>(stop - start).count());
            }
        }
        std::printf("decode of the footage, medians of %d (ms):", repetitions);
        for (std::size_t t = 0; t < threads.size(); ++t) std::printf("  %d: %.2f", threads[t], Median(ms[t]));
        std::printf("\n");
        return 0;
    }
    for (int rep = 0; rep < repetitions; ++rep) {
        for (std::size_t t = 0; t < threads.size(); ++t) {
            std::fill(out.begin(), out.end(), std::uint8_t{0});
            const auto start = std::chrono::steady_clock::now();
            const bool done =
                threads[t] == 0
                    ? simhost::InflateFromStarts(stream.data(), stream.size(), out.data(), out.size(), {16}, 1)
                : threads[t] == 1
                    ? InflateOnce(stream, &out)
                    : simhost::InflateInPieces(stream.data(), stream.size(), out.data(), out.size(), threads[t]);
            const auto stop = std::chrono::steady_clock::now();
            if (!done || out != expected) {
                std::fprintf(stderr, "inflate_bench: %d threads did not give zlib's bytes\n", threads[t]);
                return 1;
            }
            ms[t].push_back(std::chrono::duration<double, std::milli>(stop - start).count());
        }
    }
    std::printf("inflate, %zu bytes to %zu, medians of %d (ms):", stream.size(), rows_size, repetitions);
    for (std::size_t t = 0; t < threads.size(); ++t) std::printf("  %d: %.2f", threads[t], Median(ms[t]));
    std::printf("\n");
    return 0;
}
