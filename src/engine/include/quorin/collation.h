#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorin {

/// The ICU locale id for collation chosen in the environment (LC_ALL, else LC_COLLATE, else LANG);
/// empty, meaning the root collation, when none is set or it names the C or POSIX locale.
std::string collationLocaleFromEnvironment();

/// True when ICU has a locale for icuLocale, or icuLocale names the root collation (empty, "root",
/// "C" or "POSIX"); false for a name that ICU takes only by falling back to root ("xx_YY", "chinese").
bool isKnownLocale(const std::string& icuLocale);

/// Locale-aware line order that ignores letter case and nothing else: two lines compare equal
/// exactly when they are the same text but for case (canonically equivalent forms being the same).
class LineCollator {
public:
    /// Opens the collation of icuLocale, falling back to the root collation where ICU has none;
    /// throws UserError when ICU cannot open any.
    explicit LineCollator(const std::string& icuLocale = collationLocaleFromEnvironment());
    LineCollator(const LineCollator& other);
    LineCollator& operator=(const LineCollator&) = delete;
    ~LineCollator();

    /// Negative, zero or positive as a sorts before, equal to or after b.
    int compare(std::u16string_view a, std::u16string_view b) const;

    /// Appends to out the sort key of line: the case-folded line at the collator's settings, so that
    /// two lines are equal exactly when their keys are, and distinctLines orders lines by these keys
    /// compared bytewise.
    void appendSortKey(std::u16string_view line, std::string& out) const;

    /// The locale whose rules are actually in use ("root" when none matched).
    std::string actualLocale() const;

private:
    struct Impl;
    // The sort-key code of the engine reaches the ICU collator through it.
    friend struct LineCollatorAccess;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorin
