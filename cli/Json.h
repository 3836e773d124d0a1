#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace morv::cli
{

// A small JSON value that keeps the order of object keys and writes numbers with
// a chosen number of decimals (the framework's writer prints every binary digit).
class Json
{
public:
    static Json null();
    static Json boolean (bool value);
    static Json number (double value, int maxDecimals = 6); // non-finite values become null
    static Json string (const juce::String& value);
    static Json array();
    static Json object();

    Json& set (const juce::String& key, Json value); // objects
    Json& append (Json value);                        // arrays
    const Json& firstMember() const;                  // arrays and objects with members

    juce::String dump (int indent = 0) const; // two spaces per level

private:
    enum class Kind { scalar, array, object };
    explicit Json (Kind k, juce::String t = {}) : kind (k), text (std::move (t)) {}

    Kind kind;
    juce::String text;                                  // scalars: their JSON text
    std::vector<std::pair<juce::String, Json>> members; // arrays use empty keys
};

} // namespace morv::cli
