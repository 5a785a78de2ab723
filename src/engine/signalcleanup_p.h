#pragma once

#include <string_view>

namespace quorin {

/// A file name that removeNamedTemporaryFiles() removes for as long as this object lives.
class RemovedOnSignal {
public:
    /// Holds a copy of name; without a place left or with a name too long, the copy is kept unguarded.
    explicit RemovedOnSignal(std::string_view name);
    RemovedOnSignal(const RemovedOnSignal&) = delete;
    RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
    ~RemovedOnSignal();

    /// The name as held, NUL-terminated, which may be rewritten in place as mkstemp does its template.
    char* name();

private:
    int m_slot = -1;
    char* m_unguarded = nullptr;
};

} // namespace quorin
