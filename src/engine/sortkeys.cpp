/*
 * Turns a failed ICU status into a UserError naming the error.
 */
#include "sortkeys_p.h"

#include "quorin/usererror.h"

namespace quorin {

void throwIfFailed(UErrorCode status) {
    if (U_FAILURE(status))
        throw UserError(QStringLiteral("Collation failed: %1").arg(QString::fromLatin1(u_errorName(status))));
}

} // namespace quorin
