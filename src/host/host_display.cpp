// Host services that do not depend on the backend: the command line, the
// pages and palette, pixel plotting, text drawing, the timer, the picture of
// the visible page and the diagnostics.
#include "host/host_display.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSSE3__)
#include <tmmintrin.h>
// SSSE3 is part of the whole build here, so the shuffle needs neither a target attribute nor a
// check of the processor at run time.
#define OMBRIX_SHUFFLE_ALWAYS 1
#elif defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The build may run on an x86-64 processor without SSSE3, so only the shuffle function is compiled
// for it and shuffleAvailable asks the processor before it is used.
#define OMBRIX_SHUFFLE_TARGET 1
#endif

#include "host/host.h"
#include "host/host_tools.h"

HostDisplay hostDisplay;

namespace {

// The program name is not among these: commandArgument(1) is element 0.
std::vector<std::string> programArguments;

// The timer counts from process start, so its values stay small enough for
// the single-precision start time that the frame loop keeps.
const std::chrono::steady_clock::time_point timerOrigin = std::chrono::steady_clock::now();

// Keeps the size arithmetic small: two pages of 16384 x 16384 take 536,870,912 bytes.
constexpr int32_t largestSide = 16384;
constexpr uint8_t textForeground = 15;
constexpr uint8_t textBackground = 0;

// --- Sampled pictures ---------------------------------------------------

constexpr int32_t pictureWidth = 256;
constexpr int32_t pictureHeight = 241;
// Each row has room past its end for a 16-byte load from any column.
constexpr int32_t picturePitch = pictureWidth + 16;

// Sixteen page columns from x on, made by one byte shuffle of the sixteen
// picture columns from `first` on; first < 0: they lie further apart (a
// page narrower than the picture) and are taken one by one.
struct SampleStep {
    int32_t x = 0;
    // The smallest picture column of the sixteen, so that every lane counts up from it.
    int32_t first = -1;
    // Offsets from `first`, each 0 to 15. The byte shuffle can pick only from the sixteen bytes
    // loaded, which is why a wider spread cannot use it.
    uint8_t lanes[16] = {};
};

std::vector<int32_t> sampleColumns;  // picture column of each page column
std::vector<int32_t> sampleRows;     // picture row of each page row
std::vector<SampleStep> sampleSteps;
std::vector<uint8_t> sampledPictures;  // the two pages' pictures, pictureHeight rows each

// The waiting flags must go together with the tables: a flag left set would send workPageRow into
// hostMakeSampledPage with empty vectors to index.
void clearSampling() {
    sampleColumns.clear();
    sampleRows.clear();
    sampleSteps.clear();
    sampledPictures.clear();
    hostDisplay.pictureWaiting[0] = false;
    hostDisplay.pictureWaiting[1] = false;
}

// Rows are picturePitch apart and page 1 follows the 241 rows of page 0, so page 1, row 2 starts
// at (241 + 2) * 272 = 66096.
uint8_t* sampledPictureOf(int32_t page, int32_t row) {
    return sampledPictures.data() + (static_cast<size_t>(page & 1) * pictureHeight + static_cast<size_t>(row)) *
                                        static_cast<size_t>(picturePitch);
}

void sampleColumnsOneByOne(uint8_t* target, const uint8_t* source, int32_t from, int32_t to) {
    for (int32_t x = from; x < to; ++x) target[x] = source[sampleColumns[x]];
}

// Page columns 1 .. width - 1 of one row from a picture row.
void sampleRowPlain(uint8_t* target, const uint8_t* source) {
    // No steps exist when fewer than sixteen columns follow column 0, that is for pages up to 16
    // wide.
    if (sampleSteps.empty()) {
        sampleColumnsOneByOne(target, source, 1, hostDisplay.width);
        return;
    }
    // Walks the same steps as the shuffled version but ignores `first` and `lanes`, so both store
    // the same pixels.
    for (const SampleStep& step : sampleSteps) sampleColumnsOneByOne(target, source, step.x, step.x + 16);
}

#if defined(OMBRIX_SHUFFLE_ALWAYS) || defined(OMBRIX_SHUFFLE_TARGET)
#if defined(OMBRIX_SHUFFLE_TARGET)
[[gnu::target("ssse3")]]
#endif
void sampleRowShuffled(uint8_t* target, const uint8_t* source) {
    if (sampleSteps.empty()) {
        sampleColumnsOneByOne(target, source, 1, hostDisplay.width);
        return;
    }
    for (const SampleStep& step : sampleSteps) {
        if (step.first < 0) {
            sampleColumnsOneByOne(target, source, step.x, step.x + 16);
            continue;
        }
        // `first` is at most 255, so the load ends at byte 270 at the latest, inside the 272 bytes
        // of the row.
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + step.first));
        const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(step.lanes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + step.x), _mm_shuffle_epi8(bytes, lanes));
    }
}
#endif

