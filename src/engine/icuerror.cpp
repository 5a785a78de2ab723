/*
 * Turns a failed ICU status into a UserError naming the failed step and ICU's error.
 */
#include "icuerror_p.h"

#include "quorin/usererror.h"

#include <QString>

namespace quorin {

void throwIcuError(UErrorCode status, const char* what) {
    // The step is read as UTF-8, while ICU's error name is plain ASCII, so Latin-1 decodes it
    // unchanged.
    throw UserError(
        QStringLiteral("%1: %2").arg(QString::fromUtf8(what), QString::fromLatin1(u_errorName(status))));
}

} // namespace quorin
