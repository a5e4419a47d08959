// The deflate encoder's Huffman codes: for counts of every shape (ties, two symbols, counts
// past the two counting passes' 18 bits, a few very rare symbols among common ones), the code
// lengths cost exactly what an optimal code's do when no code reaches the length limit, are
// never longer than the limit, and make a complete prefix code (Kraft sum one); the canonical
// codes given to them are distinct prefixes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "simhost/images/deflate_codes.h"

namespace {

// What an optimal code for the counts costs, in bits: the sum of the weights of the inner
// nodes Huffman's merging makes.
std::uint64_t OptimalCost(const std::vector<std::uint32_t>& freq) {
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> q;
    for (std::uint32_t f : freq) {
        if (f != 0) q.push(f);
    }
    std::uint64_t cost = 0;
    while (q.size() > 1) {
        const std::uint64_t a = q.top();
        q.pop();
        const std::uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

struct Counts {
    std::string name;
    std::vector<std::uint32_t> freq;
    int limit;
};

std::vector<Counts> Table() {
    std::vector<Counts> t;
    t.push_back({"two symbols", {0, 5, 0, 0, 9}, 15});
    t.push_back({"all alike", std::vector<std::uint32_t>(286, 7), 15});
    {
        std::vector<std::uint32_t> f(286);  // counts from a generator, some past 9 bits
        std::uint32_t s = 1;
        for (auto& v : f) {
            s = s * 1664525u + 1013904223u;
            v = (s >> 8) % 3000;
        }
        t.push_back({"mixed below 2^12", f, 15});
    }
    {
        std::vector<std::uint32_t> f(286);  // pairs of ties, orders of magnitude apart
        for (std::size_t i = 0; i < f.size(); ++i) f[i] = 1u + static_cast<std::uint32_t>((i % 17) * (i % 5) * 511);
        t.push_back({"ties far apart", f, 15});
    }
    {
        std::vector<std::uint32_t> f(30);  // counts past 2^18, as a long block's may be
        for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint32_t>((i + 1) * (i + 3) * 1000);
        t.push_back({"past 18 bits", f, 15});
    }
    {
        std::vector<std::uint32_t> f(19);  // the header's code: seven bits at most
        for (std::size_t i = 0; i < f.size(); ++i) f[i] = 1u << (i % 12);
        t.push_back({"header code at its limit", f, 7});
    }
    {
        std::vector<std::uint32_t> f(286, 0);  // a chain of doublings: 23 bits deep unlimited
        for (std::size_t i = 0; i < 24; ++i) f[i * 11] = 1u << (i == 0 ? 0 : i - 1);
        t.push_back({"doublings past the limit", f, 15});
    }
    return t;
}

std::vector<std::uint8_t> LengthsFor(const Counts& c) {
    std::vector<std::uint8_t> lengths(c.freq.size());
    simhost::deflate::BuildLengths(c.freq.data(), static_cast<int>(c.freq.size()), c.limit, lengths.data());
    return lengths;
}

TEST(DeflateCodes, LengthsAreOptimalWithinTheLimitAndComplete) {
    for (const Counts& c : Table()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.freq.size());
        const std::vector<std::uint8_t> lengths = LengthsFor(c);
        std::uint64_t cost = 0, kraft = 0;  // (the Kraft sum in units of 2^-limit)
        int longest = 0;
        for (int s = 0; s < n; ++s) {
            EXPECT_EQ(lengths[s] == 0, c.freq[s] == 0) << "symbol " << s;
            if (lengths[s] == 0) continue;
            cost += std::uint64_t{c.freq[s]} * lengths[s];
            kraft += std::uint64_t{1} << (c.limit - lengths[s]);
            longest = std::max<int>(longest, lengths[s]);
        }
        EXPECT_LE(longest, c.limit);
        EXPECT_EQ(kraft, std::uint64_t{1} << c.limit);
        if (longest < c.limit) {
            EXPECT_EQ(cost, OptimalCost(c.freq));
        } else {
            EXPECT_GE(cost, OptimalCost(c.freq));
        }
    }
}

TEST(DeflateCodes, CanonicalCodesArePrefixFree) {
    for (const Counts& c : Table()) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.freq.size());
        const std::vector<std::uint8_t> lengths = LengthsFor(c);
        std::vector<simhost::deflate::Code> codes(c.freq.size());
        simhost::deflate::AssignCodes(lengths.data(), n, codes.data());
        for (int a = 0; a < n; ++a) {
            ASSERT_EQ(codes[a].count, lengths[a]);
            for (int b = 0; b < n; ++b) {
                if (a == b || lengths[a] == 0 || lengths[b] == 0 || lengths[a] > lengths[b]) continue;
                // (sent from the first bit on: a's bits are the low bits of b's when a is its prefix)
                const std::uint32_t mask = (1u << lengths[a]) - 1;
                EXPECT_NE(codes[b].bits & mask, codes[a].bits) << a << " is a prefix of " << b;
            }
        }
    }
}

}  // namespace
