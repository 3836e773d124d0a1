#pragma once

#include <cstddef>

namespace morv::i18n
{

// One row of the translation table: a dotted key and its text in each language
// (nl, en, de, fr, it, es), UTF-8. A null text falls back to the English one.
struct Entry
{
    const char* key;
    const char* text[6];
};

extern const Entry table[];
extern const std::size_t tableSize;

} // namespace morv::i18n
