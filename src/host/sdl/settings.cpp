/*
 * Turns the user's TOML settings file into a Settings value that starts out as the built-in
 * defaults. readSettings finds out whether the file exists, reads it, checks its nesting, parses
 * it, and passes each top-level table to a reader that overwrites the fields it accepts. A value
 * that is refused leaves its field at the default and adds a line to a ProblemSink, so one mistake
 * does not cost the user the other settings. The sink's lines reach the caller sorted by position
 * in the file. sharedKeyWarnings works on finished settings and reports keys claimed by both a
 * button and a hotkey.
 */
#include "host/sdl/settings.h"

#include <SDL.h>
#include <sys/stat.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/message_text.h"
#include "host/scan_code_map.h"

// The position of a name here is the index into Settings::hotkeys and into defaultHotkeys, so the
// lists must change together. For example "fullscreen" is index 3, and row 3 of defaultHotkeys
// holds F11 and Alt+Return. Too few names for hotkeyCount would leave null pointers at the end,
// which indexOf must not compare with.
const char* const hotkeyNames[hotkeyCount] = {
    "pause",  "step",           "fast_forward", "fullscreen", "screenshot", "reset",  "save_state", "load_state",
    "record", "save_state_new", "rewind",       "scale_down", "scale_up",   "slot_1", "slot_2",     "slot_3",
    "slot_4", "slot_5",         "slot_6",       "slot_7",     "slot_8",     "slot_9"};
// Same rule as for hotkeyNames: the position is the index into Settings::turboKeys.
const char* const turboButtonNames[turboButtonCount] = {"turbo_a", "turbo_b"};

namespace {

// Far more than any settings file holds.
constexpr size_t settingsFileLimit = 1 << 20;

// One row for each hotkey, in the order of hotkeyNames, with null where there is no second key.
// The texts go through parseKeyBinding, so they are spelled as in the settings file. Index 9,
// "save_state_new", gets Shift+F5, while plain F5 belongs to index 6, "save_state".
constexpr const char* defaultHotkeys[hotkeyCount][2] = {
    {"P", "Pause"},  {"N", nullptr},  {"Tab", nullptr}, {"F11", "Alt+Return"}, {"F12", nullptr},       {"F2", nullptr},
    {"F5", nullptr}, {"F7", nullptr}, {"F9", nullptr},  {"Shift+F5", nullptr}, {"Backspace", nullptr}, {"F3", nullptr},
    {"F4", nullptr}, {"1", nullptr},  {"2", nullptr},   {"3", nullptr},        {"4", nullptr},         {"5", nullptr},
    {"6", nullptr},  {"7", nullptr},  {"8", nullptr},   {"9", nullptr}};
// Indexed by controller button, in the same order as controllerButtonNames and controllerKeyMap.
// An entry left out would become zero, which is SDL_CONTROLLER_BUTTON_A and not "no button".
constexpr SDL_GameControllerButton defaultPadButtons[controllerButtonCount] = {
    SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,     SDL_CONTROLLER_BUTTON_DPAD_UP,   SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};

bool equalsIgnoringCase(const std::string& a, const char* b) {
    return SDL_strcasecmp(a.c_str(), b) == 0;
}

// Problem lines, "ombrix: FILE:LINE: KEY: WHAT", in the order of their lines
// in the file (tables are read in key order).
struct ProblemSink {
    // A reference, not a copy: the path must outlive the sink.
    const std::string& path;
    // The line number is kept beside the finished text because the sort in giveTo needs it as a
    // number; as text, 10 would come before 9.
    std::vector<std::pair<uint32_t, std::string>> lines;

    void add(const toml::source_region& where, const std::string& key, const std::string& what) {
        std::string line = "ombrix: " + path;
        if (where.begin.line > 0) line += ":" + std::to_string(where.begin.line);
        line += ": " + (key.size() > 200 ? quoteForMessage(key) : key) + ": " + what;
        // One line each, whatever a description holds.
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        lines.emplace_back(where.begin.line, line);
    }

    // Call it once, at the end: the texts are moved out and the sink is left with empty husks. The
    // sort is stable, so two problems on the same line stay in the order they were found, and
    // problems without a line number come first.
    void giveTo(std::vector<std::string>& problems) {
        std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& line : lines) problems.push_back(std::move(line.second));
    }
};

std::string quoted(const std::string& text) {
    return quoteForMessage(text);
}

