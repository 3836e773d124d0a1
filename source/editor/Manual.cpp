#include "Manual.h"

namespace morv::ui
{
bool openManualInBrowser (int) { return false; }
} // namespace morv::ui
