// Video output: opens the window at the requested size, loads the palette
// and point-samples the FrameBuffer into the work page of each rendered
// frame, with the optional frames-per-second text, then flips the pages.
#include "frontend/video_output.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "frontend/video_output_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OMBRIX_AVX2_COPY 1
#endif

#include "frontend/program_entry.h"
#include "host/host.h"
#include "ppu/ppu.h"

// clang-format off
const int32_t PaletteTable[64][3] = {
    {128, 128, 128}, {0, 0, 187},     {55, 0, 191},    {132, 0, 166},
    {187, 0, 106},   {183, 0, 30},    {179, 0, 0},     {145, 38, 0},
    {123, 43, 0},    {0, 62, 0},      {0, 72, 13},     {0, 60, 34},
    {0, 47, 102},    {0, 0, 0},       {5, 5, 5},       {5, 5, 5},
    {200, 200, 200}, {0, 89, 255},    {68, 60, 255},   {183, 51, 204},
    {255, 51, 170},  {255, 55, 94},   {255, 55, 26},   {213, 75, 0},
    {196, 98, 0},    {60, 123, 0},    {30, 132, 21},   {0, 149, 102},
    {0, 132, 196},   {17, 17, 17},    {9, 9, 9},       {9, 9, 9},
    {255, 255, 255}, {0, 149, 255},   {111, 132, 255}, {213, 111, 255},
    {255, 119, 204}, {255, 111, 153}, {255, 123, 89},  {255, 145, 95},
    {255, 162, 51},  {166, 191, 0},   {81, 217, 106},  {77, 213, 174},
    {0, 217, 255},   {102, 102, 102}, {13, 13, 13},    {13, 13, 13},
    {255, 255, 255}, {132, 191, 255}, {187, 187, 255}, {208, 187, 255},
    {255, 191, 234}, {255, 191, 204}, {255, 196, 183}, {255, 204, 174},
    {255, 217, 162}, {204, 225, 153}, {174, 238, 183}, {170, 247, 238},
    {179, 238, 255}, {221, 221, 221}, {17, 17, 17},    {17, 17, 17},
};
// clang-format on

int32_t windowWidth;
int32_t windowHeight;
float scaleX;
float scaleY;
int32_t workPage;

namespace {

// FrameBuffer column and row for each window column and row, computed once.
std::vector<int32_t> columnOfX;
std::vector<int32_t> rowOfY;
// Window column x shows FrameBuffer column x and row y row y (the default
// size): the rows go straight into the page. Otherwise the page is drawn
// as a sampled picture, of the FrameBuffer rows some window row shows.
bool unscaled = false;
std::vector<int32_t> rowsShown;

// Nearest integer, ties to even; sizes outside the 32-bit range saturate
// (such a window cannot be opened anyway).
int32_t roundSize(float size) {
    const double rounded = std::nearbyint(static_cast<double>(size));
    if (std::isnan(rounded)) return std::numeric_limits<int32_t>::min();
    if (rounded >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (rounded <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

// Window coordinate / scale, ties to even, kept inside the FrameBuffer.
// A computed column of 256 shows column 255.
int32_t sourceIndex(int32_t windowCoordinate, float scale, int32_t last) {
    const double value = std::nearbyint(windowCoordinate / static_cast<double>(scale));
    if (!(value >= 0)) return 0;
    if (value > last) return last;
    return static_cast<int32_t>(value);
}

constexpr int32_t rowLength = 256;  // FrameBuffer elements in a row

// The low bytes of a FrameBuffer row, sixteen at a time where SSE2 is there
// (on every x86-64): masked to bytes, packed twice.
void copyRowUnscaled(uint8_t* target, const int32_t* source) {
#if defined(__SSE2__)
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    auto bytesOf = [&](int32_t at) {
        return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + at)), lowByte);
    };
    for (int32_t at = 0; at < rowLength; at += 16) {
        // Values 0-255 pass both saturating packs unchanged.
        const __m128i low = _mm_packs_epi32(bytesOf(at), bytesOf(at + 4));
        const __m128i high = _mm_packs_epi32(bytesOf(at + 8), bytesOf(at + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + at), _mm_packus_epi16(low, high));
    }
#else
    for (int32_t x = 0; x < rowLength; ++x) target[x] = static_cast<uint8_t>(source[x] & 0xFF);
#endif
}

#if defined(OMBRIX_AVX2_COPY)
// The same with AVX2, thirty-two elements a step, on processors that have
// it. The packs work within each 128-bit half, so the eight groups of four
// bytes come out as a0 b0 c0 d0 a1 b1 c1 d1 (x0: the first four of load x,
// x1: the next four) and are put in order by one permute.
[[gnu::target("avx2")]] inline void copyThirtyTwo(uint8_t* target, const int32_t* source) {
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source)), lowByte);
    const __m256i b = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 8)), lowByte);
    const __m256i c = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 16)), lowByte);
    const __m256i d = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 24)), lowByte);
    // Values 0-255 pass both saturating packs unchanged.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), _mm256_permutevar8x32_epi32(packed, order));
}

