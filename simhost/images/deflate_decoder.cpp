/*
 * Turns deflate's code lengths into lookup tables and runs a stream's blocks through them, into
 * bytes or into 16-bit symbols. ReadDynamicHeader reads a block's code lengths with a small table
 * of their own, then builds the literal and distance tables; FixedTables builds the fixed pair
 * once for all callers. Each Run hands Blocks a callback that decodes one block with the Decoder's
 * own tables into the chosen sink, so one Decoder cannot serve two runs at once. A SymbolOut must
 * be Reset before its first run.
 */
#include "simhost/images/deflate_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "simhost/images/deflate_blocks.h"

namespace simhost {
namespace inflate {

namespace {

// Each byte with its bits in the other order.
constexpr auto kReversedByte = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned r = 0;
        for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
        t[v] = static_cast<std::uint8_t>(r);
    }
    return t;
}();

}  // namespace

// Fills a two-level table indexed by the stream's next bits, lowest first. Lengths must be at most
// 15 and n at most 288. False means the lengths give no acceptable code or the second level does
// not fit in `capacity`; the table may then be partly written.
bool BuildTable(const std::uint8_t* lengths, unsigned n, Code code, std::uint32_t* table, std::size_t capacity) {
    const unsigned root = code == Code::kLiterals ? kLitBits : code == Code::kDistances ? kDistBits : kCodeLengthBits;
    unsigned count[16] = {};
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    // Symbols of length 0 have no code; counted, they would shift the first code of every length.
    count[0] = 0;
    // `left` is the number of codes still free at each length. Lengths 1, 2, 2 give 2 - 1 = 1,
    // then 2 - 2 = 0: complete. Below zero, more codes are claimed than exist.
    int left = 1;
    for (unsigned len = 1; len < 16; ++len) {
        left = 2 * left - static_cast<int>(count[len]);
        if (left < 0) return false;
    }
    unsigned used_codes = 0;
    for (unsigned len = 1; len < 16; ++len) used_codes += count[len];
    const bool gaps = left > 0;
    // A distance code with no symbols at all is refused here too, as used_codes is then 0.
    if (gaps && !(code == Code::kDistances && used_codes == 1 && count[1] == 1)) return false;
    unsigned next[16] = {};
    // The first code of each length, in canonical order: lengths 1, 2, 2 give next[1] = 0 and
    // next[2] = 2, so the codes are 0, 10 and 11.
    for (unsigned len = 1, c = 0; len < 16; ++len) {
        c = (c + count[len - 1]) << 1;
        next[len] = c;
    }
    std::uint16_t reversed[288];
    const unsigned root_mask = (1u << root) - 1;
    std::uint8_t longest[1u << kLitBits];
    std::fill(longest, longest + root_mask + 1, std::uint8_t{0});
    // The literals whose codes are shorter than the first level's bits, by their codes' lengths.
    std::uint16_t short_literals[kLitBits][256];
    unsigned short_count[kLitBits] = {};
    const bool pairs = code == Code::kLiterals;
    for (unsigned s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        const unsigned c = next[len]++;
        // The code's first bit must be the index's lowest. Code 10 of length 2 reverses over 16
        // bits to 0x4000, and shifted right by 14 leaves 01.
        const unsigned r =
            (((unsigned{kReversedByte[c & 0xFFu]} << 8) | kReversedByte[(c >> 8) & 0xFFu]) >> (16 - len));
        reversed[s] = static_cast<std::uint16_t>(r);
        // A code that fills the first level leaves no bit for a second literal, so it is not
        // listed.
        if (pairs && s < 256 && len < root) short_literals[len][short_count[len]++] = static_cast<std::uint16_t>(s);
        if (len > root)
            longest[r & root_mask] = static_cast<std::uint8_t>(std::max<unsigned>(longest[r & root_mask], len));
    }
    std::size_t size = std::size_t{1} << root;
    // Filled before the symbols, so the single one-bit code overwrites its half and the other half
    // stays kNoCode.
    if (gaps) std::fill(table, table + size, Entry(1, 0, kNoCode, 0));
    // The first level's links, 8 places a look (most hold no longer code).
    for (unsigned p8 = 0; p8 <= root_mask; p8 += 8) {
        std::uint64_t any;
        std::memcpy(&any, longest + p8, 8);
        if (any == 0) continue;
        for (unsigned p = p8; p < p8 + 8; ++p) {
            if (longest[p] == 0) continue;
            // The second level is sized for the longest code sharing these root bits: 2 bits
            // beyond the root take 4 entries.
            const unsigned bits = longest[p] - root;
            if (size + (std::size_t{1} << bits) > capacity) return false;
            table[p] = Entry(root, bits, kLink, static_cast<unsigned>(size));
            size += std::size_t{1} << bits;
        }
    }
    for (unsigned s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        const unsigned r = reversed[s];
        if (len <= root) {
            const std::uint32_t e = SymbolEntry(code, s, len);
            // Every index whose low `len` bits are the code gets the entry: reversed code 01 fills
            // 1, 5, 9 and so on.
            for (unsigned i = r; i <= root_mask; i += 1u << len) table[i] = e;
        } else {
            const std::uint32_t link = table[r & root_mask];
            // Only the bits past the root are counted, since the link's entry already carries the
            // root's.
            const std::uint32_t e = SymbolEntry(code, s, len - root);
            for (unsigned i = r >> root; i < (1u << ExtraBits(link)); i += 1u << (len - root))
                table[ValueOf(link) + i] = e;
        }
    }
    if (pairs) {
        // A literal's code followed, within the first level's bits, by another's whole: both.
        // Each literal paired only with those short enough to follow it: no more pairs than the
        // first level has entries, and none where every literal's code is longer than half its
        // bits (a block of mostly matches).
        for (unsigned la = 1; la < root; ++la) {
            for (unsigned i = 0; i < short_count[la]; ++i) {
                const unsigned a = short_literals[la][i];
                for (unsigned lb = 1; lb <= root - la; ++lb) {
                    const unsigned bits = la + lb;
                    for (unsigned j = 0; j < short_count[lb]; ++j) {
                        const unsigned b = short_literals[lb][j];
                        const std::uint32_t e = Entry(bits, 0, kTwoLiterals, a | (b << 8));
                        // This must come after the single entries, which it overwrites. With a =
                        // 01 in 2 bits and b = 110 in 3, the index is 1 | 6 << 2 = 25, repeated
                        // every 32.
                        for (unsigned p = reversed[a] | (unsigned{reversed[b]} << la); p <= root_mask; p += 1u << bits)
                            table[p] = e;
                    }
                }
            }
        }
    }
    return true;
}

