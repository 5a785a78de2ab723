#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quorin {

/// The ICU locale id for collation chosen in the environment (LC_ALL, else LC_COLLATE, else LANG);
/// empty, meaning the root collation, when none is set or it names the C or POSIX locale.
std::string collationLocaleFromEnvironment();

/// What two lines may differ in and still count as one line.
struct LineEquivalence {
    bool ignoreCase = true;   ///< letter case, by full case folding
    bool ignoreWidth = false; ///< full-width and half-width forms of a character
    /// accents and other marks, as the locale's collation sees them (its first level alone decides,
    /// with case as well where it is not ignored): é is e, but Swedish å stays a letter of its own
    bool ignoreAccents = false;
};

/// How runs of digits sort: digit by digit, or by the number they write (file9 before file10).
/// By value, numbers that differ only in leading zeros (a01, a1) stay different lines, side by side.
enum class NumberOrder { ByDigits, ByValue };

/// True when ICU has a locale for icuLocale, or icuLocale names the root collation (empty, "root",
/// "C" or "POSIX"); false for a name that ICU takes only by falling back to root ("xx_YY", "chinese").
bool isKnownLocale(const std::string& icuLocale);

/// Locale-aware line order that ignores letter case (or what equivalence says) and nothing else: two
/// lines compare equal exactly when they are the same text but for case (canonically equivalent
/// forms being the same).
class LineCollator {
public:
    /// Opens the collation of icuLocale, falling back to the root collation where ICU has none;
    /// throws UserError when ICU cannot open any.
    explicit LineCollator(const std::string& icuLocale = collationLocaleFromEnvironment(),
                          LineEquivalence equivalence = {}, NumberOrder numbers = NumberOrder::ByDigits);
    LineCollator(const LineCollator& other);
    LineCollator& operator=(const LineCollator&) = delete;
    ~LineCollator();

    /// Negative, zero or positive as a sorts before, equal to or after b.
    int compare(std::u16string_view a, std::u16string_view b) const;

    /// Appends to out the sort key of line: the case-folded line at the collator's settings, so that
    /// two lines are equal exactly when their keys are, and distinctLines orders lines by these keys
    /// compared bytewise.
    void appendSortKey(std::u16string_view line, std::string& out) const;

    /// What lines may differ in and still compare equal.
    LineEquivalence equivalence() const;

    /// How runs of digits sort.
    NumberOrder numberOrder() const;

    /// The locale whose rules are actually in use ("root" when none matched).
    std::string actualLocale() const;

private:
    struct Impl;
    // The sort-key code of the engine reaches the ICU collator through it.
    friend struct LineCollatorAccess;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorin
