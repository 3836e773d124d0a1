/*
 * Draws the follow card, the credit line and their vector icons, and turns clicks on them into
 * browser pages. FollowLinks carries the addresses into the card, and an entry's index there is
 * also its index in socialLinks(), the number itemAt returns and the value kept in hover. Mouse
 * moves go through itemAt to setHover, which repaints, and mouseUp asks itemAt again to choose the
 * page. Hit testing and painting share photoDiameter and iconCellX but repeat the FOLLOW and icon
 * sizes as literals, so a layout change has to be made in both.
 */
#include "FollowCard.h"

#include "BinaryData.h"
#include "Browser.h"
#include "editor/Palette.h"
#include "i18n/I18n.h"

#include <cmath>

// Web addresses come from the build (CMake cache variables FENNIK_URL_*).
#ifndef FENNIK_URL_INSTAGRAM
 #define FENNIK_URL_INSTAGRAM ""
#endif
#ifndef FENNIK_URL_TIKTOK
 #define FENNIK_URL_TIKTOK ""
#endif
#ifndef FENNIK_URL_SOUNDCLOUD
 #define FENNIK_URL_SOUNDCLOUD ""
#endif
#ifndef FENNIK_URL_THREADS
 #define FENNIK_URL_THREADS ""
#endif
#ifndef FENNIK_URL_PROFILE
 #define FENNIK_URL_PROFILE ""
#endif
#ifndef FENNIK_URL_VENDOR
 #define FENNIK_URL_VENDOR ""
#endif
#ifndef FENNIK_CREDIT_DOMAIN
 #define FENNIK_CREDIT_DOMAIN ""
#endif

