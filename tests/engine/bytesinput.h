#pragma once

#include <algorithm>
#include <cstring>

#include <QByteArray>

#include "quorin/dedupe.h"

// A source that hands out `input` at most `piece` bytes a read, as a pipe would.
inline quorin::ByteSource sourceOf(const QByteArray& input, std::size_t piece = ~std::size_t(0)) {
    return [&input, piece, at = std::size_t(0)](char* buffer, std::size_t size) mutable {
        const std::size_t n = std::min({piece, size, static_cast<std::size_t>(input.size()) - at});
        std::memcpy(buffer, input.constData() + at, n);
        at += n;
        return n;
    };
}

// What the engine writes for `input`.
inline QByteArray dedupeBytes(const QByteArray& input, const quorin::DedupeOptions& options) {
    QByteArray out;
    quorin::dedupe(
        sourceOf(input), [&](const char* data, std::size_t size) { out.append(data, qsizetype(size)); },
        options);
    return out;
}
