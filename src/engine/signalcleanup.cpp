#include "quorin/signalcleanup.h"

#include "signalcleanup_p.h"

#include <atomic>
#include <cstring>

#include <unistd.h>

namespace quorin {

namespace {

// A handler may only touch lock-free atomics and fixed memory, so the names live in a fixed table
// whose places are claimed and given back with atomics rather than a lock.
enum SlotState : int { Free, Claimed, Held };

struct Slot {
    std::atomic<int> state{Free};
    char name[4096];
};

static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[16];

} // namespace

void removeNamedTemporaryFiles() noexcept {
    for (Slot& slot : g_slots)
        if (slot.state.load() == Held)
            ::unlink(slot.name);
}

RemovedOnSignal::RemovedOnSignal(std::string_view name) {
    if (name.size() < sizeof Slot::name) {
        for (int i = 0; i < int(std::size(g_slots)) && m_slot < 0; ++i) {
            int expected = Free;
            if (g_slots[i].state.compare_exchange_strong(expected, Claimed))
                m_slot = i;
        }
    }
    if (m_slot < 0) {
        m_unguarded = new char[name.size() + 1];
        std::memcpy(m_unguarded, name.data(), name.size());
        m_unguarded[name.size()] = '\0';
        return;
    }
    Slot& slot = g_slots[m_slot];
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.state = Held;
}

RemovedOnSignal::~RemovedOnSignal() {
    if (m_slot >= 0)
        g_slots[m_slot].state = Free;
    delete[] m_unguarded;
}

char* RemovedOnSignal::name() {
    return m_slot >= 0 ? g_slots[m_slot].name : m_unguarded;
}

} // namespace quorin
