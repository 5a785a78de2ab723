#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace quorin {

/// The value of the first of names that is set and not empty, as the C library picks locale
/// categories (LC_ALL before the category before LANG).
inline std::string firstSetVariable(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

} // namespace quorin
