// The program's own console texts, byte for byte, from the real binaries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ines_image.h"
#include "support/non_regular_files.h"
#include "support/run_process.h"

using fixtures::runProcess;

namespace {

// Each whole-output comparison below begins with this text, so a new version string in the program
// has to be entered here too. The last newline gives the blank line before whatever follows.
const std::string banner =
    "Ombrix v0.9.23.10-dev\n"
    "[A Nintendo Entertainment System emulator]\n"
    "\n";
const std::string usage =
    "Syntax:\n"
    "  ombrix.exe romfile.nes [options]\n"
    "\n";
// Compared byte for byte, so the padding, the line breaks and the missing blank line at the end
// all count.
const std::string optionList =
    "Options:\n"
    "  -cycle          Run CPU cycles during scanline rendering. Should be\n"
    "                  far more accurate, but it's currently very buggy.\n"
    "\n"
    "  -res            Use a custom video resolution, follow this command\n"
    "                  with the values. i.e. -res 1024x768\n"
    "\n"
    "  -save           Saves game state upon exiting Brunnel. Follow with a\n"
    "                  filename you wish to save to. (not working)\n"
    "\n"
    "  -load           Loads a previously saved game state. Follow with a\n"
    "                  filename. (not working)\n"
    "\n"
    "  -fps            Displays a frames per second counter on the screen.\n";
// One message stands for several causes: an empty or short file, a wrong magic, a missing path, a
// directory and anything else that is not a regular file.
const std::string invalidImage = "This is not a valid NES ROM file.\n";
const std::string badMapper = "Sorry, only mappers 0, 1 and 2 are currently supported.\n";

// The headless binary is in every build's list; the SDL one joins only when the build defines its
// path, so the shared cases still run without it.
std::vector<std::string> programs() {
    std::vector<std::string> list = {OMBRIX_HEADLESS_BIN};
#ifdef OMBRIX_SDL_BIN
    list.push_back(OMBRIX_SDL_BIN);
#endif
    return list;
}

// ombrix-headless takes the program's arguments after a lone "--".
std::vector<std::string> argumentsFor(const std::string& program, std::vector<std::string> arguments) {
    // The list is a copy, so the caller's stays as it was for the next program. An empty list
    // becomes just "--" for the headless binary and stays empty for the other.
    if (program == OMBRIX_HEADLESS_BIN) arguments.insert(arguments.begin(), "--");
    return arguments;
}

// Runs every built program with the same arguments and wants the same whole output from each. Exit
// code 0 is expected for the error texts as well.
void expectOutput(const std::vector<std::string>& arguments, const std::string& expected) {
    for (const std::string& program : programs()) {
        const fixtures::ProcessResult result = runProcess(program, argumentsFor(program, arguments));
        EXPECT_EQ(result.output, expected) << program;
        EXPECT_EQ(result.exitCode, 0) << program;
    }
}

TEST(ConsoleText, NoArgumentsPrintsUsageAndHint) {
    expectOutput({}, banner + usage + "For a list of options, start Ombrix with -?\n");
}

// The option list appears only when -? is the sole argument; with a second argument it is taken as
// a path, as a later case shows.
TEST(ConsoleText, QuestionMarkPrintsOptionList) {
    expectOutput({"-?"}, banner + usage + optionList);
}

TEST(ConsoleText, HeadlessWithoutSeparatorTakesFirstPlainArgument) {
    // Calls runProcess directly because expectOutput would add the separator; here the headless
    // binary gets no arguments at all.
    const fixtures::ProcessResult result = runProcess(OMBRIX_HEADLESS_BIN, {});
    EXPECT_EQ(result.output, banner + usage + "For a list of options, start Ombrix with -?\n");
}

TEST(ConsoleText, ImageErrors) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    fixtures::ImageShape mapper16;
    // The upper half of flags7 is the upper half of the mapper number, so 0x10 adds 16 and takes
    // it past the supported 0, 1 and 2.
    mapper16.flags7 = 0x10;
    fixtures::ImageShape noPrg;
    noPrg.prgBanks = 0;
    fixtures::ImageShape tooManyChr;
    tooManyChr.chrBanks = 33;
    std::vector<uint8_t> tooManyPrg = fixtures::makeImage({});
    // Byte 4 of the header is the PRG-ROM bank count. Changing it in a finished image leaves the
    // file at its old size, so the refusal has to come from the count alone.
    tooManyPrg[4] = 33;
    std::vector<uint8_t> badMagicAndMapper = fixtures::makeImage(mapper16);
    // Byte 3 is the 0x1A that ends the magic. With the mapper bad as well, the message printed
    // tells which check came first.
    badMagicAndMapper[3] = 0;
    // clang-format off
    const Case cases[] = {
        {{}, invalidImage},
        {{'N', 'E', 'S'}, invalidImage},
        {{'n', 'e', 's', 0x1A, 1, 1, 0, 0}, invalidImage},
        {badMagicAndMapper, invalidImage},  // the magic is checked first
        {fixtures::makeImage(mapper16), badMapper},
        {fixtures::makeImage(noPrg), "This ROM has no PRG-ROM banks.\n"},
        {tooManyPrg, "Sorry, ROMs with more than 32 PRG-ROM or 32 CHR-ROM banks are not supported.\n"},
        {fixtures::makeImage(tooManyChr),
         "Sorry, ROMs with more than 32 PRG-ROM or 32 CHR-ROM banks are not supported.\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Declared inside the loop so that the file lasts through the runs of all programs and
        // each case has its own.
        fixtures::TempFile file(c.bytes);
        expectOutput({file.path(), "-fps"}, banner + c.message);
    }
}

TEST(ConsoleText, MissingFileAndDirectoryAreNotImages) {
    expectOutput({"/nonexistent/ombrix/game.nes"}, banner + invalidImage);
    expectOutput({std::filesystem::temp_directory_path().string()}, banner + invalidImage);
    expectOutput({"-?", "game.nes"}, banner + invalidImage);  // -? is the image path here
}

// Neither program waits on an image that is not a regular file: a FIFO
// with no writer, a socket, a device. (Each run is cut off after 20 seconds;
// the timeout's exit code 124 then fails the case.)
TEST(ConsoleText, FilesThatAreNotRegularAreNotImages) {
    const fixtures::NonRegularFile fifo(fixtures::NonRegularFile::Kind::fifo);
    const fixtures::NonRegularFile socket(fixtures::NonRegularFile::Kind::socket);
    // Without this check a failed setup could pass unnoticed, since a path that does not exist
    // gives the same message.
    ASSERT_TRUE(fifo.made() && socket.made());
    for (const std::string& path : {fifo.path(), socket.path(), std::string("/dev/zero")}) {
        for (const std::string& program : programs()) {
            std::vector<std::string> arguments = argumentsFor(program, {path});
            // Goes in front after argumentsFor has run, so the headless command reads: timeout 20
            // program -- path. The separator must stay behind the program's name.
            arguments.insert(arguments.begin(), {"20", program});
            const fixtures::ProcessResult result = runProcess("timeout", arguments);
            EXPECT_EQ(result.output, banner + invalidImage) << program << " " << path;
            EXPECT_EQ(result.exitCode, 0) << program << " " << path;
        }
    }
}

TEST(ConsoleText, GoodImagePrintsSummaryAndPrompt) {
    fixtures::ImageShape shape;
    shape.prgBanks = 2;
    shape.chrBanks = 1;
    shape.flags6 = 0x01;
    // A program that loops forever: JMP 0x8000 at 0x8000, reset vector 0x8000.
    std::vector<uint8_t> bytes = fixtures::makeImage(shape);
    // The PRG-ROM follows the 16-byte header. Two 16 KiB banks fill 0x8000-0xFFFF, so offset
    // 0x7FFC in them is the reset vector at 0xFFFC. Addresses are stored low byte first: 0x00,
    // 0x80 is 0x8000.
    const size_t prg = 16;
    bytes[prg + 0] = 0x4C;
    bytes[prg + 1] = 0x00;
    bytes[prg + 2] = 0x80;
    bytes[prg + 0x7FFC] = 0x00;
    bytes[prg + 0x7FFD] = 0x80;
    fixtures::TempFile file(bytes);
    const fixtures::ProcessResult result = runProcess(OMBRIX_HEADLESS_BIN, {"--", file.path(), "-fps"});
    EXPECT_EQ(result.output, banner +
                                 "The ROM has been loaded into memory.\n"
                                 "PRG-ROM banks: 2\n"
                                 "CHR-ROM banks: 1\n"
                                 "Mirroring: Vertical\n"
                                 "Mapper #0\n"
                                 "\n"
                                 "Press any key to begin emulation...\n");
    // The image never leaves its loop, so a normal exit means the headless program ended the run
    // by itself.
    EXPECT_EQ(result.exitCode, 0);
}

TEST(ConsoleText, SummaryWordsAndMapperNumber) {
    struct Case {
        uint8_t flags6, flags7;
        std::string mirroring;
        int mapper;
    };
    // Bit 3 of flags6 alone already gives "Vertical", the word bit 0 gives in the test above. The
    // mapper number expected is the upper half of flags6: 0x10 gives 1 and 0x20 gives 2, with 0x40
    // in flags7 leaving it at 2.
    const Case cases[] = {{0x00, 0x00, "Horizontal", 0},
                          {0x08, 0x00, "Vertical", 0},
                          {0x10, 0x00, "Horizontal", 1},
                          {0x20, 0x40, "Horizontal", 2}};
    for (const Case& c : cases) {
        fixtures::ImageShape shape;
        shape.flags6 = c.flags6;
        shape.flags7 = c.flags7;
        fixtures::TempFile file(fixtures::makeImage(shape));
        const fixtures::ProcessResult result = runProcess(OMBRIX_HEADLESS_BIN, {"--", file.path()});
        // Searches for the two lines together instead of comparing the whole output, as the bank
        // counts do not matter here. The closing newline keeps "#1" from matching a longer number
        // such as "#16".
        EXPECT_NE(result.output.find("Mirroring: " + c.mirroring + "\nMapper #" + std::to_string(c.mapper) + "\n"),
                  std::string::npos)
            << result.output;
    }
}

}  // namespace