bool shuffleAvailable() {
#if defined(OMBRIX_SHUFFLE_ALWAYS)
    return true;
#elif defined(OMBRIX_SHUFFLE_TARGET)
    return __builtin_cpu_supports("ssse3") != 0;
#else
    return false;
#endif
}

// Starts as whatever the processor supports. It must not become true without shuffleAvailable,
// because sampleRow calls the SSSE3 code on the strength of this flag alone.
bool shuffledSampling = shuffleAvailable();  // hostChooseShuffledSampling

void sampleRow(uint8_t* target, const uint8_t* source) {
#if defined(OMBRIX_SHUFFLE_ALWAYS) || defined(OMBRIX_SHUFFLE_TARGET)
    if (shuffledSampling) {
        sampleRowShuffled(target, source);
        return;
    }
#endif
    sampleRowPlain(target, source);
}

// Both pages are one allocation and pages[1] points into its middle, so only pages[0] is freed.
// The sampling tables go too, since they are sized for the old page.
void freePages() {
    std::free(hostDisplay.pages[0]);
    hostDisplay.pages[0] = nullptr;
    hostDisplay.pages[1] = nullptr;
    clearSampling();
}

// Text cells per row; a row of text wraps after the last whole cell.
int64_t textColumns() {
    int64_t columns = hostDisplay.width / 8;
    return columns < 1 ? 1 : columns;
}

// The wrap is done before a character is drawn, not after the last one of a row. On a page 320
// wide, 40 characters leave the cursor at column 41, and an end of line then moves down one row,
// not two.
void drawCharacter(uint8_t character) {
    if (hostDisplay.textColumn > textColumns()) {
        hostDisplay.textColumn = 1;
        hostDisplay.textRow += 1;
    }
    const int64_t left = (hostDisplay.textColumn - 1) * 8;
    const int64_t top = (hostDisplay.textRow - 1) * 8;
    // Advanced before the visibility test, so a character outside the page still takes up its
    // cell. Text below the last row is dropped; nothing scrolls.
    hostDisplay.textColumn += 1;
    if (left >= hostDisplay.width || top >= hostDisplay.height || left + 8 <= 0 || top + 8 <= 0) {
        return;
    }
    const uint8_t* glyph = fontGlyph(character);
    for (int64_t row = 0; row < 8; ++row) {
        const int64_t y = top + row;
        if (y < 0 || y >= hostDisplay.height) {
            continue;
        }
        // Fetching the row through workPageRow first makes any waiting picture, so the text lands
        // on top of it.
        uint8_t* line = workPageRow(static_cast<int32_t>(y));
        for (int64_t column = 0; column < 8; ++column) {
            const int64_t x = left + column;
            if (x < 0 || x >= hostDisplay.width) {
                continue;
            }
            // Bit 7 is the leftmost pixel: a glyph row of 0x80 sets column 0 only.
            const bool set = (glyph[row] >> (7 - column)) & 1;
            line[x] = set ? textForeground : textBackground;
        }
    }
}

}  // namespace

void hostSetArguments(std::vector<std::string> arguments) {
    programArguments = std::move(arguments);
}

std::string commandArgument(int32_t index) {
    if (index == -1) {
        std::string joined;
        for (size_t i = 0; i < programArguments.size(); ++i) {
            if (i > 0) {
                joined += ' ';
            }
            joined += programArguments[i];
        }
        return joined;
    }
    // Index 0 and anything below -1 fall through to the empty string, as does an index past the
    // end.
    if (index >= 1 && static_cast<size_t>(index) <= programArguments.size()) {
        return programArguments[static_cast<size_t>(index) - 1];
    }
    return "";
}

std::string* hostConsoleCapture = nullptr;

namespace {
int consoleError = 0;  // errno of the first console write that failed
}  // namespace

int consoleWriteError() {
    return consoleError;
}

void hostConsoleWrite(const std::string& text) {
    if (hostConsoleCapture != nullptr) {
        *hostConsoleCapture += text;
        return;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    // The flush is the first operand, so it runs even after a short write. Flushing on each call
    // makes a failure show here, and only the first one is kept.
    if ((std::fflush(stdout) != 0 || !written) && consoleError == 0) consoleError = errno;
}

std::string* hostDiagnosticCapture = nullptr;

void printDiagnostic(const std::string& line) {
    if (hostDiagnosticCapture != nullptr) {
        *hostDiagnosticCapture += line + "\n";
        return;
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

void showMessage(const std::string& text) {
    hostDisplay.message = text;
    hostDisplay.messageTime = secondsTimer();
}

int32_t rewindFrames() {
    return hostDisplay.rewindFrames;
}

std::string takeImageToOpen() {
    std::string path = std::move(hostDisplay.imageToOpen);
    // A moved-from string has no guaranteed contents; clearing it makes the next call return ""
    // until another path is set.
    hostDisplay.imageToOpen.clear();
    return path;
}

void hostWindowFailure(const std::string& reason) {
    hostConsoleWrite("Could not open the window: " + reason + "\n");
    // Does not return, so callers need no way out of their own after reporting a failure.
    endProgram(0);
}

// Also serves to reopen at another size. The old pages and their sampling are dropped, so
// setPageSampling has to be called again afterwards; the palette and the text cursor stay as they
// were.
void hostOpenPages(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > largestSide || height > largestSide) {
        hostWindowFailure("the size " + std::to_string(width) + " x " + std::to_string(height) + " is outside 1 to " +
                          std::to_string(largestSide) + " pixels a side");
    }
    freePages();
    const size_t pageSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    // calloc: both pages start as entry 0, and large pages are not touched
    // until they are drawn.
    auto* memory = static_cast<uint8_t*>(std::calloc(2, pageSize));
    if (memory == nullptr) {
        hostWindowFailure("not enough memory for two pages of " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels");
    }
    hostDisplay.pages[0] = memory;
    hostDisplay.pages[1] = memory + pageSize;
    hostDisplay.width = width;
    hostDisplay.height = height;
    hostDisplay.workPage = 0;
    hostDisplay.visiblePage = 0;
    hostDisplay.windowOpen = true;
}

// The two numbers are judged separately, and one other than 0 or 1 leaves its page as it was: (-1,
// 1) changes only the visible page.
void hostSelectPages(int32_t workPage, int32_t visiblePage) {
    if (workPage == 0 || workPage == 1) {
        hostDisplay.workPage = workPage;
    }
    if (visiblePage == 0 || visiblePage == 1) {
        hostDisplay.visiblePage = visiblePage;
    }
}

void hostResetDisplay() {
    // Must come before the assignment, which would otherwise overwrite the only pointer to the
    // page memory.
    freePages();
    hostDisplay = HostDisplay{};
}

// Asking for the shuffle where it is unavailable returns false and keeps the current choice; the
// plain way is always accepted.
bool hostChooseShuffledSampling(bool shuffled) {
    if (shuffled && !shuffleAvailable()) return false;
    shuffledSampling = shuffled;
    return true;
}

// Needs an open window, whose size fixes the length of both tables; without one, sampling stays
// off. A picture still waiting under the old tables is dropped, and its page keeps the pixels it
// had.
void setPageSampling(const int32_t* columns, const int32_t* rows) {
    clearSampling();
    const int32_t width = hostDisplay.width;
    const int32_t height = hostDisplay.height;
    if (!hostDisplay.windowOpen || width < 1 || height < 1) return;
    // Clamps to the picture, so later lookups need no checks: column 300 becomes 255 and -5
    // becomes 0.
    auto inside = [](int32_t value, int32_t count) { return value < 0 ? 0 : value >= count ? count - 1 : value; };
    sampleColumns.assign(static_cast<size_t>(width), 0);
    sampleRows.assign(static_cast<size_t>(height), 0);
    for (int32_t x = 1; x < width; ++x) sampleColumns[x] = inside(columns[x], pictureWidth);
    for (int32_t y = 1; y < height; ++y) sampleRows[y] = inside(rows[y], pictureHeight);
    // Steps of sixteen columns from column 1; the last one ends at the
    // page's edge, over columns an earlier step made (with the same bytes).
    if (width - 1 >= 16) {
        for (int32_t x = 1;; x += 16) {
            // Moves the last step back to end at the edge. For a width of 320 the steps start at
            // 1, 17, ... 289; the next would be 305 and run one column over, so it starts at 304.
            if (x + 16 > width) x = width - 16;
            SampleStep step;
            step.x = x;
            int32_t low = sampleColumns[x];
            int32_t high = low;
            for (int32_t i = 1; i < 16; ++i) {
                low = std::min(low, sampleColumns[x + i]);
                high = std::max(high, sampleColumns[x + i]);
            }
            // Columns 40, 41, 41, 42 ... give first = 40 and lanes 0, 1, 1, 2 .... On a page half
            // the picture's width, with columns two apart, sixteen of them span 30, so `first`
            // stays -1.
            if (high - low < 16) {
                step.first = low;
                for (int32_t i = 0; i < 16; ++i) step.lanes[i] = static_cast<uint8_t>(sampleColumns[x + i] - low);
            }
            sampleSteps.push_back(step);
            if (x + 16 >= width) break;
        }
    }
    // Allocated last; a non-empty buffer is what the other functions take as the sign that
    // sampling is set up.
    sampledPictures.assign(2 * static_cast<size_t>(pictureHeight) * picturePitch, 0);
}

uint8_t* sampledPictureRow(int32_t row) {
    if (sampledPictures.empty() || row < 0 || row >= pictureHeight) return nullptr;
    // Each page has its own picture, so filling the work page's rows leaves a picture waiting on
    // the other page intact. The pointer lasts until the sampling is cleared.
    return sampledPictureOf(hostDisplay.workPage, row);
}

void drawSampledPicture() {
    if (sampledPictures.empty()) return;
    // Only marks the picture. If another is drawn before the page is read, the earlier one is
    // never expanded.
    hostDisplay.pictureWaiting[hostDisplay.workPage & 1] = true;
}

// Lends out the small picture and its tables without making the page, and leaves the flag set, so
// the full-size pixels are still made if someone asks for them later.
bool waitingSampledPicture(int32_t page, SampledPicture& picture) {
    if (!hostDisplay.pictureWaiting[page & 1]) return false;
    picture = {sampledPictureOf(page, 0), picturePitch, sampleColumns.data(), sampleRows.data()};
    return true;
}

void hostMakeSampledPage(int32_t page) {
    page &= 1;
    if (!hostDisplay.pictureWaiting[page]) return;
    hostDisplay.pictureWaiting[page] = false;
    const size_t width = static_cast<size_t>(hostDisplay.width);
    // Addressed directly, not through workPageRow, because the page asked for need not be the work
    // page.
    uint8_t* const pixels = hostDisplay.pages[page];
    for (int32_t y = 1; y < hostDisplay.height; ++y) {
        uint8_t* const target = pixels + static_cast<size_t>(y) * width;
        // Row 1 is always sampled: row 0 is not made from the picture, so it must not be copied
        // even if the table entries agree.
        if (y > 1 && sampleRows[y] == sampleRows[y - 1]) {
            // A picture row shown on several page rows.
            std::memcpy(target + 1, target - width + 1, width - 1);
        } else {
            sampleRow(target, sampledPictureOf(page, sampleRows[y]));
        }
    }
}

void printText(const std::string& text, bool endOfLine) {
    if (!hostDisplay.windowOpen) {
        hostConsoleWrite(endOfLine ? text + "\n" : text);
        return;
    }
    for (char character : text) {
        // The cast keeps character codes above 127 from turning negative where char is signed.
        drawCharacter(static_cast<uint8_t>(character));
    }
    if (endOfLine) {
        hostDisplay.textRow += 1;
        hostDisplay.textColumn = 1;
    }
}

void setPaletteEntry(int32_t index, int32_t red, int32_t green, int32_t blue) {
    if (index < 0 || index > 255) {
        return;
    }
    auto clamp = [](int32_t value) -> uint8_t {
        return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    };
    uint8_t* entry = hostDisplay.paletteRgb[index];
    entry[0] = clamp(red);
    entry[1] = clamp(green);
    entry[2] = clamp(blue);
    // The same colour packed as opaque ARGB, from the clamped values so that both tables agree:
    // red 300, green 16, blue -1 gives 0xFFFF1000.
    hostDisplay.paletteArgb[index] =
        0xFF000000u | (uint32_t{entry[0]} << 16) | (uint32_t{entry[1]} << 8) | uint32_t{entry[2]};
}

void plotPixel(int32_t x, int32_t y, int32_t paletteIndex) {
    if (x < 0 || y < 0 || x >= hostDisplay.width || y >= hostDisplay.height || !hostDisplay.windowOpen) {
        return;
    }
    // Only the low eight bits are kept: 256 is stored as 0 and -1 as 255.
    workPageRow(y)[x] = static_cast<uint8_t>(paletteIndex & 0xFF);
}

uint8_t* workPageRow(int32_t y) {
    if (!hostDisplay.windowOpen || y < 0 || y >= hostDisplay.height) return nullptr;
    const int32_t page = hostDisplay.workPage & 1;
    // A waiting picture is made before the pointer is handed out; otherwise it would later
    // overwrite what the caller draws. A pointer kept across drawSampledPicture shows the old
    // pixels until a row is asked for again.
    if (hostDisplay.pictureWaiting[page]) hostMakeSampledPage(page);
    return hostDisplay.pages[page] + static_cast<size_t>(y) * static_cast<size_t>(hostDisplay.width);
}

int32_t pageWidth() {
    return hostDisplay.width;
}

int32_t pageHeight() {
    return hostDisplay.height;
}

// Taken unchecked; drawCharacter wraps a column too far right and clips cells outside the page.
void locateText(int32_t row, int32_t column) {
    hostDisplay.textRow = row;
    hostDisplay.textColumn = column;
}

bool visiblePagePicture(Picture& picture) {
    if (!hostDisplay.windowOpen) return false;
    // The width is given twice because page rows follow each other without padding. It is the
    // visible page, which may differ from the one being drawn on.
    picture = {pageRow(hostDisplay.visiblePage, 0), hostDisplay.width, hostDisplay.height, hostDisplay.width,
               hostDisplay.paletteRgb};
    return true;
}

double secondsTimer() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - timerOrigin).count();
}
