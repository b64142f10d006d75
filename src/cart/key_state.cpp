#include "cart/key_state.h"

int8_t KeyState[256];
