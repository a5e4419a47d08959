// compare_frames NATIVE.pam WINDOWS.pam [--labels LH] [--crops PREFIX]
//
// Compares a frame rendered by the native build with the same frame rendered through the
// Windows plug-ins under Wine (both as PAM, exact). Every pixel must be equal bit for bit,
// except inside the four corner labels when --labels gives their height: there each build's
// canvas draws its own text (built-in glyphs natively, GDI on Windows), so the Windows label
// must instead be opaque, pure black text on pure white, LH rows high, and hold some text.
// --crops writes the Windows labels as PNG files PREFIX-0.png .. PREFIX-3.png for a person to
// look at. Prints one line; exit status 0 when the frames agree.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simhost/images/images.h"
#include "simhost/images/world.h"

namespace {

struct Frame {
    int width = 0, height = 0;
    std::string maxval, tupltype;
    int sample = 1;  // bytes per sample
    std::vector<unsigned char> data;
    const unsigned char* Pixel(int x, int y) const {
        return data.data() + (static_cast<std::size_t>(y) * width + x) * 4 * sample;
    }
};

bool ReadPam(const std::string& path, Frame* f, std::string* why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return *why = path + ": cannot be read", false;
    std::string line;
    if (!std::getline(in, line) || line != "P7") return *why = path + ": not a PAM file", false;
    while (std::getline(in, line) && line != "ENDHDR") {
        std::istringstream words(line);
        std::string key, value;
        words >> key >> value;
        if (key == "WIDTH") f->width = std::stoi(value);
        if (key == "HEIGHT") f->height = std::stoi(value);
        if (key == "MAXVAL") f->maxval = value;
        if (key == "TUPLTYPE") f->tupltype = value;
    }
    f->sample = f->maxval == "255" ? 1 : f->maxval == "65535" ? 2 : 4;
    f->data.resize(static_cast<std::size_t>(f->width) * f->height * 4 * f->sample);
    in.read(reinterpret_cast<char*>(f->data.data()), static_cast<std::streamsize>(f->data.size()));
    if (!in) return *why = path + ": pixel data is short", false;
    return true;
}

// A channel's value as a fraction of full scale (the float samples are little-endian bits).
double Channel(const Frame& f, const unsigned char* p, int k) {
    switch (f.sample) {
        case 1: return p[k] / 255.0;
        case 2: return ((p[2 * k] << 8) | p[2 * k + 1]) / 65535.0;
        default: {
            std::uint32_t bits = 0;
            for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(p[4 * k + b]) << (8 * b);
            float v;
            std::memcpy(&v, &bits, sizeof v);
            return v;
        }
    }
}

bool IsWhite(const Frame& f, int x, int y) {
    const unsigned char* p = f.Pixel(x, y);
    return Channel(f, p, 0) == 1.0 && Channel(f, p, 1) == 1.0 && Channel(f, p, 2) == 1.0 && Channel(f, p, 3) == 1.0;
}
bool IsBlack(const Frame& f, int x, int y) {
    const unsigned char* p = f.Pixel(x, y);
    return Channel(f, p, 0) == 0.0 && Channel(f, p, 1) == 0.0 && Channel(f, p, 2) == 0.0 && Channel(f, p, 3) == 1.0;
}

struct Box {
    int left, top, right, bottom;
    bool Holds(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// The label at a corner: it starts 4 pixels in from both edges, lh rows high, and runs for
// as many columns as hold nothing but pure black and pure white in all its rows. (Its top row
// is not always white from end to end: at a third or a quarter of full resolution GDI's
// letters reach it.)
Box LabelAt(const Frame& f, int corner, int lh) {
    constexpr int kMargin = 4;
    const bool right = corner == 1 || corner == 3, bottom = corner >= 2;
    const int top = bottom ? f.height - kMargin - lh : kMargin;
    auto two_tone_column = [&](int x) {
        if (x < 0 || x >= f.width || top < 0 || top + lh > f.height) return false;
        for (int y = top; y < top + lh; ++y) {
            if (!IsWhite(f, x, y) && !IsBlack(f, x, y)) return false;
        }
        return true;
    };
    int width = 0;
    if (right) {
        while (two_tone_column(f.width - kMargin - 1 - width)) ++width;
        return {f.width - kMargin - width, top, f.width - kMargin, top + lh};
    }
    while (two_tone_column(kMargin + width)) ++width;
    return {kMargin, top, kMargin + width, top + lh};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: compare_frames NATIVE.pam WINDOWS.pam [--labels LH] [--crops PREFIX]\n");
        return 2;
    }
    int lh = 0;
    std::string crops;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--labels") == 0) lh = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--crops") == 0) crops = argv[i + 1];
    }
    Frame native, windows;
    std::string why;
    if (!ReadPam(argv[1], &native, &why) || !ReadPam(argv[2], &windows, &why)) {
        std::printf("FAILED: %s\n", why.c_str());
        return 1;
    }
    if (native.width != windows.width || native.height != windows.height || native.maxval != windows.maxval ||
        native.tupltype != windows.tupltype) {
        std::printf("FAILED: %s and %s differ in size or format\n", argv[1], argv[2]);
        return 1;
    }
    std::vector<Box> labels;
    std::string trouble;
    for (int k = 0; lh > 0 && k < 4; ++k) {
        const Box n = LabelAt(native, k, lh), w = LabelAt(windows, k, lh);
        if (w.right - w.left < 8) trouble += " label " + std::to_string(k) + " not found;";
        bool ink = false, two_tone = true;
        for (int y = w.top; y < w.bottom; ++y) {
            for (int x = w.left; x < w.right; ++x) {
                ink = ink || IsBlack(windows, x, y);
                two_tone = two_tone && (IsBlack(windows, x, y) || IsWhite(windows, x, y));
            }
        }
        if (!ink) trouble += " label " + std::to_string(k) + " holds no text;";
        if (!two_tone) trouble += " label " + std::to_string(k) + " is not black on opaque white;";
        labels.push_back({std::min(n.left, w.left), n.top, std::max(n.right, w.right), n.bottom});
        if (!crops.empty() && w.right > w.left) {
            simhost::World crop(simhost::Depth::k8, w.right - w.left, lh);
            for (int y = 0; y < lh; ++y) {
                for (int x = 0; x < w.right - w.left; ++x) {
                    const unsigned char* p = windows.Pixel(w.left + x, w.top + y);
                    auto byte = [&](int c) { return static_cast<A_u_char>(Channel(windows, p, c) * 255.0 + 0.5); };
                    crop.Row<PF_Pixel8>(y)[x] = {byte(3), byte(0), byte(1), byte(2)};
                }
            }
            simhost::WriteImage(crops + "-" + std::to_string(k) + ".png", crop);
        }
    }
    long differing = 0;
    const std::size_t bytes = 4 * static_cast<std::size_t>(native.sample);
    for (int y = 0; y < native.height; ++y) {
        for (int x = 0; x < native.width; ++x) {
            if (std::memcmp(native.Pixel(x, y), windows.Pixel(x, y), bytes) == 0) continue;
            const bool in_label =
                std::any_of(labels.begin(), labels.end(), [&](const Box& b) { return b.Holds(x, y); });
            if (!in_label) ++differing;
        }
    }
    if (differing > 0) trouble += " " + std::to_string(differing) + " pixels outside the labels differ;";
    if (!trouble.empty()) {
        std::printf("FAILED: %s vs %s:%s\n", argv[1], argv[2], trouble.c_str());
        return 1;
    }
    std::printf("equal: %s (%dx%d%s)\n", argv[2], native.width, native.height, lh > 0 ? ", labels black on white" : "");
    return 0;
}