// A string or an array of strings, as a list; false for anything else.
bool stringList(const toml::node& node, std::vector<std::string>& out) {
    // On a false return `out` may still hold the strings before the bad element, as with ["A", 5],
    // so callers use it only after true. An empty array is valid and gives an empty list.
    out.clear();
    if (const auto* text = node.as_string()) {
        out.push_back(text->get());
        return true;
    }
    const auto* array = node.as_array();
    if (array == nullptr) return false;
    for (const toml::node& element : *array) {
        const auto* text = element.as_string();
        if (text == nullptr) return false;
        out.push_back(text->get());
    }
    return true;
}

// Exact, case-sensitive match; -1 when the name is not in the list.
int32_t indexOf(const std::string& name, const char* const* names, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (name == names[i]) return i;
    }
    return -1;
}

// Reads key bindings for controller buttons, turbo buttons and hotkeys, which share one table and
// are told apart by name alone. The new list replaces the default list as a whole and is not added
// to it. An empty array therefore passes every check and leaves the setting with no key.
void readKeys(const toml::table& table, const std::string& prefix, Settings& settings, ProblemSink& problems) {
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        const std::string full = prefix + "." + name;
        const int32_t button = indexOf(name, controllerButtonNames, controllerButtonCount);
        const int32_t hotkey = indexOf(name, hotkeyNames, hotkeyCount);
        const int32_t turbo = indexOf(name, turboButtonNames, turboButtonCount);
        if (button < 0 && hotkey < 0 && turbo < 0) {
            // An unknown name is reported at the key's position, a bad value at the value's, which
            // can be on a later line when an array spans several.
            problems.add(key.source(), full, "unknown setting; ignored");
            continue;
        }
        std::vector<std::string> texts;
        if (!stringList(node, texts)) {
            problems.add(node.source(), full, "expected a key name or a list of key names; the default is used");
            continue;
        }
        // Bindings are gathered here first and stored only when every text was accepted, so ["P",
        // "nonsense"] keeps the full default and does not bind P alone.
        std::vector<KeyBinding> bindings;
        bool ok = true;
        for (const std::string& text : texts) {
            KeyBinding binding;
            if (!parseKeyBinding(text, binding)) {
                problems.add(node.source(), full, "no key is named " + quoted(text) + "; the default is used");
                ok = false;
                break;
            }
            // Only hotkeys may carry modifiers. "Shift+A" is fine for "pause" but refused for a
            // controller or turbo button.
            if (hotkey < 0 && binding.modifiers != 0) {
                problems.add(node.source(), full,
                             quoted(text) + ": a controller button takes a key without modifiers; the default is used");
                ok = false;
                break;
            }
            bindings.push_back(binding);
        }
        if (!ok) continue;
        if (button >= 0) {
            settings.buttonKeys[button] = bindings;
        } else if (turbo >= 0) {
            settings.turboKeys[turbo] = bindings;
        } else {
            settings.hotkeys[hotkey] = bindings;
        }
    }
}

// Works like readKeys, with SDL's gamepad button names in place of key names. Only controller
// buttons can be set here, so a hotkey or turbo name counts as unknown.
void readGamepad(const toml::table& table, const std::string& prefix, Settings& settings, ProblemSink& problems) {
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        const std::string full = prefix + "." + name;
        const int32_t button = indexOf(name, controllerButtonNames, controllerButtonCount);
        if (button < 0) {
            problems.add(key.source(), full, "unknown setting; ignored");
            continue;
        }
        std::vector<std::string> texts;
        if (!stringList(node, texts)) {
            problems.add(node.source(), full, "expected a gamepad button name or a list of them; the default is used");
            continue;
        }
        std::vector<int32_t> buttons;
        bool ok = true;
        for (const std::string& text : texts) {
            // SDL gets a C string and would stop at an embedded NUL, matching only the front part
            // of the name. Such a text is therefore treated as invalid before the lookup.
            const SDL_GameControllerButton padButton = text.find('\0') != std::string::npos
                                                           ? SDL_CONTROLLER_BUTTON_INVALID
                                                           : SDL_GameControllerGetButtonFromString(text.c_str());
            if (padButton == SDL_CONTROLLER_BUTTON_INVALID) {
                problems.add(node.source(), full,
                             "no gamepad button is named " + quoted(text) + "; the default is used");
                ok = false;
                break;
            }
            buttons.push_back(padButton);
        }
        if (ok) settings.padButtons[button] = buttons;
    }
}

