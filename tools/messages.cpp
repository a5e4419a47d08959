#include <algorithm>
#include <cctype>
#include <cstdio>

#include "tools/commands.h"

namespace ambrell_tool {

void Report(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "ambrell%s%s: %s\n", command.empty() ? "" : " ", command.c_str(), message.c_str());
}

int Fail(const std::string& command, const std::string& message) {
    Report(command, message);
    return 1;
}

namespace {

// The edits (insertions, deletions, substitutions, swaps of neighbours) from a to b, case
// ignored.
std::size_t Edits(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = lower(a[i - 1]) == lower(b[j - 1]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::string Closest(const std::string& word, const std::vector<std::string>& names) {
    // A slip is at most two edits, and fewer than a third of the word's letters, so that a
    // short word is not matched to anything of its length.
    const std::size_t allowed = std::min<std::size_t>(2, std::max<std::size_t>(1, word.size() / 3));
    std::string best;
    std::size_t best_edits = allowed + 1;
    for (const std::string& name : names) {
        const std::size_t e = Edits(word, name);
        if (e < best_edits) {
            best = name;
            best_edits = e;
        }
    }
    return best;
}

}  // namespace ambrell_tool
