// The settings file: where it is, what each table sets, and that a broken
// file gives one line per problem (file, line, key) and the defaults for
// what is wrong while the rest is used.
#include "host/sdl/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/scan_code_map.h"

namespace {

// A settings file in a temporary folder of its own, removed afterwards.
class SettingsFile {
  public:
    // The process id keeps test programs running side by side apart, and the static counter does
    // the same for objects within one process, so two SettingsFile objects can be alive at once:
    // the first gets a folder ending in "-0", the next "-1".
    explicit SettingsFile(const std::string& text) {
        static int counter = 0;
        folder_ = std::filesystem::temp_directory_path() /
                  ("ombrix-settings-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "settings.toml").string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file. The text is therefore complete on disk before a test hands path() to
        // readSettings.
        std::ofstream(path_) << text;
    }
    // The object owns its whole folder, so whatever a test puts beside settings.toml (a FIFO, a
    // subfolder) goes too. Keep the object alive as long as its path is in use.
    ~SettingsFile() { std::filesystem::remove_all(folder_); }
    const std::string& path() const { return path_; }

  private:
    std::filesystem::path folder_;
    std::string path_;
};

// Shorthand for the expected bindings below; leaving out the modifiers means the plain key.
KeyBinding key(SDL_Scancode scancode, uint8_t modifiers = 0) {
    return KeyBinding{scancode, modifiers};
}

// Works out the expected keys from scanCodePairs instead of repeating them: for each button it
// gathers the SDL keys whose set1Code is the button's code. Several keys may share one code, which
// is why the result is a list.
TEST(Settings, DefaultsAreTheKeysTheMachineAlwaysRead) {
    const Settings defaults = defaultSettings();
    // Each controller code is held by exactly the keys that produce it.
    for (int32_t button = 0; button < controllerButtonCount; ++button) {
        std::vector<KeyBinding> expected;
        for (int32_t i = 0; i < scanCodePairCount; ++i) {
            if (scanCodePairs[i].set1Code == controllerKeyMap[button]) {
                expected.push_back(key(static_cast<SDL_Scancode>(scanCodePairs[i].sdlScancode)));
            }
        }
        // Vectors compare in order, so the defaults must hold a button's keys in the order of
        // scanCodePairs, not merely the same set.
        EXPECT_EQ(defaults.buttonKeys[button], expected) << controllerButtonNames[button];
    }
    // The loop above would still pass if the table and the defaults changed together, so some
    // bindings are also pinned by name. The index is the button's place in the fixed order: 0 is
    // a, 3 is start, 4 is up.
    EXPECT_EQ(defaults.buttonKeys[0], std::vector<KeyBinding>{key(SDL_SCANCODE_X)});
    EXPECT_EQ(defaults.buttonKeys[3], (std::vector<KeyBinding>{key(SDL_SCANCODE_RETURN), key(SDL_SCANCODE_KP_ENTER)}));
    EXPECT_EQ(defaults.buttonKeys[4], (std::vector<KeyBinding>{key(SDL_SCANCODE_UP), key(SDL_SCANCODE_KP_8)}));
    EXPECT_EQ(defaults.hotkeys[hotkeyPause], (std::vector<KeyBinding>{key(SDL_SCANCODE_P), key(SDL_SCANCODE_PAUSE)}));
    EXPECT_EQ(defaults.hotkeys[hotkeyStep], std::vector<KeyBinding>{key(SDL_SCANCODE_N)});
    EXPECT_EQ(defaults.hotkeys[hotkeyFastForward], std::vector<KeyBinding>{key(SDL_SCANCODE_TAB)});
    // Return without modifiers is already a start key. The two bindings share a scancode and
    // differ in their modifiers alone, so a comparison of bindings has to look at both.
    EXPECT_EQ(defaults.hotkeys[hotkeyFullscreen],
              (std::vector<KeyBinding>{key(SDL_SCANCODE_F11), key(SDL_SCANCODE_RETURN, modifierAlt)}));
    EXPECT_EQ(defaults.hotkeys[hotkeyScreenshot], std::vector<KeyBinding>{key(SDL_SCANCODE_F12)});
    EXPECT_EQ(defaults.hotkeys[hotkeyReset], std::vector<KeyBinding>{key(SDL_SCANCODE_F2)});
    EXPECT_EQ(defaults.hotkeys[hotkeySaveState], std::vector<KeyBinding>{key(SDL_SCANCODE_F5)});
    EXPECT_EQ(defaults.hotkeys[hotkeyLoadState], std::vector<KeyBinding>{key(SDL_SCANCODE_F7)});
    EXPECT_EQ(defaults.hotkeys[hotkeyRecord], std::vector<KeyBinding>{key(SDL_SCANCODE_F9)});
    // Gamepad lists use the same button order as buttonKeys: 2 is select, 7 is right.
    EXPECT_EQ(defaults.padButtons[2], std::vector<int32_t>{SDL_CONTROLLER_BUTTON_BACK});
    EXPECT_EQ(defaults.padButtons[7], std::vector<int32_t>{SDL_CONTROLLER_BUTTON_DPAD_RIGHT});
    EXPECT_EQ(defaults.pacing, Pacing::display);
    EXPECT_FALSE(defaults.fullscreen);
}

TEST(Settings, KeyBindingTexts) {
    struct Case {
        const char* text;
        bool ok;
        KeyBinding binding;
    };
    // The last part names the key and what comes before it must be modifiers. A plus sign can also
    // belong to the key's name: "Control+Alt+Keypad +" is two modifiers and the key "Keypad +", so
    // cutting at each plus would lose the key. Naming one modifier twice, as in "CTRL+cOnTrOl+F1",
    // sets its bit once. A modifier with no key after it, an unknown modifier and a lone plus are
    // refused.
    const Case cases[] = {
        {"X", true, key(SDL_SCANCODE_X)},
        {"x", true, key(SDL_SCANCODE_X)},
        {"Right Shift", true, key(SDL_SCANCODE_RSHIFT)},
        {"keypad 8", true, key(SDL_SCANCODE_KP_8)},
        {"Keypad +", true, key(SDL_SCANCODE_KP_PLUS)},
        {"Alt+Return", true, key(SDL_SCANCODE_RETURN, modifierAlt)},
        {"ctrl+shift+F5", true, key(SDL_SCANCODE_F5, modifierCtrl | modifierShift)},
        {"Control+Alt+Keypad +", true, key(SDL_SCANCODE_KP_PLUS, modifierCtrl | modifierAlt)},
        {"Super+Tab", true, key(SDL_SCANCODE_TAB, modifierGui)},
        // Modifier names in any letter case, as key names.
        {"SHIFT+ALT+return", true, key(SDL_SCANCODE_RETURN, modifierShift | modifierAlt)},
        {"CTRL+cOnTrOl+F1", true, key(SDL_SCANCODE_F1, modifierCtrl)},
        {"gui+SUPER+Tab", true, key(SDL_SCANCODE_TAB, modifierGui)},
        {"Right GUI", true, key(SDL_SCANCODE_RGUI)},
        {"", false, {}},
        {"Alt+", false, {}},
        {"Enterr", false, {}},
        {"Hyper+X", false, {}},
        {"+", false, {}},
    };
    for (const Case& c : cases) {
        KeyBinding binding;
        EXPECT_EQ(parseKeyBinding(c.text, binding), c.ok) << c.text;
        // Nothing is promised here about the binding after a refused text, so it is compared only
        // on success.
        if (c.ok) {
            EXPECT_EQ(binding, c.binding) << c.text;
        }
    }
}

// The expected value starts from the defaults and changes what the file names. Comparing whole
// Settings thus also shows that keys absent from the file, such as select in [keys], keep their
// defaults.
TEST(Settings, AGoodFileSetsEverything) {
    const SettingsFile file(R"(# every table once
[keys]
a = "J"
b = ["K", "Space"]
start = []
pause = "Ctrl+P"
screenshot = ["F9"]
save_state = ["Shift+F1", "F6"]
record = "Ctrl+R"
turbo_a = "S"
slot_3 = "Keypad 3"

[gamepad]
a = ["b", "y"]
select = "guide"

[pacing]
mode = "realtime"
fast_forward = "unlimited"
fast_forward_toggle = true

[window]
fullscreen = true
scale = 3
messages = false

[turbo]
period = 6

[rewind]
seconds = 0
)");
    std::vector<std::string> problems;
    const Settings settings = readSettings(file.path(), problems);
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    Settings expected = defaultSettings();
    expected.buttonKeys[0] = {key(SDL_SCANCODE_J)};
    expected.buttonKeys[1] = {key(SDL_SCANCODE_K), key(SDL_SCANCODE_SPACE)};
    // An empty list is a valid value meaning no key at all; it does not bring back the default.
    expected.buttonKeys[3] = {};
    expected.hotkeys[hotkeyPause] = {key(SDL_SCANCODE_P, modifierCtrl)};
    // F9 is record's default key; the file gives it to screenshot and moves record to Ctrl+R.
    expected.hotkeys[hotkeyScreenshot] = {key(SDL_SCANCODE_F9)};
    expected.hotkeys[hotkeySaveState] = {key(SDL_SCANCODE_F1, modifierShift), key(SDL_SCANCODE_F6)};
    expected.hotkeys[hotkeyRecord] = {key(SDL_SCANCODE_R, modifierCtrl)};
    expected.turboKeys[0] = {key(SDL_SCANCODE_S)};
    // The slot hotkeys must stay consecutive in their enumeration: slot_3 is found at hotkeySlot1
    // + 2.
    expected.hotkeys[hotkeySlot1 + 2] = {key(SDL_SCANCODE_KP_3)};
    expected.fastForward = fastForwardUnlimited;
    expected.fastForwardToggle = true;
    expected.scale = 3;
    expected.messages = false;
    expected.turboPeriod = 6;
    // Zero is the lowest accepted value of its range, 0 to 600, and must not be taken for a
    // missing setting.
    expected.rewindSeconds = 0;
    expected.padButtons[0] = {SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_Y};
    expected.padButtons[2] = {SDL_CONTROLLER_BUTTON_GUIDE};
    expected.pacing = Pacing::realtime;
    expected.fullscreen = true;
    EXPECT_TRUE(settings == expected);
}

TEST(Settings, TheCommentedExampleSetsEveryKeyToItsDefault) {
    const std::string example = std::string(OMBRIX_SOURCE_DIR) + "/docs/settings.toml";
    std::vector<std::string> problems;
    const Settings settings = readSettings(example, problems);
    // ADD_FAILURE does not end the test, so each problem line of the example is shown in one run.
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
    EXPECT_TRUE(settings == defaultSettings());
    // And it names every key: each button in [keys] and [gamepad], each
    // hotkey, the pacing mode and fullscreen.
    std::ifstream in(example);
    // If the example cannot be opened, the text is empty and the counts below come out 0, so the
    // test fails instead of passing unnoticed.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Counts assignments by plain text search. The leading newline ties the name to the start of a
    // line, so "a" is not found inside "turbo_a = " and a line starting with # does not count. The
    // search also needs exactly one space on each side of the equals sign, and it misses an
    // assignment on the very first line of the file.
    auto count = [&](const std::string& name) {
        int32_t found = 0;
        for (size_t at = text.find("\n" + name + " = "); at != std::string::npos;
             at = text.find("\n" + name + " = ", at + 1)) {
            ++found;
        }
        return found;
    };
    for (const char* button : controllerButtonNames) EXPECT_EQ(count(button), 2) << button;
    for (const char* hotkey : hotkeyNames) {
        // "fullscreen" is a hotkey and the window's setting, "fast_forward"
        // a hotkey and the pacing's.
        const std::string name = hotkey;
        // The std::string makes == compare characters; between two const char* it would compare
        // addresses.
        EXPECT_EQ(count(hotkey), name == "fullscreen" || name == "fast_forward" ? 2 : 1) << hotkey;
    }
    for (const char* turbo : turboButtonNames) EXPECT_EQ(count(turbo), 1) << turbo;
    // These names come from no array, so a new setting of this kind must be added here by hand,
    // while a new button or hotkey is picked up from its name array.
    for (const char* key : {"mode", "fast_forward_toggle", "period", "seconds", "messages"}) {
        EXPECT_EQ(count(key), 1) << key;
    }
}

TEST(Settings, MissingOrEmptyFileGivesTheDefaultsSilently) {
    const SettingsFile empty("");
    // Three different situations must all stay silent: no such file, a path that goes through a
    // regular file as if it were a folder (the system reports that with a different error than a
    // missing file), and a file that exists but is empty.
    const std::string missing[] = {empty.path() + ".not-there", empty.path() + "/below-a-file.toml", empty.path()};
    for (const std::string& path : missing) {
        std::vector<std::string> problems;
        EXPECT_TRUE(readSettings(path, problems) == defaultSettings()) << path;
        EXPECT_TRUE(problems.empty()) << path;
    }
}

// Each broken file gives exactly this one line, and the settings are the
// defaults except for what `change` sets (the parts of the file that are
// right).
TEST(Settings, BrokenFilesGiveOneLineEachAndTheDefaults) {
    struct Case {
        const char* text;
        // Compared as a prefix, so a text may stop early where the rest of the line is left open,
        // as after "syntax error: " or "the window keeps".
        const char* problem;  // after "ombrix: <path>"
        // Null when the result must be exactly the defaults. The lambdas below capture nothing,
        // which is what lets them convert to this plain function pointer.
        void (*change)(Settings&);
    };
    const Case cases[] = {
        {"[keys]\na = \"X\"\nb = \"Z\n", ":3: syntax error: ", nullptr},
        {"[keys\n", ":1: syntax error: ", nullptr},
        {"[window]\nfullscreen = true\nfullscreen = false\n", ":3: syntax error: ", nullptr},
        {"\xff\xfe[keys]\n", ":1: syntax error: ", nullptr},
        {"[sound]\nvolume = 3\n[window]\nfullscreen = true\n", ":1: sound: unknown setting; ignored",
         [](Settings& s) { s.fullscreen = true; }},
        {"[keys]\njump = \"Space\"\na = \"J\"\n", ":2: keys.jump: unknown setting; ignored",
         [](Settings& s) { s.buttonKeys[0] = {key(SDL_SCANCODE_J)}; }},
        {"[keys]\na = \"Jx\"\nb = \"K\"\n", ":2: keys.a: no key is named \"Jx\"; the default is used",
         [](Settings& s) { s.buttonKeys[1] = {key(SDL_SCANCODE_K)}; }},
        {"[keys]\n\na = [\"J\", 7]\n", ":3: keys.a: expected a key name or a list of key names; the default is used",
         nullptr},
        {"[keys]\nstart = \"Alt+S\"\n",
         ":2: keys.start: \"Alt+S\": a controller button takes a key without modifiers; the default is used", nullptr},
        {"[keys]\nreset = 5\n", ":2: keys.reset: expected a key name or a list of key names; the default is used",
         nullptr},
        {"keys = \"X\"\n", ":1: keys: expected a table; the defaults are used", nullptr},
        {"[gamepad]\nstart = \"select\"\n",
         ":2: gamepad.start: no gamepad button is named \"select\"; the default is used", nullptr},
        {"[gamepad]\nturbo = \"x\"\n", ":2: gamepad.turbo: unknown setting; ignored", nullptr},
        {"[gamepad]\na = true\n",
         ":2: gamepad.a: expected a gamepad button name or a list of them; the default is used", nullptr},
        {"[pacing]\nmode = \"fast\"\n",
         ":2: pacing.mode: expected \"display\" or \"realtime\"; the default \"display\" is used", nullptr},
        {"[pacing]\nmode = 60\n",
         ":2: pacing.mode: expected \"display\" or \"realtime\"; the default \"display\" is used", nullptr},
        {"[pacing]\nfps = 60.0\n", ":2: pacing.fps: unknown setting; ignored", nullptr},
        {"[window]\nfullscreen = \"yes\"\n", ":2: window.fullscreen: expected true or false; the default false is used",
         nullptr},
        {"[window]\nzoom = 2\n[pacing]\nmode = \"realtime\"\n", ":2: window.zoom: unknown setting; ignored",
         [](Settings& s) { s.pacing = Pacing::realtime; }},
        // The settings beyond keys: each wrong value named, its default kept.
        {"[pacing]\nfast_forward = 1\n",
         ":2: pacing.fast_forward: expected a whole number from 2 to 100 or \"unlimited\"; the default 4 is used",
         nullptr},
        {"[pacing]\nfast_forward = \"fast\"\n",
         ":2: pacing.fast_forward: expected a whole number from 2 to 100 or \"unlimited\"; the default 4 is used",
         nullptr},
        {"[pacing]\nfast_forward = 2.5\n",
         ":2: pacing.fast_forward: expected a whole number from 2 to 100 or \"unlimited\"; the default 4 is used",
         nullptr},
        {"[pacing]\nfast_forward_toggle = \"yes\"\n",
         ":2: pacing.fast_forward_toggle: expected true or false; the default false is used", nullptr},
        {"[window]\nscale = 0\n", ":2: window.scale: expected a whole number from 1 to 16; the window keeps", nullptr},
        {"[window]\nscale = 17\n", ":2: window.scale: expected a whole number from 1 to 16; the window keeps", nullptr},
        {"[window]\nscale = \"3\"\n", ":2: window.scale: expected a whole number from 1 to 16; the window keeps",
         nullptr},
        {"[window]\nmessages = 0\n", ":2: window.messages: expected true or false; the default true is used", nullptr},
        {"[turbo]\nperiod = 1\n", ":2: turbo.period: expected a whole number from 2 to 60; the default 2 is used",
         nullptr},
        {"[turbo]\nperiod = 61\n", ":2: turbo.period: expected a whole number from 2 to 60; the default 2 is used",
         nullptr},
        {"[turbo]\nrate = 2\n", ":2: turbo.rate: unknown setting; ignored", nullptr},
        {"[rewind]\nseconds = -1\n",
         ":2: rewind.seconds: expected a whole number from 0 to 600; the default 60 is used", nullptr},
        {"[rewind]\nseconds = 601\n",
         ":2: rewind.seconds: expected a whole number from 0 to 600; the default 60 is used", nullptr},
        {"[rewind]\nseconds = true\n",
         ":2: rewind.seconds: expected a whole number from 0 to 600; the default 60 is used", nullptr},
        {"[rewind]\nframes = 60\n", ":2: rewind.frames: unknown setting; ignored", nullptr},
        {"rewind = 60\n", ":1: rewind: expected a table; the defaults are used", nullptr},
        {"[keys]\nturbo_a = \"Alt+S\"\n",
         ":2: keys.turbo_a: \"Alt+S\": a controller button takes a key without modifiers; the default is used",
         nullptr},
        {"[keys]\nturbo_b = \"Nope\"\n", ":2: keys.turbo_b: no key is named \"Nope\"; the default is used", nullptr},
        {"[keys]\nslot_9 = 9\n", ":2: keys.slot_9: expected a key name or a list of key names; the default is used",
         nullptr},
        {"[keys]\nrewind = \"Nope\"\n", ":2: keys.rewind: no key is named \"Nope\"; the default is used", nullptr},
    };
    for (const Case& c : cases) {
        const SettingsFile file(c.text);
        std::vector<std::string> problems;
        const Settings settings = readSettings(file.path(), problems);
        // Must be an ASSERT, since problems[0] is read next. It leaves the test function, so the
        // cases after a failing one are not run.
        ASSERT_EQ(problems.size(), 1u) << c.text;
        const std::string expected = "ombrix: " + file.path() + c.problem;
        EXPECT_EQ(problems[0].substr(0, expected.size()), expected) << c.text;
        // Whatever the parser's message looks like, it has to reach the user as a single line.
        EXPECT_EQ(problems[0].find('\n'), std::string::npos) << problems[0];
        Settings wanted = defaultSettings();
        if (c.change != nullptr) c.change(wanted);
        EXPECT_TRUE(settings == wanted) << c.text;
    }
}

// Files made to break the reader: each gives one line and the defaults, the
// deep ones before the parser (which recurses per level) sees them.
TEST(Settings, CraftedFilesGiveOneLineAndTheDefaults) {
    // Builds a table header of 60001 nested names. With its brackets and newline it is 120004
    // bytes, well under the 1048576 limit, so it is the depth check that refuses it and not the
    // size check.
    std::string dotted = "[a";
    for (int i = 0; i < 60000; ++i) dotted += ".a";
    // Also below the size limit, so the file is read and the long name reaches the problem line,
    // where it has to be shortened.
    const std::string longKey(300000, 'k');
    struct Case {
        std::string text;
        std::string problem;  // after "ombrix: <path>"
    };
    const Case cases[] = {
        {dotted + "]\n", ": cannot be read (nested more than 64 levels deep); default settings used"},
        {"a = " + std::string(100, '[') + std::string(100, ']') + "\n",
         ": cannot be read (nested more than 64 levels deep); default settings used"},
        {"b = " + std::string(100, '{') + "\n",
         ": cannot be read (nested more than 64 levels deep); default settings used"},
        {std::string(2 << 20, '#'), ": cannot be read (larger than 1048576 bytes); default settings used"},
        // Dots and brackets inside strings and comments are no nesting.
        {"[keys]\na = \"" + std::string(100, '.') + "[{\" # " + std::string(100, '[') + "\n",
         ":2: keys.a: no key is named \"" + std::string(100, '.') + "[{\"; the default is used"},
        {"[keys]\na = \"J\\u0000x\"\n", ":2: keys.a: no key is named \"J\\x00x\"; the default is used"},
        {"[gamepad]\na = \"a\\u0000\"\n", ":2: gamepad.a: no gamepad button is named \"a\\x00\"; the default is used"},
        {"[keys]\n" + longKey + " = \"J\"\n",
         ":2: \"keys." + longKey.substr(0, 195) + "\"... (300005 bytes): unknown setting; ignored"},
        {"[keys]\na = \"" + longKey + "\"\n",
         ":2: keys.a: no key is named \"" + longKey.substr(0, 200) + "\"... (300000 bytes); the default is used"},
    };
    for (const Case& c : cases) {
        const SettingsFile file(c.text);
        std::vector<std::string> problems;
        EXPECT_TRUE(readSettings(file.path(), problems) == defaultSettings()) << c.problem;
        ASSERT_EQ(problems.size(), 1u) << c.problem;
        // Unlike the broken files above, the whole line is compared here, so changing any wording
        // means changing these texts.
        EXPECT_EQ(problems[0], "ombrix: " + file.path() + c.problem);
    }
    // A FIFO is refused at once, not waited on.
    const SettingsFile folder("");
    const std::string fifo = folder.path() + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> problems;
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a reader that did not guard against it would hang the test.
    EXPECT_TRUE(readSettings(fifo, problems) == defaultSettings());
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              "ombrix: " + fifo + ": cannot be read (is a FIFO, not a regular file); default settings used");
    std::remove(fifo.c_str());
}

TEST(Settings, EveryProblemOfAFileHasItsLine) {
    const SettingsFile file("[keys]\na = \"?\"\nhop = \"H\"\n[pacing]\nmode = \"slow\"\n[extra]\n");
    std::vector<std::string> problems;
    readSettings(file.path(), problems);
    ASSERT_EQ(problems.size(), 4u);
    const std::string prefix = "ombrix: " + file.path();
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(problems[0].rfind(prefix + ":2: keys.a:", 0), 0u) << problems[0];
    EXPECT_EQ(problems[1].rfind(prefix + ":3: keys.hop:", 0), 0u) << problems[1];
    EXPECT_EQ(problems[2].rfind(prefix + ":5: pacing.mode:", 0), 0u) << problems[2];
    EXPECT_EQ(problems[3].rfind(prefix + ":6: extra:", 0), 0u) << problems[3];
}

TEST(Settings, UnreadableFileGivesOneLineAndTheDefaults) {
    // The content is valid and differs from the defaults, so a reader that got at it anyway would
    // fail the comparison.
    const SettingsFile file("[window]\nfullscreen = true\n");
    // A folder where the file should be, and (when not root, who reads
    // anything) a file without read permission.
    const std::filesystem::path folder = std::filesystem::path(file.path()).parent_path() / "folder.toml";
    std::filesystem::create_directory(folder);
    std::vector<std::string> paths = {folder.string()};
    if (geteuid() != 0) {
        // The file can still be cleaned up afterwards: deleting it needs write permission on its
        // folder, not on the file itself.
        chmod(file.path().c_str(), 0);
        paths.push_back(file.path());
    }
    for (const std::string& path : paths) {
        std::vector<std::string> problems;
        EXPECT_TRUE(readSettings(path, problems) == defaultSettings()) << path;
        ASSERT_EQ(problems.size(), 1u) << path;
        // The reason inside the parentheses is not checked, only the text on either side of it.
        EXPECT_EQ(problems[0].rfind("ombrix: " + path + ": cannot be read (", 0), 0u) << problems[0];
        EXPECT_NE(problems[0].find("); default settings used"), std::string::npos) << problems[0];
    }
}

TEST(Settings, PathFollowsXdgConfigHomeThenHome) {
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    const char* savedHome = std::getenv("HOME");
    // Copied because setenv and unsetenv may invalidate what getenv returned. From here on the two
    // pointers only tell whether the variable was set; their text must not be read again.
    const std::string config = savedConfig ? savedConfig : "";
    const std::string home = savedHome ? savedHome : "";
    struct Case {
        const char* config;  // nullptr: unset
        const char* home;
        const char* path;
    };
    // An empty or relative XDG_CONFIG_HOME counts as unset and falls back to .config under HOME.
    // With neither variable set there is no place for the file, and the path is empty.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/ombrix/settings.toml"},
        {nullptr, "/home/u", "/home/u/.config/ombrix/settings.toml"},
        {"", "/home/u", "/home/u/.config/ombrix/settings.toml"},
        {"relative/cfg", "/home/u", "/home/u/.config/ombrix/settings.toml"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        c.config ? setenv("XDG_CONFIG_HOME", c.config, 1) : unsetenv("XDG_CONFIG_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        // Failures here do not leave the function, so the restoring lines below are still reached.
        EXPECT_EQ(settingsPath(), c.path) << (c.config ? c.config : "(unset)");
    }
    // The environment belongs to the whole process, so later tests would see the changed values. A
    // variable that was unset is unset again, not set to an empty string.
    savedConfig ? setenv("XDG_CONFIG_HOME", config.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    savedHome ? setenv("HOME", home.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