// A whole number from `least` to `most` into `value`, or a problem line.
void readWholeNumber(const toml::node& node, const std::string& full, int32_t least, int32_t most, int32_t& value,
                     ProblemSink& problems) {
    const auto* number = node.as_integer();
    // The range is checked on the parser's 64-bit number, before the cast to 32 bits, so a huge
    // value cannot wrap into the range. Both ends are included. A float such as 4.0 is not an
    // integer node and is refused.
    if (number != nullptr && number->get() >= least && number->get() <= most) {
        value = static_cast<int32_t>(number->get());
        return;
    }
    // `value` must hold the default on entry, since it is what the message prints. It still does
    // here, because TOML forbids giving the same key twice.
    problems.add(node.source(), full,
                 "expected a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
                     "; the default " + std::to_string(value) + " is used");
}

// Takes only a TOML boolean; 1 or "true" in quotes is refused. As in readWholeNumber, `value`
// comes in holding the default and the message prints it.
void readFlag(const toml::node& node, const std::string& full, bool& value, ProblemSink& problems) {
    if (const auto* flag = node.as_boolean()) {
        value = flag->get();
    } else {
        problems.add(node.source(), full,
                     std::string("expected true or false; the default ") + (value ? "true" : "false") + " is used");
    }
}

void readPacing(const toml::table& table, const std::string& prefix, Settings& settings, ProblemSink& problems) {
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        const std::string full = prefix + "." + name;
        if (name == "mode") {
            const auto* text = node.as_string();
            if (text != nullptr && text->get() == "display") {
                settings.pacing = Pacing::display;
            } else if (text != nullptr && text->get() == "realtime") {
                settings.pacing = Pacing::realtime;
            } else {
                // The default is written out in this text and in the fast_forward message below,
                // not taken from the field, so a changed default in Settings must be changed here
                // too.
                problems.add(node.source(), full,
                             "expected \"display\" or \"realtime\"; the default \"display\" is used");
            }
        } else if (name == "fast_forward") {
            const auto* text = node.as_string();
            const auto* number = node.as_integer();
            // Two types are accepted: the word "unlimited" or a whole number. At most one of
            // `text` and `number` is non-null, so the order of the two tests does not matter.
            if (text != nullptr && text->get() == "unlimited") {
                settings.fastForward = fastForwardUnlimited;
            } else if (number != nullptr && number->get() >= 2 && number->get() <= 100) {
                settings.fastForward = static_cast<int32_t>(number->get());
            } else {
                problems.add(node.source(), full,
                             "expected a whole number from 2 to 100 or \"unlimited\"; the default 4 is used");
            }
        } else if (name == "fast_forward_toggle") {
            readFlag(node, full, settings.fastForwardToggle, problems);
        } else {
            problems.add(key.source(), full, "unknown setting; ignored");
        }
    }
}

void readWindow(const toml::table& table, const std::string& prefix, Settings& settings, ProblemSink& problems) {
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        const std::string full = prefix + "." + name;
        if (name == "fullscreen") {
            readFlag(node, full, settings.fullscreen, problems);
        } else if (name == "messages") {
            readFlag(node, full, settings.messages, problems);
        } else if (name == "scale") {
            // Does not use readWholeNumber, because its message would print a default number,
            // while without a valid scale the window takes its size from its pages.
            const auto* number = node.as_integer();
            if (number != nullptr && number->get() >= 1 && number->get() <= largestWindowScale) {
                settings.scale = static_cast<int32_t>(number->get());
            } else {
                problems.add(node.source(), full,
                             "expected a whole number from 1 to " + std::to_string(largestWindowScale) +
                                 "; the window keeps the size of its pages");
            }
        } else {
            problems.add(key.source(), full, "unknown setting; ignored");
        }
    }
}

// A table of one whole-number setting ([turbo] period, [rewind] seconds).
void readNumberTable(const toml::table& table, const std::string& prefix, const char* wanted, int32_t least,
                     int32_t most, int32_t& value, ProblemSink& problems) {
    for (const auto& [key, node] : table) {
        const std::string full = prefix + "." + std::string(key.str());
        if (key.str() == wanted) {
            readWholeNumber(node, full, least, most, value, problems);
        } else {
            problems.add(key.source(), full, "unknown setting; ignored");
        }
    }
}

// This and readRewind only bind a name, a range and a field to readNumberTable, giving both tables
// the signature that readSettings needs for its reader pointer.
void readTurbo(const toml::table& table, const std::string& prefix, Settings& settings, ProblemSink& problems) {
    readNumberTable(table, prefix, "period", 2, largestTurboPeriod, settings.turboPeriod, problems);
}