const Tables& FixedTables() {
    static const Tables fixed = [] {
        Tables t{};
        std::uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        BuildTable(lengths, 288, Code::kLiterals, t.lit, kLitSize);
        // All 32 codes are given, though a dynamic header may send only 30: 32 codes of 5 bits are
        // complete, and BuildTable would refuse fewer.
        std::fill(lengths, lengths + 32, 5);
        BuildTable(lengths, 32, Code::kDistances, t.dist, kDistSize);
        return t;
    }();
    return fixed;
}

// A dynamic block's header: the code-length code, then the literal/length and distance codes.
bool ReadDynamicHeader(Reader& r, Tables* t) {
    if (!r.Refill()) return false;
    const unsigned hlit = r.Take(5) + 257, hdist = r.Take(5) + 1, hclen = r.Take(4) + 4;
    // Five bits could give up to 288 and 32; these limits also keep `lengths` below within its 316
    // entries.
    if (hlit > 286 || hdist > 30) return false;
    std::uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < hclen; ++i) {
        if (r.count < 3 && !r.Refill()) return false;
        code_lengths[kHeaderOrder[i]] = static_cast<std::uint8_t>(r.Take(3));
    }
    std::uint32_t table[1u << kCodeLengthBits];
    // The capacity is the first level alone, so the lookups below never meet a link, and a
    // complete code leaves no entry unset.
    if (!BuildTable(code_lengths, 19, Code::kCodeLengths, table, 1u << kCodeLengthBits)) return false;
    std::uint8_t lengths[286 + 30] = {};
    const unsigned n = hlit + hdist;
    // Both codes' lengths are read as one sequence, so a repeat may run from the literals into the
    // distances.
    for (unsigned i = 0; i < n;) {
        // A code of at most 7 bits and at most 7 extra bits.
        if (r.count < 14 && !r.Refill()) return false;
        const std::uint32_t e = table[r.buf & Mask(kCodeLengthBits)];
        r.Drop(CodeBits(e));
        const unsigned sym = ValueOf(e);
        if (sym < 16) {
            lengths[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + r.Take(2);
        } else if (sym == 17) {
            repeat = 3 + r.Take(3);
        } else {
            repeat = 11 + r.Take(7);
        }
        // i is below n here, so the subtraction cannot wrap.
        if (repeat > n - i) return false;
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0) return false;  // no end to the block
    // On failure *t may already hold the new literal table, so it must not be used.
    return BuildTable(lengths, hlit, Code::kLiterals, t->lit, kLitSize) &&
           BuildTable(lengths + hlit, hdist, Code::kDistances, t->dist, kDistSize) && r.Refill();
}

SymbolOut::SymbolOut() = default;

void SymbolOut::Reset() {
    if (buffer_.empty()) buffer_.resize(kWindow + (std::size_t{1} << 17));  // slid back every 128 Ki symbols
    // The largest is 256 + 32767 = 33023, which fits 16 bits and cannot be mistaken for a byte.
    for (std::size_t k = 0; k < kWindow; ++k) buffer_[k] = static_cast<std::uint16_t>(256 + k);
    at_ = buffer_.data() + kWindow;
    slid_ = 0;
}

// Sliding moves symbols from the second term to the first, so the sum is unaffected.
std::size_t SymbolOut::produced() const { return slid_ + static_cast<std::size_t>(at_ - (buffer_.data() + kWindow)); }

Decoder::Decoder() : tables_(new Tables) {}
// Tables is only declared in the header, hence the owning raw pointer; the deleted copies keep it
// from being freed twice.
Decoder::~Decoder() { delete tables_; }

End Decoder::Run(const std::uint8_t* in, std::size_t size, std::uint64_t start_bit, std::uint64_t stop_bit,
                 ByteOut* out, std::uint64_t* end_bit) {
    ByteSink s{out->begin, out->at, out->limit, out->window, out->window_valid};
    const End end = Blocks(
        in, size, start_bit, stop_bit, [&](Reader& r, bool* final) { return Block(r, tables_, s, final); }, end_bit);
    // Written back whatever the end, so after kError too `at` is where the sink stopped.
    out->at = s.at;
    return end;
}

End Decoder::Run(const std::uint8_t* in, std::size_t size, std::uint64_t start_bit, std::uint64_t stop_bit,
                 SymbolOut* out, std::uint64_t* end_bit) {
    SymbolSink s(out);
    const End end = Blocks(
        in, size, start_bit, stop_bit, [&](Reader& r, bool* final) { return Block(r, tables_, s, final); }, end_bit);
    // Called on every outcome, errors included, before the caller looks at `out`.
    s.Done();
    return end;
}

}  // namespace inflate
}  // namespace simhost
