/*
 * Turns a component into an image and judges that image against a stored PNG, giving back a gtest
 * AssertionResult so the caller picks EXPECT or ASSERT. The order of steps matters: update mode
 * writes and returns before anything is compared, leftovers of an earlier failure go next, and a
 * reference that won't load or has another size ends the check before the pixel loop. Both folders
 * come from macros that the build has to define.
 */
#pragma once

// Reference-image comparison for the interface tests.
//
// renderComponent paints a component with the software renderer at a fixed scale.
// matchesReference compares an image with tests/reference-images/NAME.png: a pixel
// counts as different when any channel differs by more than channelTolerance, and
// the comparison fails when more than maxDifferentPixels differ. On failure the
// actual image and a difference image go to ui-failures/ in the build folder and
// the message names the largest difference and where it is.
// FENNIK_UPDATE_REFERENCES=1 rewrites the references instead (look at each one).

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

namespace morv::test
{
// The image measures the local bounds times the scale, so 940 by 372 at 1.5 gives 1410 by 558 and
// needs a reference of its own.
inline juce::Image renderComponent (juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}

inline juce::File referenceImageDir() { return juce::File (FENNIK_REFERENCE_IMAGE_DIR); }
inline juce::File referenceFailureDir() { return juce::File (FENNIK_REFERENCE_FAILURE_DIR); }

inline bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // A JUCE FileOutputStream opens an existing file at its end, so without this the new PNG would
    // be appended behind the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

inline ::testing::AssertionResult matchesReference (const juce::Image& actual, const std::string& name,
                                                     int channelTolerance = 8, int maxDifferentPixels = 24)
{
    const auto refFile = referenceImageDir().getChildFile (juce::String (name) + ".png");
    // Exactly "1" switches to rewriting; "0" or "true" still compares.
    if (const char* update = std::getenv ("FENNIK_UPDATE_REFERENCES"); update != nullptr && std::string (update) == "1")
    {
        if (! writePng (actual, refFile))
            return ::testing::AssertionFailure() << "could not write " << refFile.getFullPathName();
        return ::testing::AssertionSuccess() << "reference rewritten: " << refFile.getFullPathName();
    }

    const auto failActual = referenceFailureDir().getChildFile (juce::String (name) + ".actual.png");
    const auto failDiff = referenceFailureDir().getChildFile (juce::String (name) + ".diff.png");
    // Removed before comparing, so after a pass no failure image of this name is left from an
    // earlier run.
    failActual.deleteFile();
    failDiff.deleteFile();

    // An undecodable file gives an invalid image just as a missing one does, so both end in the
    // message below.
    const auto expected = juce::ImageFileFormat::loadFrom (refFile);
    if (! expected.isValid())
    {
        writePng (actual, failActual);
        return ::testing::AssertionFailure() << "no reference image " << refFile.getFullPathName()
                                             << " (actual written to " << failActual.getFullPathName() << ")";
    }
    // The loop reads both images at the same coordinates, so the sizes must match first.
    if (expected.getWidth() != actual.getWidth() || expected.getHeight() != actual.getHeight())
    {
        writePng (actual, failActual);
        return ::testing::AssertionFailure() << name << ": size " << actual.getWidth() << "x" << actual.getHeight()
                                             << ", reference " << expected.getWidth() << "x" << expected.getHeight();
    }

    juce::Image diff (juce::Image::RGB, actual.getWidth(), actual.getHeight(), true);
    const juce::Image::BitmapData a (actual, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData e (expected, juce::Image::BitmapData::readOnly);
    int different = 0, worst = 0, worstX = 0, worstY = 0;
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const auto ca = a.getPixelColour (x, y);
            const auto ce = e.getPixelColour (x, y);
            // The largest of the four channel differences: (100, 50, 0, 255) against (110, 47, 0,
            // 255) gives 10, which counts at the default tolerance, while 8 would not.
            const int d = juce::jmax (std::abs (ca.getRed() - ce.getRed()), std::abs (ca.getGreen() - ce.getGreen()),
                                      std::abs (ca.getBlue() - ce.getBlue()), std::abs (ca.getAlpha() - ce.getAlpha()));
            if (d > worst)
            {
                worst = d;
                worstX = x;
                worstY = y;
            }
            if (d > channelTolerance)
            {
                ++different;
                // Red with green rising by the difference: slight ones look red, 255 is yellow.
                diff.setPixelAt (x, y, juce::Colour ((juce::uint8) 255, (juce::uint8) juce::jmin (255, d), (juce::uint8) 0));
            }
            else
            {
                // Matching pixels keep the reference at a quarter of its brightness, as a dim
                // backdrop for the marks.
                diff.setPixelAt (x, y, ce.withMultipliedBrightness (0.25f).withAlpha (1.0f));
            }
        }

    if (different <= maxDifferentPixels)
        return ::testing::AssertionSuccess();

    writePng (actual, failActual);
    writePng (diff, failDiff);
    return ::testing::AssertionFailure() << name << ": " << different << " pixels differ by more than " << channelTolerance
                                         << " (allowed " << maxDifferentPixels << "), largest difference " << worst
                                         << " at (" << worstX << ", " << worstY << "); see " << failActual.getFullPathName()
                                         << " and " << failDiff.getFullPathName();
}
} // namespace morv::test