// Unlike the turbo period, which starts at 2, zero is an accepted value here.
void readRewind(const toml::table& table, const std::string& prefix, Settings& settings, ProblemSink& problems) {
    readNumberTable(table, prefix, "seconds", 0, largestRewindSeconds, settings.rewindSeconds, problems);
}

// Refuses, before the parser sees it, a file nested deeper than any
// settings file needs: the parser recurses once for each level of arrays,
// inline tables and dotted keys, and a deep enough file would exhaust its
// stack. Strings and comments are skipped; false with the reason.
bool shallowEnough(const std::string& text, std::string& reason) {
    // Exactly 64 levels, or 64 dots on a line, still pass; the 65th is refused.
    constexpr int32_t limit = 64;
    // Brackets are only counted, not matched by kind, and a surplus closing one is ignored. Badly
    // formed text is left for the parser to report.
    int32_t depth = 0;  // open [ and {
    // Starts again on each line. Dots in numbers count too, which the limit leaves plenty of room
    // for.
    int32_t dots = 0;   // dotted parts on this line
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'') {
            // Tells """ and ''' from single quotes. An empty string "" is not triple: its second
            // quote is found at once as the closing one.
            const bool triple = text.compare(i, 3, std::string(3, c)) == 0;
            const std::string close = triple ? std::string(3, c) : std::string(1, c);
            size_t j = i + close.size();
            while (j < text.size() && text.compare(j, close.size(), close) != 0) {
                // A single-quoted or double-quoted string cannot span lines, so an unclosed one
                // ends here and does not swallow the rest of the file.
                if (!triple && text[j] == '\n') break;
                // In a double-quoted string a backslash takes the next character with it, so \"
                // does not close the string. Single-quoted strings have no escapes, and there the
                // backslash is an ordinary character.
                j += (c == '"' && text[j] == '\\') ? 2 : 1;
            }
            // Leaves `i` on the last closing quote; the loop's ++i then steps past it.
            i = j + close.size() - 1;
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '\n') {
            dots = 0;
        } else if (c == '.') {
            ++dots;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
        if (depth > limit || dots > limit) {
            reason = "nested more than " + std::to_string(limit) + " levels deep";
            return false;
        }
    }
    return true;
}

}  // namespace

// Reads texts such as "Shift+F5": "Shift" sets a modifier bit, and "F5" is left for SDL to look
// up. `binding` is reset first and may already hold modifiers when the result is false, so use it
// only after true.
bool parseKeyBinding(const std::string& text, KeyBinding& binding) {
    binding = KeyBinding{};
    std::string rest = text;
    // Modifiers come first, each followed by '+'; a key name may itself hold
    // a '+' ("Keypad +"), so only known modifier names are taken off.
    for (;;) {
        const size_t plus = rest.find('+');
        if (plus == std::string::npos || plus == 0) break;
        const std::string word = rest.substr(0, plus);
        uint8_t bit = 0;
        if (equalsIgnoringCase(word, "shift")) {
            bit = modifierShift;
        } else if (equalsIgnoringCase(word, "ctrl") || equalsIgnoringCase(word, "control")) {
            bit = modifierCtrl;
        } else if (equalsIgnoringCase(word, "alt")) {
            bit = modifierAlt;
        } else if (equalsIgnoringCase(word, "gui") || equalsIgnoringCase(word, "super")) {
            bit = modifierGui;
        } else {
            // "Keypad +" ends up here: the word before its '+' is "Keypad ", no modifier, so the
            // whole text stays as the key name.
            break;
        }
        // Naming a modifier twice changes nothing, and their order does not matter.
        binding.modifiers |= bit;
        rest = rest.substr(plus + 1);
    }
    // "Shift+" leaves nothing to look up. A NUL would cut the name short in c_str(), so "P"
    // followed by a NUL and more text would pass as P.
    if (rest.empty() || rest.find('\0') != std::string::npos) return false;
    const SDL_Scancode scancode = SDL_GetScancodeFromName(rest.c_str());
    if (scancode == SDL_SCANCODE_UNKNOWN) return false;
    binding.scancode = scancode;
    return true;
}

Settings defaultSettings() {
    Settings settings;
    for (int32_t button = 0; button < controllerButtonCount; ++button) {
        for (int32_t i = 0; i < scanCodePairCount; ++i) {
            // The loop does not stop at the first match: when several SDL keys share the set 1
            // code of a button, each becomes a default key for it.
            if (scanCodePairs[i].set1Code == controllerKeyMap[button]) {
                settings.buttonKeys[button].push_back(KeyBinding{scanCodePairs[i].sdlScancode, 0});
            }
        }
        settings.padButtons[button] = {defaultPadButtons[button]};
    }
    for (int32_t hotkey = 0; hotkey < hotkeyCount; ++hotkey) {
        for (const char* name : defaultHotkeys[hotkey]) {
            KeyBinding binding;
            // A default name that SDL does not know is dropped without a message, leaving that
            // hotkey with fewer keys.
            if (name != nullptr && parseKeyBinding(name, binding)) settings.hotkeys[hotkey].push_back(binding);
        }
    }
    return settings;
}