[[gnu::target("avx2")]] void copyRowUnscaledAvx2(uint8_t* target, const int32_t* source) {
    for (int32_t x = 0; x < rowLength; x += 32) copyThirtyTwo(target + x, source + x);
}
#endif

bool processorHasAvx2() {
#if defined(OMBRIX_AVX2_COPY)
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

PageCopyPath chosenCopyPath = PageCopyPath::widest;  // what choosePageCopyPath asked for
PageCopyPath copyPath = PageCopyPath::sse2;          // the one in use, set by openVideo

// One row of 256 elements through the copy in use.
void copyRow(uint8_t* target, const int32_t* source) {
#if defined(OMBRIX_AVX2_COPY)
    if (copyPath == PageCopyPath::avx2) {
        copyRowUnscaledAvx2(target, source);
        return;
    }
#endif
    copyRowUnscaled(target, source);
}

// A FrameBuffer row into an unscaled page row: the whole row, and column
// 0, never plotted, put back.
void copyPageRow(uint8_t* target, const int32_t* source) {
    const uint8_t columnZero = target[0];
    copyRow(target, source);
    target[0] = columnZero;
}

// What the rows of each page were copied from by presentDrawnFrame: the
// FrameBuffer line's write count then (frameBufferLineWrites). A page is
// known while it holds only those copies: until openVideo or startPaging,
// a presentFrame into it, or the text drawn on it.
struct PageRows {
    bool known = false;
    // Its first row copied to (workPageRow(1), or the sampled picture's
    // row 0): a page or picture made anew is not known.
    const uint8_t* first = nullptr;
    uint64_t writes[241] = {};
};
PageRows pageRows[2];

void forgetPageRows() {
    pageRows[0].known = false;
    pageRows[1].known = false;
}

}  // namespace

void openVideo() {
    if (requestedWidth == 0 || requestedHeight == 0) {
        requestedWidth = 256;
        requestedHeight = 240;
    }
    windowWidth = roundSize(requestedWidth);
    windowHeight = roundSize(requestedHeight);
    openWindow(windowWidth, windowHeight, 8, 2);
    scaleX = static_cast<float>(static_cast<double>(requestedWidth) / 256.0);
    scaleY = static_cast<float>(static_cast<double>(requestedHeight) / 240.0);

    for (int32_t i = 0; i < 64; ++i) {
        setPaletteEntry(i, PaletteTable[i][0], PaletteTable[i][1], PaletteTable[i][2]);
    }
    setPaletteEntry(64, 0, 0, 0);

    // Window column x = windowWidth and row y = windowHeight lie outside the
    // window, so only 1 .. size - 1 are ever plotted.
    columnOfX.assign(windowWidth > 0 ? windowWidth : 0, 0);
    rowOfY.assign(windowHeight > 0 ? windowHeight : 0, 0);
    for (int32_t x = 1; x < windowWidth; ++x) columnOfX[x] = sourceIndex(x, scaleX, 255);
    for (int32_t y = 1; y < windowHeight; ++y) rowOfY[y] = sourceIndex(y, scaleY, 240);
    if (chosenCopyPath == PageCopyPath::widest) {
        copyPath = processorHasAvx2() ? PageCopyPath::avx2 : PageCopyPath::sse2;
    } else {
        copyPath = chosenCopyPath;
    }
    unscaled = windowWidth == rowLength && pageWidth() == rowLength && windowHeight <= 241;
    for (int32_t x = 1; unscaled && x < windowWidth; ++x) unscaled = columnOfX[x] == x;
    for (int32_t y = 1; unscaled && y < windowHeight; ++y) unscaled = rowOfY[y] == y;
    rowsShown.clear();
    if (!unscaled && windowWidth == pageWidth() && windowHeight == pageHeight()) {
        setPageSampling(columnOfX.data(), rowOfY.data());
        bool shown[241] = {};
        for (int32_t y = 1; y < windowHeight; ++y) shown[rowOfY[y]] = true;
        for (int32_t row = 0; row < 241; ++row)
            if (shown[row]) rowsShown.push_back(row);
    }
    forgetPageRows();
}

bool choosePageCopyPath(PageCopyPath path) {
    if (path == PageCopyPath::avx2 && !processorHasAvx2()) return false;
    chosenCopyPath = path;
    return true;
}

PageCopyPath pageCopyPath() {
    return copyPath;
}

void startPaging() {
    workPage = 1;
    setPages(1, 0);
    forgetPageRows();
}

namespace {

// The text and the page flip after a frame's picture.
void finishPresent(int32_t frameCount, float startTime) {
    if (showFps) {
        // The text covers rows the copies do not know of.
        pageRows[workPage & 1].known = false;
        locateText(1, 1);
        const double elapsed = secondsTimer() - static_cast<double>(startTime);
        long long fps = 0;
        if (elapsed > 0) {
            const double value = std::trunc(frameCount / elapsed);
            fps = value < 9.2e18 ? static_cast<long long>(value) : 9200000000000000000LL;
        }
        printText("FPS: " + std::to_string(fps), true);
    }

    waitVerticalRetrace();
    if (workPage == 1) {
        setPages(0, 1);
        workPage = 0;
    } else {
        setPages(1, 0);
        workPage = 1;
    }
}

// Whether the rows copied into a page (its first row at `first` now) are
// known to be there still; the copies start from here.
bool startCopies(PageRows& rows, const uint8_t* first) {
    if (rows.first != first) rows.known = false;
    rows.first = first;
    return rows.known;
}

// Whether FrameBuffer row `row` went into the page already, with `keep`;
// otherwise it is noted as copied now.
inline bool keptRow(PageRows& rows, int32_t row, bool keep) {
    const uint64_t writes = frameBufferLineWrites[row];
    if (keep && rows.writes[row] == writes) return true;
    rows.writes[row] = writes;
    return false;
}

// The frame into the work page, with the text, and the pages flipped. With
// keepRows, a row of an unscaled page, or of a sampled page's picture,
// whose FrameBuffer line was not written since it was copied there is left
// as it is.
void present(int32_t frameCount, float startTime, bool keepRows) {
    // The picture goes into the work page a row at a time: the bytes that
    // plotPixel would store, for the positions it would not drop. Column 0
    // and row 0 of the window are never plotted.
    PageRows& rows = pageRows[workPage & 1];
    if (!rowsShown.empty() && sampledPictureRow(0) != nullptr) {
        const bool keep = keepRows && startCopies(rows, sampledPictureRow(0));
        for (const int32_t row : rowsShown) {
            if (keptRow(rows, row, keep)) continue;
            copyRow(sampledPictureRow(row), FrameBuffer[row]);
        }
        rows.known = keepRows;
        drawSampledPicture();
    } else {
        const int32_t width = windowWidth < pageWidth() ? windowWidth : pageWidth();
        const int32_t height = windowHeight < pageHeight() ? windowHeight : pageHeight();
        if (unscaled) {
            // The test of keep taken out of the loop: once for each row.
            const auto copyRows = [&](auto keep) {
                for (int32_t y = 1; y < height; ++y) {
                    if (!keptRow(rows, y, keep)) copyPageRow(workPageRow(y), FrameBuffer[y]);
                }
            };
            if (keepRows && startCopies(rows, workPageRow(1))) {
                copyRows(std::true_type{});
            } else {
                copyRows(std::false_type{});
            }
            rows.known = keepRows;
            finishPresent(frameCount, startTime);
            return;
        }
        for (int32_t y = 1; y < height; ++y) {
            uint8_t* const target = workPageRow(y);
            const int32_t* const source = FrameBuffer[rowOfY[y]];
            for (int32_t x = 1; x < width; ++x) target[x] = static_cast<uint8_t>(source[columnOfX[x]] & 0xFF);
        }
    }

    finishPresent(frameCount, startTime);
}

}  // namespace

void presentFrame(int32_t frameCount, float startTime) {
    present(frameCount, startTime, false);
}

void presentDrawnFrame(int32_t frameCount, float startTime) {
    present(frameCount, startTime, true);
}

void clearVideoState() {
    windowWidth = 0;
    windowHeight = 0;
    scaleX = 0;
    scaleY = 0;
    workPage = 0;
    unscaled = false;
    rowsShown.clear();
    forgetPageRows();
}
