/*
 * Builds JSON values and writes them as indented text. Scalars are converted to their final JSON
 * text on creation, while arrays and objects hold child values in insertion order, which dump
 * walks recursively. Strings and object keys go through the same escaping.
 */
#include "Json.h"
#include "Console.h"

#include <cmath>

namespace morv::cli
{

namespace
{
juce::String quoted (const juce::String& s)
{
    juce::String out = "\"";
    // Steps through whole characters, not bytes, so text outside ASCII passes unchanged.
    for (auto p = s.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        switch (c)
        {
            case '"':  out << "\\\""; break;
            case '\\': out << "\\\\"; break;
            case '\n': out << "\\n"; break;
            case '\r': out << "\\r"; break;
            case '\t': out << "\\t"; break;
            default:
                if (c < 0x20)
                    out << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
                else
                    out += juce::String::charToString (c);
        }
    }
    return out + "\"";
}
} // namespace

Json Json::null()                    { return Json (Kind::scalar, "null"); }
Json Json::boolean (bool v)          { return Json (Kind::scalar, v ? "true" : "false"); }
Json Json::string (const juce::String& v) { return Json (Kind::scalar, quoted (v)); }
Json Json::array()                   { return Json (Kind::array); }
Json Json::object()                  { return Json (Kind::object); }

Json Json::number (double v, int maxDecimals)
{
    // JSON has no NaN or infinity. The test must come before compactNumber, which would turn them
    // into a believable 0.
    if (! std::isfinite (v))
        return null();
    return Json (Kind::scalar, compactNumber (v, maxDecimals));
}

// Adds at the end without looking for the key, so a key set twice is written twice. Returning the
// object allows chained calls.
Json& Json::set (const juce::String& key, Json value)
{
    jassert (kind == Kind::object);
    members.emplace_back (key, std::move (value));
    return *this;
}

Json& Json::append (Json value)
{
    jassert (kind == Kind::array);
    // The empty key lets arrays share the objects' storage; dump does not print it.
    members.emplace_back (juce::String(), std::move (value));
    return *this;
}

const Json& Json::firstMember() const
{
    // The caller must make sure there is a member: the assertion acts in debug builds only, and
    // front() of an empty vector is undefined.
    jassert (! members.empty());
    return members.front().second;
}

juce::String Json::dump (int indent) const
{
    if (kind == Kind::scalar)
        return text;

    const char open = kind == Kind::array ? '[' : '{';
    const char close = kind == Kind::array ? ']' : '}';
    if (members.empty())
        return juce::String::charToString (open) + juce::String::charToString (close);

    // Members sit one level deeper than their container: two spaces at level 0, four at level 1.
    // The opening bracket gets no padding because the parent has already begun that line.
    const auto pad = juce::String::repeatedString (" ", (indent + 1) * 2);
    juce::String out = juce::String::charToString (open) + "\n";
    for (size_t i = 0; i < members.size(); ++i)
    {
        out << pad;
        if (kind == Kind::object)
            out << quoted (members[i].first) << ": ";
        out << members[i].second.dump (indent + 1);
        out << (i + 1 < members.size() ? ",\n" : "\n");
    }
    // No line break follows the closing bracket, so the parent can put its comma right after it.
    out << juce::String::repeatedString (" ", indent * 2) << juce::String::charToString (close);
    return out;
}

} // namespace morv::cli