namespace morv::ui
{
// The position in this table matters more than the icon field: FollowLinks::social, itemAt and the
// tooltip all use the same index, so reordering rows moves addresses, names and drawings together
// only for links taken from fromBuild.
const std::array<SocialLink, 4>& socialLinks()
{
    static const std::array<SocialLink, 4> links { {
        { "Instagram", FENNIK_URL_INSTAGRAM, 0 },
        { "TikTok", FENNIK_URL_TIKTOK, 1 },
        { "SoundCloud", FENNIK_URL_SOUNDCLOUD, 2 },
        { "Threads", FENNIK_URL_THREADS, 3 },
    } };
    return links;
}

// The extern declarations in the header give these const objects external linkage. They are built
// during static initialisation, so a static object in another source file can't count on them in
// its own constructor.
const juce::String profileUrl { FENNIK_URL_PROFILE };
const juce::String rolvexUrl { FENNIK_URL_VENDOR };
const juce::String creditDomain { FENNIK_CREDIT_DOMAIN };

// Copies the table's addresses into strings the card owns. One index walks both arrays, so they
// need the same length, 4 at present.
FollowLinks FollowLinks::fromBuild()
{
    FollowLinks l;
    l.profile = profileUrl;
    for (size_t i = 0; i < l.social.size(); ++i)
        l.social[i] = socialLinks()[i].address;
    return l;
}

namespace
{
const juce::Colour white = juce::Colours::white;
const char* const handle = "@fennik_techno";
} // namespace

//==============================================================================
InstaCard::InstaCard()
    : InstaCard (FollowLinks::fromBuild(),
                 juce::ImageCache::getFromMemory (BinaryData::fennik_jpg, BinaryData::fennik_jpgSize))
{
}

// An image that could not be decoded arrives here as an invalid one and paint then falls back to
// drawMascot. The hand cursor belongs to the whole component, including spots where itemAt returns
// -1.
InstaCard::InstaCard (FollowLinks l, juce::Image p) : photo (std::move (p)), links (std::move (l))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Leaves 5 px above and below the photo, so a card 54 px high gets a diameter of 44. The floor at
// 0 keeps a very low card from producing negative ellipse sizes.
float InstaCard::photoDiameter() const noexcept { return juce::jmax ((float) getHeight() - 10.0f, 0.0f); }

// Packs the visible icons without gaps by counting only the earlier links that have an address.
// With a diameter of 44 the first icon sits at 44 + 12 + 76 = 132; if link 1 is empty, link 2 has
// one icon before it and lands at 154 instead of 176.
float InstaCard::iconCellX (int i) const noexcept
{
    if (i < 0 || i >= (int) links.social.size() || links.social[(size_t) i].isEmpty())
        return -1.0f;
    int before = 0;
    for (int k = 0; k < i; ++k)
        before += links.social[(size_t) k].isNotEmpty() ? 1 : 0;
    return photoDiameter() + 12.0f + 76.0f + 22.0f * (float) before;
}

// The zones don't overlap, so the order of the tests doesn't affect the result: the top strip ends
// at y 22, the icons start at 23 and FOLLOW at 25, and the photo ends 7 px left of x0.
int InstaCard::itemAt (juce::Point<float> p) const
{
    const float d = photoDiameter();
    const float x0 = d + 12.0f;

    if (p.x >= x0 && p.x < x0 + 70.0f && p.y >= 25.0f && p.y < 43.0f)
        return 100;

    for (int i = 0; i < (int) links.social.size(); ++i)
    {
        // The hit cell is 22 px wide around a 20 px circle, the same as the icon spacing, so
        // neighbouring cells meet without a dead gap. A missing address gives -1, which the first
        // test rejects.
        const float u = iconCellX (i);
        if (u >= 0.0f && p.x >= u - 1.0f && p.x < u + 21.0f && p.y >= 23.0f && p.y < 45.0f)
            return i;
    }

    // The photo is hit by its bounding square, corners included, and the strip above y 22 counts
    // across the full width, not only over the handle's text.
    if ((p.x >= 5.0f && p.x < 5.0f + d && p.y >= 5.0f && p.y < 5.0f + d) || p.y < 22.0f)
        return 99;
    return -1;
}

// Returning early for an unchanged item keeps mouse moves inside one zone from repainting the card
// or setting the tooltip again.
void InstaCard::setHover (int h)
{
    if (h == hover)
        return;
    hover = h;
    // Only icon numbers name a network; 99, 100 and -1 all take the general tip. The jmin keeps
    // the table index valid for any value up to 9, so 7 would read entry 3.
    if (h >= 0 && h <= 9)
        setTooltip (morv::i18n::trf ("insta.on", { { "p", juce::String (socialLinks()[(size_t) juce::jmin (h, 3)].name) } }));
    else
        setTooltip (morv::i18n::tr ("insta.tip"));
    repaint();
}

void InstaCard::mouseMove (const juce::MouseEvent& e) { setHover (itemAt (e.position)); }

void InstaCard::mouseExit (const juce::MouseEvent&)
{
    if (hover == -1)
        return;
    hover = -1;
    setTooltip (morv::i18n::tr ("insta.tip"));
    repaint();
}

// itemAt returns an icon number only for a link with an address, so the icon branch never opens an
// empty one.
void InstaCard::mouseUp (const juce::MouseEvent& e)
{
    const int i = itemAt (e.position);
    if (i == 99 || i == 100)
        openInBrowser (links.profile);
    else if (i >= 0 && i < (int) links.social.size())
        openInBrowser (links.social[(size_t) i]);
}

void InstaCard::paint (juce::Graphics& g)
{
    const float d = photoDiameter();
    const float x0 = d + 12.0f;
    const bool anyHover = hover != -1;

    // Card
    const auto card = juce::Rectangle<float> (1.0f, 1.0f, juce::jmax ((float) getWidth() - 2.0f, 0.0f),
                                              juce::jmax ((float) getHeight() - 2.0f, 0.0f));
    // The card rectangle is inset by 1 px so that its 1 px outline, centred on the edge, stays
    // inside the component.
    g.setColour (white.withAlpha (anyHover ? 0.06f : 0.04f));
    g.fillRoundedRectangle (card, 12.0f);
    g.setColour (white.withAlpha (anyHover ? 0.16f : 0.08f));
    g.drawRoundedRectangle (card, 12.0f, 1.0f);

    // Photo ring
    juce::ColourGradient ring (juce::Colour (0xfffeda75), 5.0f, 5.0f + d, juce::Colour (0xff962fbf), 5.0f + d, 5.0f, false);
    ring.addColour (0.35, juce::Colour (0xfffa7e1e));
    ring.addColour (0.65, juce::Colour (0xffd62976));
    // The ring is made of stacked discs around one centre. For a diameter of 44 they are 44 px of
    // gradient, 39 px of background and a 37 px photo, which leaves a 2.5 px coloured ring and a 1
    // px dark gap.
    g.setGradientFill (ring);
    g.fillEllipse (5.0f, 5.0f, d, d);
    g.setColour (col::bg0);
    g.fillEllipse (7.5f, 7.5f, juce::jmax (d - 5.0f, 0.0f), juce::jmax (d - 5.0f, 0.0f));

    // Photo, or the drawn avatar
    if (photo.isValid())
    {
        const auto inner = juce::Rectangle<float> (8.5f, 8.5f, juce::jmax (d - 7.0f, 0.0f), juce::jmax (d - 7.0f, 0.0f));
        // The saved state ends with this block, so the circular clip doesn't cut off the handle,
        // button and icons painted afterwards. The fillDestination placement crops a photo that
        // isn't square rather than leaving bars.
        juce::Graphics::ScopedSaveState save (g);
        juce::Path circle;
        circle.addEllipse (inner);
        g.reduceClipRegion (circle);
        g.drawImage (photo, inner, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
    }
    else
    {
        drawMascot (g, { 10.5f, 10.5f, juce::jmax (d - 11.0f, 0.0f), juce::jmax (d - 11.0f, 0.0f) });
    }

    // Handle
    g.setColour (col::text);
    g.setFont (juce::Font (12.5f, juce::Font::bold));
    g.drawText (handle, juce::Rectangle<float> (x0, 4.0f, 150.0f, 18.0f), juce::Justification::centredLeft, true);

    // FOLLOW button
    const auto follow = juce::Rectangle<float> (x0, 25.0f, 70.0f, 18.0f);
    juce::ColourGradient grad (juce::Colour (0xfffa7e1e), x0, 0.0f, juce::Colour (0xff962fbf), x0 + 70.0f, 0.0f, false);
    grad.addColour (0.5, juce::Colour (0xffd62976));
    g.setGradientFill (grad);
    g.fillRoundedRectangle (follow, 9.0f);
    if (hover == 100)
    {
        g.setColour (white.withAlpha (0.18f));
        g.fillRoundedRectangle (follow, 9.0f);
    }
    g.setColour (white);
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    // The text box is 4 px narrower than the button on each side. A long translation is squeezed
    // to as little as 70% of its width to stay on one line.
    g.drawFittedText (morv::i18n::tr ("insta.follow"), juce::Rectangle<int> (juce::roundToInt (x0) + 4, 25, 62, 18),
                      juce::Justification::centred, 1, 0.7f);

    // Icons
    for (int i = 0; i < (int) links.social.size(); ++i)
    {
        const float u = iconCellX (i);
        if (u < 0.0f)
            continue;
        g.setColour (white.withAlpha (hover == i ? 0.16f : 0.06f));
        g.fillEllipse (u, 24.0f, 20.0f, 20.0f);
        drawSocialIcon (g, socialLinks()[(size_t) i].icon, { u + 2.0f, 26.0f, 16.0f, 16.0f },
                        hover == i ? col::text : col::dim.brighter (0.3f));
    }
}

//==============================================================================
CreditLabel::CreditLabel() : CreditLabel (rolvexUrl, creditDomain) {}

CreditLabel::CreditLabel (juce::String a, juce::String d) : address (std::move (a)), domain (std::move (d)) {}

// The separator is added together with the domain, so an empty domain leaves no stray slash.
juce::String CreditLabel::text() const
{
    return "provided by " + (domain.isNotEmpty() ? domain + " / " : juce::String()) + "wrenfold";
}

void CreditLabel::paint (juce::Graphics& g)
{
    g.setFont (juce::Font (9.5f));
    g.setColour (col::dim.withAlpha (hover ? 1.0f : 0.6f));
    g.drawText (text(), getLocalBounds(), juce::Justification::centredRight, true);
}

void CreditLabel::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void CreditLabel::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void CreditLabel::mouseUp (const juce::MouseEvent&) { openInBrowser (address); }

//==============================================================================
void drawSocialIcon (juce::Graphics& g, int icon, juce::Rectangle<float> area, juce::Colour colour)
{
    // Shapes are placed as fractions of the width around the centre, so an area that isn't square
    // doesn't stretch them. The stroke widths are fixed and look heavier on small icons.
    const float w = area.getWidth();
    const auto c = area.getCentre();
    g.setColour (colour);

    switch (icon)
    {
        case 0: // Instagram: rounded square, lens, flash dot
        {
            // The inset comes from the width on both axes; capping it at half of each side keeps a
            // very flat area from giving a negative box.
            const auto box = area.reduced (juce::jmin (0.18f * w, area.getWidth() * 0.5f),
                                           juce::jmin (0.18f * w, area.getHeight() * 0.5f));
            g.drawRoundedRectangle (box, 0.2f * w, 1.4f);
            const float lens = 0.32f * w;
            g.drawEllipse (c.x - lens * 0.5f, c.y - lens * 0.5f, lens, lens, 1.4f);
            const float dot = 0.09f * w;
            g.fillEllipse (c.x + 0.18f * w - dot * 0.5f, c.y - 0.18f * w - dot * 0.5f, dot, dot);
            break;
        }
        case 1: // TikTok: a note with its flag
        {
            // The note head ends at -0.02w and the stem begins at -0.04w, so the two overlap and
            // read as one shape. The flag starts inside the top of the stem for the same reason.
            g.fillEllipse (c.x - 0.24f * w, c.y + 0.02f * w, 0.22f * w, 0.2f * w);
            g.fillRect (c.x - 0.04f * w, c.y - 0.28f * w, 0.09f * w, 0.42f * w);
            juce::Path flag;
            flag.startNewSubPath (c.x + 0.03f * w, c.y - 0.28f * w);
            flag.quadraticTo (c.x + 0.08f * w, c.y - 0.12f * w, c.x + 0.26f * w, c.y - 0.1f * w);
            g.strokePath (flag, juce::PathStrokeType (1.6f));
            break;
        }
        case 2: // SoundCloud: a cloud with bars in front
        {
            g.fillEllipse (c.x - 0.02f * w, c.y - 0.16f * w, 0.26f * w, 0.26f * w);
            g.fillEllipse (c.x + 0.12f * w, c.y - 0.06f * w, 0.18f * w, 0.18f * w);
            g.fillRect (c.x + 0.02f * w, c.y, 0.2f * w, 0.12f * w);
            // Each bar's top rises by as much as its height grows, so all four stand on the
            // cloud's base line at +0.12w. The last one runs from -0.14w with a height of 0.26w.
            for (int k = 0; k < 4; ++k)
                g.fillRect (c.x - 0.3f * w + 0.07f * w * (float) k, c.y - (0.02f + 0.04f * (float) k) * w,
                            0.035f * w, (0.14f + 0.04f * (float) k) * w);
            break;
        }
        default: // Threads
            g.setFont (juce::Font (0.7f * w, juce::Font::bold));
            g.drawText ("@", area.translated (0.0f, -0.04f * w), juce::Justification::centred, true);
            break;
    }
}

void drawMascot (juce::Graphics& g, juce::Rectangle<float> area)
{
    // Everything below is laid out on a 44 by 44 grid, symmetrical about x = 22, and the transform
    // fits that grid to the area. The saved state takes the transform off again for the caller.
    juce::Graphics::ScopedSaveState save (g);
    g.addTransform (juce::AffineTransform::scale (area.getWidth() / 44.0f, area.getHeight() / 44.0f)
                        .translated (area.getX(), area.getY()));

    // The ear is built around the origin and rotated before it is moved, so (tx, ty) is the pivot
    // near its base. A negative angle leans it to the left; moving first would swing it around the
    // grid's corner.
    auto ear = [] (float x, float y, float w, float h, float r, float angle, float tx, float ty, juce::Path& p)
    {
        juce::Path e;
        e.addRoundedRectangle (x, y, w, h, r);
        e.applyTransform (juce::AffineTransform::rotation (angle).translated (tx, ty));
        p.addPath (e);
    };

    juce::Path outer;
    ear (-3.2f, -15.0f, 6.4f, 16.0f, 3.2f, -0.22f, 17.5f, 23.0f, outer);
    ear (-3.2f, -15.0f, 6.4f, 16.0f, 3.2f, 0.22f, 26.5f, 23.0f, outer);
    outer.addEllipse (12.5f, 20.5f, 19.0f, 15.0f);
    g.setColour (col::hot.withAlpha (0.25f));
    // Stroked before the fill, which covers the inner half of the 4 unit line and leaves a soft
    // halo of about 2 units outside.
    g.strokePath (outer, juce::PathStrokeType (4.0f));
    g.setGradientFill (juce::ColourGradient (col::hot, 22.0f, 4.0f, col::orange, 22.0f, 40.0f, false));
    g.fillPath (outer);

    juce::Path inner;
    ear (-1.4f, -12.0f, 2.8f, 11.0f, 1.4f, -0.22f, 17.5f, 22.5f, inner);
    ear (-1.4f, -12.0f, 2.8f, 11.0f, 1.4f, 0.22f, 26.5f, 22.5f, inner);
    g.setColour (juce::Colour (0xffffc2d4));
    g.fillPath (inner);

    g.setColour (col::bg0);
    g.fillEllipse (17.0f, 25.5f, 3.0f, 3.0f);
    g.fillEllipse (24.0f, 25.5f, 3.0f, 3.0f);

    juce::Path mouth;
    mouth.startNewSubPath (14.0f, 31.5f);
    for (int i = 1; i <= 24; ++i)
    {
        const float t = (float) i / 24.0f;
        const float s = 1.2f * std::sin (t * juce::MathConstants<float>::twoPi * 1.5f);
        // Flattens the wave's peaks: at s = 0.5 the slope reaches 31.5 - 1.3 = 30.2, exactly the
        // plateau, and at -0.5 it reaches 32.8, so the line has no jumps. One and a half periods
        // give two raised plateaus with a lowered one between them.
        const float y = s < -0.5f ? 32.8f : (s > 0.5f ? 30.2f : 31.5f - 2.6f * s);
        mouth.lineTo (14.0f + 16.0f * t, y);
    }
    g.setColour (col::bg0.withAlpha (0.85f));
    g.strokePath (mouth, juce::PathStrokeType (1.3f));
}
} // namespace morv::ui
