// Save states, movies, rewind, battery saves and opening images for a
// session in a window. At the end of each frame it answers the host's
// requests: the keys 1-9 choose a slot, F5 saves the state into the slot's
// file (Shift+F5 into the first empty slot), F7 loads it, F9 starts and
// stops a movie, the held rewind key steps back through the last frames, a
// dropped image replaces the game. Files go to the user's data folder
// (ombrix/states, ombrix/saves); messages go to standard error, and short
// ones over the picture.
//
// A movie always begins where the session's machine did: at power-on, or
// at the state last loaded with F7 or left by the reset button (a copy of
// which is written beside the movie and named in it). F9 writes everything
// since then, so the movie replays in ombrix-headless --replay to the
// frames the window showed.
#pragma once

#include <cstdint>
#include <string>

// Hooks the session into frameHooks.beforeLoop (the battery save is read),
// afterKeySampling and afterReset, and makes sure a movie still being
// recorded and the battery save are written when the program ends.
void startSession();

// What startSession hooks in; exposed for tests. A reset ends a recording
// (a movie cannot replay it) and makes the machine as the reset left it the
// start of the next movie.
void sessionAfterKeySampling();
void sessionAfterReset();

// The first slot file of the loaded image: <image file name>-<fingerprint>.state
// in the states folder (created when missing); slot N > 1 is
// <image file name>-<fingerprint>-N.state beside it. False with error set when
// there is no such folder.
bool sessionSlotPath(std::string& path, std::string& error);

// Ends a recording that is running (as at the end of the program) and
// forgets the session's start: the next session starts at power-on.
void endSession();
