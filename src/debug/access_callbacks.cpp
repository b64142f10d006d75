// The callbacks as a list in the order of adding, and the CPU's access
// watch built from them: per address the kinds some callback watches
// there. An access the watch reports is handed to the handler once for
// each callback whose range holds it, in the order they were added.
#include "debug/access_callbacks.h"

#include <cstring>
#include <vector>

#include "cpu/cpu.h"

namespace {

struct AccessCallback {
    int64_t id;
    AccessKind kind;
    int32_t first, last;
    int64_t handle;
    bool removed;
};

std::vector<AccessCallback> callbacks;
int64_t lastId = 0;
AccessHandler accessHandler = nullptr;
int32_t dispatchDepth = 0;  // handlers running now
uint64_t frameStartCycles = 0;

CpuWatch watch;

uint8_t kindBit(AccessKind kind) {
    switch (kind) {
    case AccessKind::exec: return watchExec;
    case AccessKind::read: return watchRead;
    case AccessKind::write: return watchWrite;
    }
    return 0;
}

// watchStack for a read or write callback whose range meets the stack page.
uint8_t stackBit(const AccessCallback& callback) {
    const bool stack = callback.kind != AccessKind::exec && callback.first <= 0x1FF && callback.last >= 0x100;
    return stack ? watchStack : 0;
}

// The watch from the callbacks that are left; off when none is.
void rebuildWatch() {
    std::memset(watch.kinds, 0, sizeof watch.kinds);
    watch.kindsUsed = 0;
    for (const AccessCallback& callback : callbacks) {
        if (callback.removed) continue;
        const uint8_t bit = kindBit(callback.kind);
        for (int32_t address = callback.first; address <= callback.last; ++address) watch.kinds[address] |= bit;
        watch.kindsUsed |= bit | stackBit(callback);
    }
    setCpuWatch(watch.kindsUsed != 0 ? &watch : nullptr);
}

// Callbacks removed while handlers ran leave the list once none runs.
void dropRemoved() {
    if (dispatchDepth > 0) return;
    std::erase_if(callbacks, [](const AccessCallback& callback) { return callback.removed; });
}

void dispatch(AccessKind kind, int32_t address, int32_t value, int32_t instruction) {
    if (accessHandler == nullptr) return;
    ++dispatchDepth;
    // By index: a handler may add nothing but may remove callbacks, which
    // only marks them.
    for (size_t i = 0; i < callbacks.size(); ++i) {
        const AccessCallback& callback = callbacks[i];
        if (callback.removed || callback.kind != kind || address < callback.first || address > callback.last) {
            continue;
        }
        accessHandler(AccessEvent{kind, callback.handle, address, value, instruction});
    }
    --dispatchDepth;
    dropRemoved();
}

void onExec(int32_t pc) {
    dispatch(AccessKind::exec, pc & 0xFFFF, 0, pc & 0xFFFF);
}

void onRead(int32_t address, int32_t value) {
    dispatch(AccessKind::read, address, value, cpuAccessInstruction & 0xFFFF);
}

void onWrite(int32_t address, int32_t value) {
    dispatch(AccessKind::write, address, value, cpuAccessInstruction & 0xFFFF);
}

}  // namespace

void setAccessHandler(AccessHandler handler) {
    accessHandler = handler;
}

int64_t addAccessCallback(AccessKind kind, int32_t first, int32_t last, int64_t handle) {
    watch.exec = onExec;
    watch.read = onRead;
    watch.write = onWrite;
    callbacks.push_back({++lastId, kind, first, last, handle, false});
    const uint8_t bit = kindBit(kind);
    for (int32_t address = first; address <= last; ++address) watch.kinds[address] |= bit;
    watch.kindsUsed |= bit | stackBit(callbacks.back());
    setCpuWatch(&watch);
    return lastId;
}

bool accessCallbackFitsRun(AccessKind kind, int32_t first, int32_t last) {
    const uint8_t needed = kindBit(kind) | stackBit({0, kind, first, last, 0, false});
    return cpuWatch == &watch && (watch.kindsUsed & needed) == needed;
}

bool removeAccessCallback(int64_t id, int64_t& handle) {
    for (AccessCallback& callback : callbacks) {
        if (callback.id == id && !callback.removed) {
            callback.removed = true;
            handle = callback.handle;
            rebuildWatch();
            dropRemoved();
            return true;
        }
    }
    return false;
}

void clearAccessCallbacks() {
    // A run stopped from inside a handler left it counted.
    dispatchDepth = 0;
    for (AccessCallback& callback : callbacks) callback.removed = true;
    rebuildWatch();
    dropRemoved();
}

bool inAccessCallback() {
    return dispatchDepth > 0;
}

void noteFrameStart() {
    frameStartCycles = cpuCyclesRun + static_cast<uint32_t>(cpuRegisters.cycleBalance);
}

int64_t frameCyclesSoFar() {
    return static_cast<int64_t>(cpuCyclesRun + static_cast<uint32_t>(cpuRegisters.cycleBalance) - frameStartCycles);
}
