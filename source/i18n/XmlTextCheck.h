#pragma once

#include <cstddef>
#include <string_view>

namespace morv
{

namespace detail
{
inline bool isXmlNameChar (char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || c == '_' || c == '-' || c == ':' || c == '.' || (unsigned char) c >= 0x80;
}

inline bool isXmlSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the tag that starts at text[i] ('<' and a name) is a well-formed empty
// element (<name a="..." b='...'/>), which opens no level of nesting.
inline bool isEmptyElementTag (std::string_view text, std::size_t i) noexcept
{
    std::size_t j = i + 1;
    while (j < text.size() && isXmlNameChar (text[j]))
        ++j;
    for (;;)
    {
        while (j < text.size() && isXmlSpace (text[j]))
            ++j;
        if (j + 1 < text.size() && text[j] == '/' && text[j + 1] == '>')
            return true;
        const auto nameStart = j;
        while (j < text.size() && isXmlNameChar (text[j]))
            ++j;
        if (j == nameStart || j >= text.size() || text[j] != '=' || j + 1 >= text.size())
            return false;
        const char quote = text[++j];
        if (quote != '"' && quote != '\'')
            return false;
        const auto end = text.find (quote, j + 1);
        if (end == std::string_view::npos || text.substr (j + 1, end - j - 1).find ('&') != std::string_view::npos)
            return false; // an entity may make the reader see the tag end elsewhere
        j = end + 1;
    }
}
} // namespace detail

// Whether text may be handed to the framework's XML reader (JUCE 7.0.5). That
// reader runs past the end of its text on malformed UTF-8 (a lead byte without
// its continuation bytes), never returns from a processing instruction that
// stands between character data ("<a>x<?p?>y"), and recurses once per level of
// nesting until the stack runs out. Everything this system writes as XML (saved
// states, the settings file) is valid UTF-8, has no processing instruction but
// the leading declaration and holds a couple of elements with content (the
// rest are empty elements), so text failing any of these tests is damaged and is
// better not read at all. Used by the language store and the state restore.
inline bool isSafeForXmlReader (std::string_view text) noexcept
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto c = (unsigned char) text[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        const std::size_t extra = (c >= 0xc2 && c <= 0xdf) ? 1 : (c >= 0xe0 && c <= 0xef) ? 2 : (c >= 0xf0 && c <= 0xf4) ? 3 : 0;
        if (extra == 0 || text.size() - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if (((unsigned char) text[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }

    std::size_t start = text.compare (0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0; // a byte-order mark
    start = text.find_first_not_of (" \t\r\n", start);
    auto pi = text.find ("<?");
    if (pi != std::string_view::npos && pi == start && text.compare (pi, 5, "<?xml") == 0)
        pi = text.find ("<?", pi + 2); // the declaration
    if (pi != std::string_view::npos)
        return false;

    // Every start tag that is not plainly an empty element counts, closed or not:
    // never fewer than the levels the reader would recurse into.
    constexpr int maxElementsWithContent = 64;
    int withContent = 0;
    for (auto i = text.find ('<'); i != std::string_view::npos; i = text.find ('<', i + 1))
        if (i + 1 < text.size() && detail::isXmlNameChar (text[i + 1]) && ! detail::isEmptyElementTag (text, i)
            && ++withContent > maxElementsWithContent)
            return false;
    return true;
}

} // namespace morv
