// Point sampling of the FrameBuffer into the window, the frames-per-second
// text and the page flips.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "cart/cartridge.h"
#include "frontend/emulation.h"
#include "frontend/machine_state.h"
#include "frontend/program_entry.h"
#include "frontend/video_output.h"
#include "frontend/video_output_internal.h"
#include "host/headless/headless.h"
#include "host/host.h"
#include "host/host_display.h"
#include "ppu/ppu.h"

namespace {

enum class Pattern { columns, rows };

// Opens the window and presents one frame whose elements hold their own
// column (or row) number; returns with the drawn page visible.
void presentPattern(float width, float height, Pattern pattern) {
    clearMachineState();
    hostResetDisplay();
    requestedWidth = width;
    requestedHeight = height;
    for (int32_t row = 0; row <= 240; ++row)
        for (int32_t column = 0; column < 256; ++column)
            FrameBuffer[row][column] = pattern == Pattern::columns ? column : row;
    openVideo();
    startPaging();
    presentFrame(2, startTime);
}

int32_t shown(int32_t x, int32_t y) {
    return pageRow(hostDisplay.visiblePage, y)[x];
}

// The body once on each copy of unscaled rows the processor has (the SSE2
// copy is there on any x86-64, AVX2 on most), then back to the widest.
template <typename Body>
void onEveryCopyPath(Body body) {
    for (const PageCopyPath path : {PageCopyPath::sse2, PageCopyPath::avx2}) {
        SCOPED_TRACE(path == PageCopyPath::sse2 ? "SSE2 copy" : "AVX2 copy");
        if (!choosePageCopyPath(path)) continue;  // not on this processor
        body();
        EXPECT_EQ(pageCopyPath(), path);
    }
    EXPECT_TRUE(choosePageCopyPath(PageCopyPath::widest));
}

TEST(VideoOutput, DefaultSizeShowsElementsOneToOne) {
    onEveryCopyPath([] {
        presentPattern(0, 0, Pattern::columns);
        EXPECT_EQ(windowWidth, 256);
        EXPECT_EQ(windowHeight, 240);
        EXPECT_EQ(scaleX, 1.0f);
        EXPECT_EQ(scaleY, 1.0f);
        for (int32_t x = 1; x < 256; ++x) ASSERT_EQ(shown(x, 17), x);
        for (int32_t y = 0; y < 240; ++y) ASSERT_EQ(shown(0, y), 0) << "column 0 is never plotted";
        presentPattern(256, 240, Pattern::rows);
        for (int32_t y = 1; y < 240; ++y) ASSERT_EQ(shown(9, y), y);
        for (int32_t x = 0; x < 256; ++x) ASSERT_EQ(shown(x, 0), 0) << "row 0 is never plotted";
    });
}

TEST(VideoOutput, DefaultSizeShowsTheLowByteOfEveryElement) {
    // Values outside 0-255 as well: the page takes the low byte, as
    // plotPixel would store it, at every position of every row.
    onEveryCopyPath([] {
        clearMachineState();
        hostResetDisplay();
        uint32_t noise = 5;
        for (int32_t row = 0; row <= 240; ++row) {
            for (int32_t column = 0; column < 256; ++column) {
                noise = noise * 1103515245u + 12345u;
                FrameBuffer[row][column] = static_cast<int32_t>(noise) >> (noise % 3 == 0 ? 0 : 24);
            }
        }
        openVideo();
        startPaging();
        presentFrame(2, startTime);
        for (int32_t y = 1; y < 240; ++y) {
            ASSERT_EQ(shown(0, y), 0) << "column 0 is never plotted";
            for (int32_t x = 1; x < 256; ++x) {
                ASSERT_EQ(shown(x, y), FrameBuffer[y][x] & 0xFF) << x << "," << y;
            }
        }
    });
}

TEST(VideoOutput, OneZeroSideFallsBackToDefault) {
    presentPattern(1024, 0, Pattern::columns);
    EXPECT_EQ(hostDisplay.width, 256);
    EXPECT_EQ(hostDisplay.height, 240);
    presentPattern(-0.0f, 480, Pattern::columns);
    EXPECT_EQ(hostDisplay.width, 256);
}

TEST(VideoOutput, DoubleSizeMapping) {
    presentPattern(512, 480, Pattern::columns);
    const int32_t expected[] = {-1, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6};
    for (int32_t x = 1; x <= 11; ++x) EXPECT_EQ(shown(x, 5), expected[x]) << "x " << x;
    presentPattern(512, 480, Pattern::rows);
    for (int32_t y = 1; y <= 11; ++y) EXPECT_EQ(shown(5, y), expected[y]) << "y " << y;
    EXPECT_EQ(shown(5, 479), 240);
}

TEST(VideoOutput, FloatScaleAt1024x768) {
    presentPattern(1024, 768, Pattern::rows);
    EXPECT_EQ(scaleY, 3.2f);
    EXPECT_EQ(static_cast<double>(scaleY), 3.2000000476837158);
    EXPECT_EQ(shown(100, 767), 240);
    EXPECT_EQ(shown(100, 766), 239);
}

TEST(VideoOutput, HalfSizesRoundTiesToEven) {
    presentPattern(300.5f, 240, Pattern::columns);
    EXPECT_EQ(windowWidth, 300);
    EXPECT_EQ(scaleX, static_cast<float>(300.5 / 256));
    presentPattern(301.5f, 240, Pattern::columns);
    EXPECT_EQ(windowWidth, 302);
}

TEST(VideoOutput, SmallWindowSkipsElements) {
    presentPattern(128, 120, Pattern::columns);
    EXPECT_EQ(shown(1, 1), 2);
    presentPattern(128, 120, Pattern::rows);
    EXPECT_EQ(shown(1, 1), 2);
}

TEST(VideoOutput, ColumnPastTheBufferShowsColumn255) {
    struct Case {
        float width;
        std::vector<int32_t> columns;
    };
    const Case cases[] = {{512, {511}}, {640, {639}}, {800, {799}}, {1024, {1022, 1023}}};
    for (const Case& c : cases) {
        presentPattern(c.width, 240, Pattern::columns);
        for (int32_t x : c.columns) EXPECT_EQ(shown(x, 10), 255) << "width " << c.width << " x " << x;
    }
}

TEST(VideoOutput, PagesAlternate) {
    // At the default size the rows go straight into the page; scaled, each
    // page keeps a picture of its own until it is read.
    for (const int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        presentPattern(256.0f * scale, 240.0f * scale, Pattern::columns);
        EXPECT_EQ(workPage, 0);
        EXPECT_EQ(hostDisplay.workPage, 0);
        EXPECT_EQ(hostDisplay.visiblePage, 1);
        FrameBuffer[3][3] = 0x30;
        presentFrame(4, startTime);
        EXPECT_EQ(workPage, 1);
        EXPECT_EQ(hostDisplay.visiblePage, 0);
        EXPECT_EQ(shown(3 * scale, 3 * scale), 0x30);
        EXPECT_EQ(pageRow(1, 3 * scale)[3 * scale], 3) << "the other page keeps the earlier frame";
        FrameBuffer[3][3] = 0x31;
        presentFrame(6, startTime);
        EXPECT_EQ(shown(3 * scale, 3 * scale), 0x31);
        EXPECT_EQ(pageRow(0, 3 * scale)[3 * scale], 0x30);
    }
}

// The frame loop leaves a page's row as it is where the FrameBuffer line
// was not written since it went into that page; each presented page must
// still hold the whole picture, through sprites and scrolling, the text
// drawn over it and taken away again, a picture written back with the
// caches dropped, a page drawn by presentFrame in between, and sprites
// moving over a hidden background.
namespace loopPages {
int32_t differences;
int32_t checked;
constexpr int32_t pressedRight = 0x4D, pressedUp = 0x48, pressedStart = 0x1C;

int32_t keys(int32_t scanCode) {
    if (scanCode == 1) return frameCount >= 400 ? 1 : 0;
    if (scanCode == pressedRight) return (frameCount >= 50 && frameCount <= 150) || frameCount >= 320 ? 1 : 0;
    if (scanCode == pressedUp) return frameCount >= 160 && frameCount <= 260 ? 1 : 0;
    if (scanCode == pressedStart) return frameCount == 300 ? 1 : 0;
    return 0;
}

int32_t scale;  // the window's size: 256 x 240 times this

// The element window position p (from 1) shows: p / scale, ties to even.
int32_t sourceOf(int32_t p, int32_t last) {
    const auto source = static_cast<int32_t>(std::nearbyint(p / static_cast<double>(scale)));
    return source > last ? last : source;
}

void checkPage() {
    // The text, while shown, covers the top cell row.
    const int32_t top = showFps ? 8 : 1;
    for (int32_t y = top; y < 240 * scale; ++y) {
        const uint8_t* const row = workPageRow(y);
        const int32_t* const source = FrameBuffer[sourceOf(y, 240)];
        for (int32_t x = 1; x < 256 * scale; ++x) differences += row[x] != (source[sourceOf(x, 255)] & 0xFF) ? 1 : 0;
    }
    ++checked;
    showFps = frameCount >= 100 && frameCount < 120;
    // Sprites alone for a while: only the sprite passes write the lines.
    if (frameCount >= 320 && frameCount < 360) ppuRegisters.backgroundShown = 0;
    if (frameCount == 200) {
        for (int32_t y = 0; y < 240; ++y)
            for (int32_t x = 0; x < 256; ++x) FrameBuffer[y][x] = (x + y) & 0x3F;
        invalidateRenderCaches();
    }
}

// After the frame's own page, one more drawn by presentFrame (as a loaded
// state shows its picture at once).
void presentOnceMore() {
    if (frameCount == 250 || frameCount == 251) presentFrame(frameCount, startTime);
}
}  // namespace loopPages

TEST(VideoOutput, FrameLoopPagesHoldTheWholePicture) {
    if (!std::filesystem::exists(OMBRIX_DEMO_ROM)) GTEST_SKIP() << "demo image not built";
    for (const int32_t scale : {1, 2}) {
        SCOPED_TRACE(scale);
        onEveryCopyPath([scale] {
            clearMachineState();
            headlessReset();
            requestedWidth = 256.0f * scale;
            requestedHeight = 240.0f * scale;
            loopPages::scale = scale;
            loadRomImage(OMBRIX_DEMO_ROM);
            loopPages::differences = 0;
            loopPages::checked = 0;
            headlessKeyScript = loopPages::keys;
            headlessRetraceHook = loopPages::checkPage;
            frameHooks.beforeKeySampling = loopPages::presentOnceMore;
            runEmulation();
            frameHooks.beforeKeySampling = nullptr;
            headlessReset();
            showFps = false;
            EXPECT_EQ(loopPages::differences, 0);
            EXPECT_GT(loopPages::checked, 190);
        });
    }
}

// The counter is frames / (now - start time), truncated toward zero: 999.99
// frames per second show as 999, not 1000. The start time lies that far in
// the past that the microseconds of the call itself change nothing.
TEST(VideoOutput, FpsTextTruncatesAtTopLeftInDefaultColours) {
    struct Case {
        int32_t frames;
        double secondsAgo;  // the start time, before now; negative: after
        std::string text;
    };
    const Case cases[] = {
        {999990, 1000, "FPS: 999"},
        {59999, 1000, "FPS: 59"},
        {2410, 20, "FPS: 120"},
        {2, -1e12, "FPS: 0"},  // a start time in the future
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clearMachineState();
        hostResetDisplay();
        for (auto& row : FrameBuffer)
            for (int32_t& element : row) element = 0x21;
        showFps = true;
        openVideo();
        startPaging();
        presentFrame(c.frames, static_cast<float>(secondsTimer() - c.secondsAgo));
        for (size_t cell = 0; cell < c.text.size(); ++cell) {
            const uint8_t* glyph = fontGlyph(static_cast<uint8_t>(c.text[cell]));
            for (int32_t row = 0; row < 8; ++row)
                for (int32_t bit = 0; bit < 8; ++bit)
                    ASSERT_EQ(shown(static_cast<int32_t>(cell) * 8 + bit, row), (glyph[row] & (0x80 >> bit)) ? 15 : 0)
                        << "cell " << cell;
        }
        // Past the text: row 0 unplotted, the picture below it.
        const int32_t after = static_cast<int32_t>(c.text.size()) * 8;
        for (int32_t x = after; x < after + 8; ++x) {
            EXPECT_EQ(shown(x, 0), 0) << "x " << x;
            for (int32_t y = 1; y < 8; ++y) ASSERT_EQ(shown(x, y), 0x21) << "x " << x << " y " << y;
        }
    }
}

}  // namespace
