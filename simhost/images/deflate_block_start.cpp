// The search for block starts: where a piece of a stream cut at any byte begins.
#include <bit>
#include <vector>

#include "simhost/images/deflate_blocks.h"
#include "simhost/images/deflate_decoder.h"

namespace simhost {
namespace inflate {

namespace {

// 57 bits of the stream from `bit` (which needs 8 bytes from its byte on).
std::uint64_t Peek57(const std::uint8_t* in, std::uint64_t bit) { return Load64(in + (bit >> 3)) >> (bit & 7); }

// The Kraft sums (in 128ths) of four 3-bit code lengths, a length of 0 counting nothing.
const std::uint16_t* FourLengthSums() {
    static const auto sums = [] {
        std::vector<std::uint16_t> t(4096);
        for (unsigned v = 0; v < 4096; ++v) {
            for (unsigned k = 0; k < 4; ++k) {
                const unsigned len = (v >> (3 * k)) & 7u;
                if (len != 0) t[v] = static_cast<std::uint16_t>(t[v] + (128u >> len));
            }
        }
        return t;
    }();
    return sums.data();
}

// What most bit positions fail on, looked at without decoding: a dynamic block's header
// counts in range and a complete code-length code, or a stored block's zero bits and length.
bool CouldStartBlock(const std::uint8_t* in, std::size_t size, std::uint64_t bit) {
    if ((bit >> 3) + 16 > size) return true;  // near the end: the full check only
    const std::uint64_t w = Peek57(in, bit);
    switch ((w >> 1) & 3u) {
        case 2: {
            if (((w >> 3) & 31u) > 29 || ((w >> 8) & 31u) > 29) return false;
            const unsigned hclen = static_cast<unsigned>((w >> 13) & 15u) + 4;
            std::uint64_t lengths = Peek57(in, bit + 17) & Mask(3 * hclen);
            const std::uint16_t* sums = FourLengthSums();
            unsigned kraft = 0;
            for (unsigned k = 0; k < 5; ++k, lengths >>= 12) kraft += sums[lengths & 4095u];
            return kraft == 128;
        }
        case 0: {
            const unsigned pad = (8 - static_cast<unsigned>((bit + 3) & 7)) & 7u;
            if (((w >> 3) & Mask(pad)) != 0) return false;
            const std::uint8_t* at = in + ((bit + 3 + 7) >> 3);
            return (at[0] ^ at[2]) == 0xFF && (at[1] ^ at[3]) == 0xFF;
        }
        default: return false;
    }
}

}  // namespace

bool Decoder::BlockStartsAt(const std::uint8_t* in, std::size_t size, std::uint64_t bit, SymbolOut* scratch) {
    if (!CouldStartBlock(in, size, bit)) return false;
    Reader r(in, size);
    if (!r.Seek(bit) || !r.Refill()) return false;
    const bool final = r.Take(1) != 0;
    const unsigned type = r.Take(2);
    // Most bit positions fail on the block type, the header's counts or its code-length code.
    if (type == 2) {
        if (!ReadDynamicHeader(r, tables_)) return false;
    } else if (type == 0) {
        // Encoders fill the bits up to the byte boundary with zeros.
        Reader peek = r;
        if ((peek.buf & Mask(peek.count & 7)) != 0) return false;
        const std::size_t at = peek.AlignedByte();
        if (at > size || size - at < 4 || (in[at] ^ in[at + 2]) != 0xFF || (in[at + 1] ^ in[at + 3]) != 0xFF)
            return false;
    } else {
        return false;
    }
    scratch->Reset();
    SymbolSink s(scratch);
    const bool sound = (type == 2 ? HuffmanBlock(r, tables_->lit, tables_->dist, s) : StoredBlock(r, s)) &&
                       r.bit() <= std::uint64_t{size} * 8;
    s.Done();
    if (!sound) return false;
    if (final) {
        const std::size_t at = r.AlignedByte();
        return at <= size && size - at == 4;
    }
    // A fixed-code block after it would say little: its header is any three bits.
    if (!r.Refill()) return false;
    r.Drop(1);
    switch (r.Take(2)) {
        case 0: {
            if ((r.buf & Mask(r.count & 7)) != 0) return false;
            const std::size_t at = r.AlignedByte();
            return at <= size && size - at >= 4 && (in[at] ^ in[at + 2]) == 0xFF && (in[at + 1] ^ in[at + 3]) == 0xFF;
        }
        case 2: return ReadDynamicHeader(r, tables_);
        default: return false;
    }
}

std::uint64_t Decoder::FindBlockStart(const std::uint8_t* in, std::size_t size, std::uint64_t from_bit,
                                      std::uint64_t to_bit, SymbolOut* scratch) {
    std::uint64_t bit = from_bit;
    // 32 positions from one load where 24 bytes and more follow. Looked at further: those whose
    // type says dynamic and whose counts are in range, and those a stored block's header could
    // take from a byte whose length and complement agree (a fixed-code block is not looked for).
    while (bit < to_bit && (bit >> 3) + 24 <= size) {
        const std::uint64_t w = Peek57(in, bit);
        std::uint64_t candidates = (~w >> 1) & (w >> 2) & ~((w >> 4) & (w >> 5) & (w >> 6) & (w >> 7)) &
                                   ~((w >> 9) & (w >> 10) & (w >> 11) & (w >> 12));
        // A stored block's length at byte q: its header 3 to 10 bits before q's first bit.
        for (std::uint64_t q = (bit + 3 + 7) >> 3; q * 8 <= bit + 31 + 10; ++q) {
            if (((in[q] ^ in[q + 2]) & (in[q + 1] ^ in[q + 3])) != 0xFF) continue;
            for (std::uint64_t b = q * 8 - std::min<std::uint64_t>(q * 8, 10); b + 3 <= q * 8; ++b)
                if (b >= bit && b < bit + 32) candidates |= std::uint64_t{1} << (b - bit);
        }
        candidates &= to_bit - bit < 32 ? Mask(static_cast<unsigned>(to_bit - bit)) : 0xFFFFFFFFu;
        while (candidates != 0) {
            const std::uint64_t at = bit + static_cast<unsigned>(std::countr_zero(candidates));
            candidates &= candidates - 1;
            if (CouldStartBlock(in, size, at) && BlockStartsAt(in, size, at, scratch)) return at;
        }
        bit += 32;
    }
    for (; bit < to_bit; ++bit)
        if (BlockStartsAt(in, size, bit, scratch)) return bit;
    return to_bit;
}

}  // namespace inflate
}  // namespace simhost
