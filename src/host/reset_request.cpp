/*
 * A single flag holds the press, so presses repeated before a take count once.
 */
#include "host/reset_request.h"

#include "host/host.h"

namespace {
bool resetPending = false;
}  // namespace

void requestReset() {
    resetPending = true;
}

bool takeResetRequest() {
    const bool pending = resetPending;
    resetPending = false;
    return pending;
}
