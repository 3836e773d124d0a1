#include <gtest/gtest.h>
#include "dsp/ClipMath.h"

using morv::ClipMath;

TEST (ClipMath, InitPresetWorkedValues)
{
    EXPECT_NEAR (ClipMath::dbToGain (ClipMath::effectiveDriveDb (0.0f, 3)), 1.4125f, 1e-4f);
}
