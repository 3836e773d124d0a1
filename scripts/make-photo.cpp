// Writes resources/fennik.jpg, the follow card's photo: the drawn avatar, large,
// on the card's ring gradient. 256 x 256, baseline JPEG.
//   fennik_make_photo OUT.jpg
#include "views/FollowCard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: fennik_make_photo OUT.jpg\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI gui;

    constexpr int size = 256;
    juce::Image image (juce::Image::RGB, size, size, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        const float s = (float) size;
        juce::ColourGradient ring (juce::Colour (0xfffeda75), 0.0f, s, juce::Colour (0xff962fbf), s, 0.0f, false);
        ring.addColour (0.35, juce::Colour (0xfffa7e1e));
        ring.addColour (0.65, juce::Colour (0xffd62976));
        g.setGradientFill (ring);
        g.fillAll();

        // A soft dark disc behind the avatar so it reads inside the small round crop.
        g.setColour (juce::Colour (0x5506070b));
        g.fillEllipse (28.0f, 28.0f, s - 56.0f, s - 56.0f);
        morv::ui::drawMascot (g, { 18.0f, 8.0f, s - 36.0f, s - 36.0f });
    }

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);
    if (! stream.openedOk() || ! jpeg.writeImageToStream (image, stream))
    {
        std::cerr << "fennik_make_photo: cannot write " << out.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
