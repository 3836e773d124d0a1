#include "I18nTable.h"

namespace morv::i18n
{

const Entry table[] = {
    { "am.idle", { nullptr, "Play the busiest part of your track and click AUTO MASTER", nullptr, nullptr, nullptr, nullptr } },
};

const std::size_t tableSize = sizeof (table) / sizeof (table[0]);

} // namespace morv::i18n
