/*
 * Turns typed text into a cleaned name or an error message. check_name() decodes the bytes to code
 * points, refuses forbidden ones, trims both ends with invisible() and composes what is left.
 */
#include "core/names.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

namespace brenso {

namespace {

// Blank to the eye: white space and the code points Unicode says to draw as nothing.
bool invisible(UChar32 c) {
    // U+2800 has neither property, so it is listed by itself.
    return u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           c == 0x2800 /* braille blank */;
}

}  // namespace

CheckedName check_name(std::string_view raw, std::string_view label) {
    const std::string who(label);
    std::vector<UChar32> points;
    for (int32_t i = 0, n = static_cast<int32_t>(raw.size()); i < n;) {
        UChar32 c;
        U8_NEXT(raw.data(), i, n, c);
        if (c < 0) return {{}, who + " is not valid text"};
        points.push_back(c);
    }
    // Runs over the untrimmed text, so a tab at either end is refused and not stripped. Direction
    // controls can also count as invisible, and trimming first would drop them silently.
    for (UChar32 c : points) {
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)
            return {{}, who + " must not contain control characters or line breaks"};
        if (u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL))
            return {{}, who + " must not contain characters that change the text direction"};
    }
    // For a zero-width space, "Acme" and a space, begin stops at 1 and end at 5. If everything is
    // invisible they meet, and the result is empty text without an error.
    std::size_t begin = 0, end = points.size();
    while (begin < end && invisible(points[begin])) ++begin;
    while (end > begin && invisible(points[end - 1])) --end;
    icu::UnicodeString text;
    for (std::size_t i = begin; i < end; ++i) text.append(points[i]);
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return {{}, who + " is not valid text"};
    auto composed = nfc->normalize(text, status);
    if (U_FAILURE(status)) return {{}, who + " is not valid text"};
    CheckedName out;
    composed.toUTF8String(out.text);
    return out;
}

}  // namespace brenso
