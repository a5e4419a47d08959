#include "simhost/images/parallel_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>

#include "simhost/core/row_pool.h"
#include "simhost/images/deflate_decoder.h"
#include "simhost/images/fast_deflate.h"

namespace simhost {
namespace {

using inflate::End;
using inflate::kWindow;

constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

// One piece's decoding state, kept from the first decode to the second.
struct Piece {
    inflate::Decoder decoder;
    inflate::SymbolOut symbols;
    std::uint64_t start = 0, stop = kNoStop;
    std::size_t produced = 0, offset = 0;
    std::uint64_t end_bit = 0;
    // The 32 KiB before the piece's first byte; the last `window_valid` of them lie in the stream.
    std::vector<std::uint8_t> window = std::vector<std::uint8_t>(kWindow);
    std::size_t window_valid = 0;
    std::uint32_t adler = 1;
};

// A zlib header this inflater takes: deflate with a 32 KiB window, no dictionary, a sound check.
bool PlainZlibHeader(const std::uint8_t* in, std::size_t size) {
    return size >= 7 && in[0] == 0x78 && (in[0] * 256u + in[1]) % 31 == 0 && (in[1] & 0x20) == 0;
}

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The bytes of piece i's last 32 KiB, from its symbols and its own window: those before the
// stream's first byte stay unknown (and are never read: the next piece's window has fewer
// valid bytes). False when a symbol names a window byte before the stream.
bool NextWindow(const Piece& p, std::size_t next_offset, Piece* next) {
    next->window_valid = std::min(kWindow, next_offset);
    const std::uint16_t* tail = p.symbols.tail();
    for (std::size_t k = kWindow - next->window_valid; k < kWindow; ++k) {
        const unsigned s = tail[k];
        if (s < 256) {
            next->window[k] = static_cast<std::uint8_t>(s);
            continue;
        }
        const std::size_t w = s - 256;
        if (w < kWindow - p.window_valid) return false;
        next->window[k] = p.window[w];
    }
    return true;
}

bool Decode(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size,
            std::vector<std::unique_ptr<Piece>>& pieces, int threads, PieceReport* report) {
    const auto count = static_cast<A_long>(pieces.size());
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) pieces[i]->stop = pieces[i + 1]->start;
    pieces.back()->stop = kNoStop;
    // Each piece to the next one's start (the last to the final block): the first into the
    // output, the others as symbols, for their lengths and their last 32 KiB.
    std::atomic<bool> held{true};
    SharedRowPool().Run(count, threads, [&](A_long band) {
        Piece& p = *pieces[static_cast<std::size_t>(band)];
        End end;
        if (band == 0) {
            inflate::ByteOut o{out, out, out + out_size, nullptr, 0};
            end = p.decoder.Run(in, in_size, p.start, p.stop, &o, &p.end_bit);
            p.produced = static_cast<std::size_t>(o.at - out);
        } else {
            p.symbols.Reset();
            end = p.decoder.Run(in, in_size, p.start, p.stop, &p.symbols, &p.end_bit);
            p.produced = p.symbols.produced();
        }
        if (end != (band + 1 == count ? End::kFinal : End::kLanded)) held.store(false, std::memory_order_relaxed);
        return held.load(std::memory_order_relaxed);
    });
    if (!held.load()) return false;
    if (report != nullptr) report->landed = true;
    // In order: where each piece goes and the 32 KiB before it.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& p = *pieces[i];
        p.offset = offset;
        if (p.produced > out_size - offset) return false;
        offset += p.produced;
        if (i + 1 == pieces.size()) break;
        Piece& next = *pieces[i + 1];
        if (i == 0) {
            next.window_valid = std::min(kWindow, offset);
            std::memcpy(next.window.data() + kWindow - next.window_valid, out + offset - next.window_valid,
                        next.window_valid);
        } else if (!NextWindow(p, offset, &next)) {
            return false;
        }
    }
    if (offset != out_size) return false;
    // The trailer: the checksum right after the final block's last byte, and then the end.
    const std::uint64_t last_bit = pieces.back()->end_bit;
    const std::size_t trailer = static_cast<std::size_t>((last_bit + 7) / 8);
    if (trailer > in_size || in_size - trailer != 4) return false;
    // Every piece after the first again, into its place, and each piece's checksum.
    SharedRowPool().Run(count, threads, [&](A_long band) {
        Piece& p = *pieces[static_cast<std::size_t>(band)];
        if (band > 0) {
            inflate::ByteOut o{out + p.offset, out + p.offset, out + p.offset + p.produced, p.window.data(),
                               p.window_valid};
            std::uint64_t end_bit = 0;
            const End end = p.decoder.Run(in, in_size, p.start, p.stop, &o, &end_bit);
            if (end != (band + 1 == count ? End::kFinal : End::kLanded) || o.at != o.limit) {
                held.store(false, std::memory_order_relaxed);
                return false;
            }
        }
        p.adler = FastAdler32(1, out + p.offset, p.produced);
        return held.load(std::memory_order_relaxed);
    });
    if (!held.load()) return false;
    uLong adler = pieces.front()->adler;
    for (std::size_t i = 1; i < pieces.size(); ++i)
        adler = adler32_combine(adler, pieces[i]->adler, static_cast<z_off_t>(pieces[i]->produced));
    if (static_cast<std::uint32_t>(adler) != Be32(in + trailer)) return false;
    if (report != nullptr) report->whole = true;
    return true;
}

std::uint64_t Search(const std::uint8_t* in, std::size_t in_size, std::uint64_t from, std::uint64_t to, Piece* p) {
    return p->decoder.FindBlockStart(in, in_size, from, to, &p->symbols);
}

std::vector<std::unique_ptr<Piece>> MakePieces(std::size_t n) {
    std::vector<std::unique_ptr<Piece>> pieces;
    for (std::size_t i = 0; i < n; ++i) pieces.push_back(std::make_unique<Piece>());
    return pieces;
}

}  // namespace

std::uint64_t FirstBlockStart(const std::uint8_t* in, std::size_t in_size, std::uint64_t from_bit,
                              std::uint64_t to_bit) {
    Piece p;
    return Search(in, in_size, from_bit, to_bit, &p);
}

bool InflateFromStarts(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size,
                       const std::vector<std::uint64_t>& starts, int threads, PieceReport* report) {
    if (report != nullptr) *report = PieceReport{starts};
    if (!PlainZlibHeader(in, in_size) || starts.empty() || starts.front() != 16) return false;
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i] <= starts[i - 1]) return false;
    auto pieces = MakePieces(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) pieces[i]->start = starts[i];
    return Decode(in, in_size, out, out_size, pieces, threads, report);
}

bool InflateInPieces(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size, int threads,
                     std::size_t least_piece, PieceReport* report) {
    if (report != nullptr) *report = PieceReport{};
    if (!PlainZlibHeader(in, in_size) || threads < 2) return false;
    const std::size_t body = in_size - 6;  // the deflate data between the header and the checksum
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(threads), body / std::max<std::size_t>(least_piece, 1));
    if (n < 2) return false;
    auto pieces = MakePieces(n);
    // Each piece after the first: the first block start from its cut on, before the next cut.
    std::vector<std::uint64_t> found(n, kNoStop);
    found[0] = 16;
    SharedRowPool().Run(static_cast<A_long>(n), threads, [&](A_long band) {
        const auto i = static_cast<std::size_t>(band);
        if (i == 0) return true;
        const std::uint64_t from = (2 + std::uint64_t{body} * i / n) * 8,
                            to = (2 + std::uint64_t{body} * (i + 1) / n) * 8;
        const std::uint64_t bit = Search(in, in_size, from, to, pieces[i].get());
        if (bit < to) found[i] = bit;
        return true;
    });
    // Pieces that found no start belong to the piece before them.
    std::vector<std::unique_ptr<Piece>> kept;
    for (std::size_t i = 0; i < n; ++i) {
        if (found[i] == kNoStop) continue;
        pieces[i]->start = found[i];
        kept.push_back(std::move(pieces[i]));
    }
    if (report != nullptr)
        for (const auto& p : kept) report->starts.push_back(p->start);
    if (kept.size() < 2) return false;
    return Decode(in, in_size, out, out_size, kept, threads, report);
}

}  // namespace simhost
