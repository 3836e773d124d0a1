// Writes the manual for the browser test.
//   fennik_manual_writer TEMPFOLDER LANGUAGE   the page as MANUAL writes it; prints its path
//   fennik_manual_writer --unfilled FILE      the embedded page with its placeholder left as is
#include "BinaryData.h"
#include "editor/Manual.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: fennik_manual_writer TEMPFOLDER LANGUAGE | --unfilled FILE\n";
        return 2;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (juce::String (argv[1]) == "--unfilled")
    {
        const auto file = cwd.getChildFile (argv[2]);
        if (! file.replaceWithData (BinaryData::Handleiding_html, (size_t) BinaryData::Handleiding_htmlSize))
            return 1;
        std::cout << file.getFullPathName() << "\n";
        return 0;
    }
    const auto file = morv::ui::writeManual (cwd.getChildFile (argv[1]), juce::String (argv[2]).getIntValue());
    if (file == juce::File())
        return 1;
    std::cout << file.getFullPathName() << "\n";
    return 0;
}
