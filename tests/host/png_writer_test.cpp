// The PNG encoder against an independent decoder (libpng): every pixel
// back as written, for noise (few matches), runs and repeated rows (long
// matches, at distances up to the whole window) and a scaled picture of
// flat blocks, at sizes from one pixel to rows wider than the window, and
// with a pitch wider than a row; the scaled picture compresses as
// screenshots need to.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/png_writer.h"

namespace {

enum class Pattern { noise, runs, blocks };

struct Case {
    int32_t width, height, pitch;
    Pattern pattern = Pattern::noise;
};

std::vector<uint8_t> picture(const Case& c) {
    std::vector<uint8_t> indices(static_cast<size_t>(c.pitch) * c.height);
    uint32_t seed = 12345;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int32_t y = 0; y < c.height; ++y) {
        uint8_t* row = &indices[static_cast<size_t>(y) * c.pitch];
        for (int32_t x = 0; x < c.pitch; ++x) {
            switch (c.pattern) {
            case Pattern::noise: row[x] = static_cast<uint8_t>(next()); break;
            // Runs of random lengths; every third row repeats the one above.
            case Pattern::runs:
                row[x] = y % 3 == 2 ? row[x - c.pitch] : x > 0 && next() % 9 != 0 ? row[x - 1] : next();
                break;
            // 8 x 8 blocks of a 256 x 240 picture shown three times larger.
            case Pattern::blocks: row[x] = static_cast<uint8_t>((x / 24 * 7 + y / 24 * 3) % 5 * 13); break;
            }
        }
    }
    return indices;
}

TEST(PngWriter, DecodesToThePixelsWritten) {
    // Row bytes are 1 + 3 x width: 1456 x 15 is exactly one block, 1456 x 16
    // one byte-row past it, 28 x 771 exactly one block in narrow rows.
    const Case cases[] = {{1, 1, 1},
                          {3, 2, 7},
                          {256, 240, 256},
                          {1456, 15, 1456},
                          {1456, 16, 1456},
                          {28, 771, 30},
                          {21845, 3, 21845},
                          {256, 240, 256, Pattern::runs},
                          {12000, 9, 12000, Pattern::runs},
                          {2, 3000, 5, Pattern::runs},
                          {768, 720, 768, Pattern::blocks}};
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
        const std::vector<uint8_t> indices = picture(c);
        std::string error;
        ASSERT_TRUE(writeIndexedPng(path, indices.data(), c.width, c.height, c.pitch, palette, error)) << error;
        if (c.pattern == Pattern::blocks) EXPECT_LT(std::filesystem::file_size(path), 50000u);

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

std::string readBytes(const std::string& path) {
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
        std::fclose(file);
    }
    return bytes;
}

// The open-file form writes the same bytes as the path form, where the file
// stands, and leaves the file open for more.
TEST(PngWriter, AnOpenFileGetsThePictureWhereItStands) {
    uint8_t palette[256][3] = {{1, 2, 3}, {200, 100, 50}, {0, 255, 7}, {9, 8, 250}};
    const uint8_t indices[2][3] = {{0, 1, 99}, {2, 3, 99}};
    const auto temp = [](const char* name) {
        return (std::filesystem::temp_directory_path() / ("ombrix-" + std::to_string(getpid()) + name)).string();
    };
    const std::string byPath = temp("-by-path.png");
    const std::string byFile = temp("-by-file.png");
    std::string error;
    ASSERT_TRUE(writeIndexedPng(byPath, &indices[0][0], 2, 2, 3, palette, error)) << error;
    FILE* file = std::fopen(byFile.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("lead", file);
    EXPECT_TRUE(writeIndexedPng(file, &indices[0][0], 2, 2, 3, palette));
    EXPECT_EQ(std::fputs("tail", file), 1) << "the file stays open";
    EXPECT_EQ(std::fclose(file), 0);
    const std::string picture = readBytes(byPath);
    EXPECT_FALSE(picture.empty());
    EXPECT_EQ(readBytes(byFile), "lead" + picture + "tail");
    std::remove(byPath.c_str());
    std::remove(byFile.c_str());
}

// Each failure is a false with the reason (errno for an open file), and
// makes no file; a device is refused by path and left as it was.
TEST(PngWriter, FailuresSayWhy) {
    const uint8_t palette[256][3] = {};
    const uint8_t index = 0;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("ombrix-png0-" + std::to_string(getpid()) + ".png")).string();
    struct Case {
        const char* what;
        std::string path;
        int32_t width, height;
        const char* reason;  // by path
        int error;           // into the open file
    };
    const Case cases[] = {
        {"a missing folder", "/nonexistent-folder/x.png", 1, 1, "No such file or directory", ENOENT},
        {"a full device", "/dev/full", 1, 1, "is a device, not a regular file", ENOSPC},
        {"width 0", path, 0, 1, "the picture has no size", EINVAL},
        {"height -1", path, 1, -1, "the picture has no size", EINVAL},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_FALSE(writeIndexedPng(c.path, &index, c.width, c.height, 1, palette, reason)) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        if (FILE* file = std::fopen(c.path.c_str(), "wb")) {
            errno = 0;
            EXPECT_FALSE(writeIndexedPng(file, &index, c.width, c.height, 1, palette)) << c.what << ", open file";
            EXPECT_EQ(errno, c.error) << c.what << ", open file";
            std::fclose(file);
            std::remove(path.c_str());
        }
    }
    struct stat device {};
    EXPECT_TRUE(stat("/dev/full", &device) == 0 && S_ISCHR(device.st_mode));
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
