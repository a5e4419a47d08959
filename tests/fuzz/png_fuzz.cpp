// Bytes through the PNG footage reader: an image within the limits, or an ImageError.
#include <cstddef>
#include <cstdint>

#include "simhost/images/images.h"
#include "tests/fuzz/fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const simhost::Image image = simhost::DecodePngBytes(data, size, "fuzz.png");
        if (image.width < 1 || image.height < 1 || image.width > simhost::kMaxImageSide ||
            image.height > simhost::kMaxImageSide ||
            image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
            ambrell_fuzz::Broken("an image outside the limits was decoded");
        }
    } catch (const simhost::ImageError&) {}
    return 0;
}
