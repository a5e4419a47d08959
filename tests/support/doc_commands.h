// The commands the documentation prints: every line of a ```sh block of a Markdown file, and
// the inline code spans of its prose that read like commands.
#ifndef AMBRELL_TESTS_SUPPORT_DOC_COMMANDS_H
#define AMBRELL_TESTS_SUPPORT_DOC_COMMANDS_H

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

namespace ambrell_test {

struct DocLine {
    std::string file;  // as given
    int line = 0;      // 1-based
    std::string text;
};

struct DocText {
    std::vector<DocLine> commands;                  // lines of ```sh blocks, blank lines left out
    std::vector<DocLine> spans;                     // `inline code` outside fenced blocks
    std::vector<std::vector<DocLine>> json_blocks;  // the lines of each ```json block
};

inline DocText ReadDoc(const std::string& path, const std::string& name) {
    DocText doc;
    std::ifstream in(path);
    std::string fence;  // the open block's language, "" outside blocks
    bool in_block = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block;
            fence = in_block ? line.substr(3) : "";
            if (in_block && fence == "json") doc.json_blocks.emplace_back();
            continue;
        }
        if (in_block) {
            if (fence == "sh" && !line.empty()) doc.commands.push_back({name, number, line});
            if (fence == "json") doc.json_blocks.back().push_back({name, number, line});
            continue;
        }
        for (std::size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
            const std::size_t close = line.find('`', open + 1);
            if (close == std::string::npos) break;
            doc.spans.push_back({name, number, line.substr(open + 1, close - open - 1)});
            open = close;
        }
    }
    return doc;
}

// An inline span that a reader would type: the tool with a subcommand and arguments, a
// script of the repository, or a CMake or CTest invocation.
inline bool LooksLikeCommand(const std::string& span) {
    std::size_t words = 1;
    for (char c : span) words += c == ' ';
    if (span.rfind("ambrell ", 0) == 0) return words >= 3;
    return span.rfind("scripts/", 0) == 0 || span.rfind("cmake ", 0) == 0 || span.rfind("ctest ", 0) == 0;
}

// A synopsis names its arguments in capitals (SCENE, OUT, PRESET) instead of giving them.
inline bool HasPlaceholder(const std::string& span) {
    for (std::size_t i = 0; i < span.size();) {
        std::size_t j = i;
        while (j < span.size() && std::isupper(static_cast<unsigned char>(span[j]))) ++j;
        const bool word_start = i == 0 || !std::isalnum(static_cast<unsigned char>(span[i - 1]));
        const bool word_end = j == span.size() || !std::isalnum(static_cast<unsigned char>(span[j]));
        if (j - i >= 2 && word_start && word_end) return true;
        i = j > i ? j : i + 1;
    }
    return false;
}

}  // namespace ambrell_test

#endif
