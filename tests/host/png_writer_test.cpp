// The PNG encoder against an independent decoder (libpng): every pixel
// back as written, at sizes whose image data ends inside, exactly at and
// just past a stored block's 65535 bytes, and with a pitch wider than a row.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/png_writer.h"

namespace {

struct Case {
    int32_t width, height, pitch;
};

TEST(PngWriter, DecodesToThePixelsWritten) {
    // Row bytes are 1 + 3 x width: 1456 x 15 is exactly one block, 1456 x 16
    // one byte-row past it, 28 x 771 exactly one block in narrow rows.
    const Case cases[] = {{1, 1, 1},        {3, 2, 7},     {256, 240, 256},  {1456, 15, 1456},
                          {1456, 16, 1456}, {28, 771, 30}, {21845, 3, 21845}};
    uint8_t palette[256][3];
    for (int i = 0; i < 256; ++i) {
        palette[i][0] = static_cast<uint8_t>(i);
        palette[i][1] = static_cast<uint8_t>(255 - i);
        palette[i][2] = static_cast<uint8_t>(i * 7);
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ombrix-png-" + std::to_string(getpid()) + ".png")).string();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        std::vector<uint8_t> indices(static_cast<size_t>(c.pitch) * c.height);
        uint32_t seed = 12345;
        for (uint8_t& v : indices) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
        ASSERT_TRUE(writeIndexedPng(path, indices.data(), c.width, c.height, c.pitch, palette));

        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
        EXPECT_EQ(image.width, static_cast<png_uint_32>(c.width));
        EXPECT_EQ(image.height, static_cast<png_uint_32>(c.height));
        image.format = PNG_FORMAT_RGB;
        std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
        size_t wrong = 0;
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                const uint8_t* expected = palette[indices[static_cast<size_t>(y) * c.pitch + x]];
                const uint8_t* got = &rgb[(static_cast<size_t>(y) * c.width + x) * 3];
                wrong += expected[0] != got[0] || expected[1] != got[1] || expected[2] != got[2];
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
    std::remove(path.c_str());
}

TEST(PngWriter, RefusesEmptyPicturesAndUnwritablePaths) {
    const uint8_t palette[256][3] = {};
    const uint8_t index = 0;
    EXPECT_FALSE(writeIndexedPng("/nonexistent-folder/x.png", &index, 1, 1, 1, palette));
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ombrix-png0-" + std::to_string(getpid()) + ".png")).string();
    EXPECT_FALSE(writeIndexedPng(path, &index, 0, 1, 1, palette));
    EXPECT_FALSE(writeIndexedPng(path, &index, 1, -1, 1, palette));
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