// XDG_CONFIG_HOME counts only as an absolute path; a relative one is passed over in favour of
// HOME.
std::string settingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/ombrix/settings.toml";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/ombrix/settings.toml";
    return "";
}

// Always returns usable settings. Problems are appended to `problems`, and what the caller already
// has there stays.
Settings readSettings(const std::string& path, std::vector<std::string>& problems) {
    Settings settings = defaultSettings();
    std::string text;
    std::string reason;
    struct stat info {};
    // A path that does not exist (or cannot, since a folder on it is a
    // file) leaves the defaults without a word.
    if (stat(path.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return settings;
    // Other stat failures, such as a folder without access, also get here, so that the read can
    // report them. The nesting check runs only on text that was read, and `reason` comes from
    // whichever step failed.
    if (!readWholeFile(path, settingsFileLimit, text, reason) || !shallowEnough(text, reason)) {
        problems.push_back("ombrix: " + path + ": cannot be read (" + reason + "); default settings used");
        return settings;
    }
    ProblemSink sink{path, {}};
    toml::table root;
    try {
        root = toml::parse(text, path);
    } catch (const toml::parse_error& error) {
        // A syntax error anywhere gives up the whole file. No table has been read yet, so
        // `settings` is still purely the defaults.
        sink.add(error.source(), "syntax error", std::string(error.description()) + "; default settings used");
        sink.giveTo(problems);
        return settings;
    }
    for (const auto& [key, node] : root) {
        const std::string name(key.str());
        const toml::table* table = node.as_table();
        // Choosing the reader before looking at the node's type lets an unknown name be reported
        // as unknown whatever it holds, and leaves one table check for all the known ones.
        void (*reader)(const toml::table&, const std::string&, Settings&, ProblemSink&) = nullptr;
        if (name == "keys") {
            reader = readKeys;
        } else if (name == "gamepad") {
            reader = readGamepad;
        } else if (name == "pacing") {
            reader = readPacing;
        } else if (name == "window") {
            reader = readWindow;
        } else if (name == "turbo") {
            reader = readTurbo;
        } else if (name == "rewind") {
            reader = readRewind;
        } else {
            sink.add(key.source(), name, "unknown setting; ignored");
            continue;
        }
        if (table == nullptr) {
            sink.add(node.source(), name, "expected a table; the defaults are used");
            continue;
        }
        reader(*table, name, settings, sink);
    }
    sink.giveTo(problems);
    return settings;
}

// Compares button and turbo keys with hotkeys only; two hotkeys or two buttons on the same key
// give no warning. A key that clashes with several hotkeys gets a line for each.
std::vector<std::string> sharedKeyWarnings(const Settings& settings) {
    std::vector<std::string> lines;
    auto check = [&](const std::vector<KeyBinding>& keys, const char* buttonName) {
        for (const KeyBinding& key : keys) {
            for (int32_t hotkey = 0; hotkey < hotkeyCount; ++hotkey) {
                for (const KeyBinding& binding : settings.hotkeys[hotkey]) {
                    // Hotkeys with Ctrl, Alt or Gui are passed over, but Shift alone still counts.
                    // With the default hotkeys, a button on F5 gives two lines, for save_state and
                    // for save_state_new (Shift+F5), while a button on Return does not clash with
                    // Alt+Return.
                    if (binding.scancode != key.scancode || (binding.modifiers & ~modifierShift) != 0) continue;
                    lines.push_back(std::string("ombrix: the key \"") +
                                    SDL_GetScancodeName(static_cast<SDL_Scancode>(key.scancode)) +
                                    "\" is both the hotkey keys." + hotkeyNames[hotkey] + " and the button keys." +
                                    buttonName + "; the hotkey takes it, the game does not see it");
                }
            }
        }
    };
    for (int32_t button = 0; button < controllerButtonCount; ++button) {
        check(settings.buttonKeys[button], controllerButtonNames[button]);
    }
    for (int32_t turbo = 0; turbo < turboButtonCount; ++turbo)
        check(settings.turboKeys[turbo], turboButtonNames[turbo]);
    return lines;
}
