#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace morv::ui
{
// One social page of the follow card. The addresses are build settings
// (FENNIK_URL_* in CMake); an empty address means the network is not shown.
struct SocialLink
{
    const char* name;
    const char* address;
    int icon;
};

// Instagram, TikTok, SoundCloud and Threads, in this order (icons 0..3).
const std::array<SocialLink, 4>& socialLinks();

// The profile the photo, the handle and FOLLOW open; the vendor's page and the
// domain the credit line names. Build settings like the social addresses.
extern const juce::String profileUrl;
extern const juce::String rolvexUrl;
extern const juce::String creditDomain;

// The addresses one card uses: by default the build settings above.
struct FollowLinks
{
    juce::String profile;
    std::array<juce::String, 4> social;

    static FollowLinks fromBuild();
};

// The follow card of the title bar: round photo, handle, FOLLOW and one round
// icon per social page with an address. Clicks open the pages in the browser.
class InstaCard : public juce::Component, public juce::SettableTooltipClient
{
public:
    InstaCard();
    // With other addresses, or another photo (an invalid image draws the avatar).
    InstaCard (FollowLinks links, juce::Image photo);

    // What lies under p: 100 FOLLOW, 0..3 a social icon, 99 photo and handle, -1 nothing.
    int itemAt (juce::Point<float> p) const;
    int hoveredItem() const noexcept { return hover; }

    void setHover (int h);

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    float photoDiameter() const noexcept;
    // Left edge of the icon cell of link i, or a negative value when it has no address.
    float iconCellX (int i) const noexcept;

    juce::Image photo;
    int hover = -1;
    FollowLinks links;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstaCard)
};

// The credit line below the loudness panel; opens the vendor's page.
class CreditLabel : public juce::Component
{
public:
    CreditLabel();
    CreditLabel (juce::String address, juce::String domain);

    juce::String text() const;
    bool isHovered() const noexcept { return hover; }

    void paint (juce::Graphics&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    bool hover = false;
    juce::String address, domain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CreditLabel)
};

// The drawn avatar, also used as the logo in the title bar.
void drawMascot (juce::Graphics& g, juce::Rectangle<float> area);
// One of the card's link icons.
void drawSocialIcon (juce::Graphics& g, int icon, juce::Rectangle<float> area, juce::Colour colour);
} // namespace morv::ui
