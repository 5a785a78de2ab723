#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "quorin/collation.h"

// The de-duplication as first written: each line looked up by binary search in a sorted list and
// inserted there unless an equal one is held. Quadratic, and kept here as the reference result.
inline QString oracleDistinctLines(const QString& text, const quorin::LineCollator& collator) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normalized.replace(QChar(0x2029), QLatin1Char('\n'));
    std::vector<QString> kept;
    for (const QString& line : normalized.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const std::u16string_view lineView(reinterpret_cast<const char16_t*>(line.utf16()), line.size());
        qsizetype low = 0, high = qsizetype(kept.size()) - 1;
        bool match = false;
        while (low <= high) {
            const qsizetype mid = (low + high) / 2;
            const QString& entry = kept[mid];
            const int order = collator.compare(
                {reinterpret_cast<const char16_t*>(entry.utf16()), size_t(entry.size())}, lineView);
            if (order < 0) {
                low = mid + 1;
            } else {
                high = mid - 1;
                if (order == 0) {
                    match = true;
                    low = mid;
                }
            }
        }
        if (!match)
            kept.insert(kept.begin() + low, line);
    }
    QString result;
    for (const QString& line : kept)
        result += line + QStringLiteral("\r\n");
    return result;
}
