// The follow card and the credit line: what lies where, what a hover shows, what a
// click opens (recorded through the browser seam), and how both look.
#include "BinaryData.h"
#include "editor/MorvLookAndFeel.h"
#include "editor/Palette.h"
#include "i18n/I18n.h"
#include "ui/ReferenceImage.h"
#include "views/Browser.h"
#include "views/FollowCard.h"

#include <gtest/gtest.h>

namespace
{
using morv::ui::CreditLabel;
using morv::ui::FollowLinks;
using morv::ui::InstaCard;

// The four social addresses differ, so an opened address tells which icon was hit. Their order is
// the order of the item numbers 0 to 3.
FollowLinks testLinks()
{
    FollowLinks l;
    l.profile = "https://example.com/profile";
    l.social = { "https://example.com/ig", "https://example.com/tt", "https://example.com/sc", "https://example.com/th" };
    return l;
}

// Goes through JUCE's image cache, so repeated calls can share one decoded picture.
juce::Image embeddedPhoto() { return juce::ImageCache::getFromMemory (BinaryData::fennik_jpg, BinaryData::fennik_jpgSize); }

// Renders c on the window's background colour, as it sits in the editor.
juce::Image renderOnBackground (juce::Component& c, float scale)
{
    struct Background : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (morv::ui::col::bg0); }
    } background;
    // The background takes only the size of c, while c keeps its own position inside it. A
    // component has to sit at 0, 0 to fill the picture.
    background.setBounds (c.getBounds().withZeroOrigin());
    // Adding c to the background takes it away from its present parent, so that parent is
    // remembered and given c back at the end.
    auto* parent = c.getParentComponent();
    background.addAndMakeVisible (c);
    auto image = morv::test::renderComponent (background, scale);
    // The background is a local object, so c is detached before it goes out of scope.
    background.removeChildComponent (&c);
    if (parent != nullptr)
        parent->addChildComponent (c);
    return image;
}

// A single click without drag, modifiers or a held button. The position is in the coordinates of c
// and also serves as the press position.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
             &c, &c, now, p, now, 1, false };
}

// The language and the browser launcher are global, so each test swaps them in SetUp and puts them
// back in TearDown. Opened addresses land in a list instead of a browser.
class FollowCard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedLanguage = morv::i18n::current();
        morv::i18n::setCurrent (morv::i18n::english);
        // The launcher captures this fixture, so it must not stay installed after the test.
        // TearDown replaces it with an empty one.
        morv::ui::setBrowserLauncher ([this] (const juce::String& a) { opened.add (a); });
    }
    void TearDown() override
    {
        morv::ui::setBrowserLauncher ({});
        morv::i18n::setCurrent (savedLanguage);
    }

    // The hit positions in the tests hold for this size of 246 by 50. The card must be gone before
    // the fixture's look and feel, which it is as a local of the test body.
    std::unique_ptr<InstaCard> makeCard (FollowLinks links = testLinks(), juce::Image photo = embeddedPhoto())
    {
        auto card = std::make_unique<InstaCard> (std::move (links), std::move (photo));
        card->setLookAndFeel (&lookAndFeel);
        card->setBounds (0, 0, 246, 50);
        return card;
    }

    // Clicks at p and returns what opened ("" for nothing).
    juce::String clickAt (juce::Component& c, juce::Point<float> p)
    {
        // Forgets earlier clicks, so the result belongs to this one alone.
        opened.clear();
        // Just the release is sent, so the address has to open on mouse up, without a press before
        // it.
        c.mouseUp (mouseAt (c, p));
        EXPECT_LE (opened.size(), 1);
        return opened.isEmpty() ? juce::String() : opened[0];
    }

    morv::ui::MorvLookAndFeel lookAndFeel;
    juce::StringArray opened;
    int savedLanguage = 0;
};
} // namespace

TEST_F (FollowCard, EveryHitAreaAndWhatItsClickOpens)
{
    auto card = makeCard();
    // On the canvas: photo diameter 40, FOLLOW at x 52..122, icon cells of 22 from x 127.
    struct Case { float x, y; int item; const char* opens; };
    // Items 0 to 3 are the icons, 99 is the photo and the handle row, 100 is FOLLOW and -1 is
    // nothing. Areas include their left edge and exclude their right one: 121.9 is still FOLLOW
    // and 122.0 is not. Icon n starts at 127 + 22 n, so icon 2 starts at 171.
    const Case cases[] = {
        { 52.0f, 25.0f, 100, "https://example.com/profile" },   // FOLLOW, top-left corner
        { 121.9f, 42.9f, 100, "https://example.com/profile" },  // FOLLOW, bottom-right corner
        { 122.0f, 30.0f, -1, "" },                              // just right of FOLLOW
        { 60.0f, 43.0f, -1, "" },                               // just below FOLLOW
        { 127.0f, 23.0f, 0, "https://example.com/ig" },         // first icon cell starts 1 px left of its circle
        { 148.9f, 44.9f, 0, "https://example.com/ig" },
        { 149.0f, 30.0f, 1, "https://example.com/tt" },         // cells touch: TikTok starts where Instagram ends
        { 171.0f, 30.0f, 2, "https://example.com/sc" },
        { 193.0f, 30.0f, 3, "https://example.com/th" },
        { 214.9f, 30.0f, 3, "https://example.com/th" },
        { 215.0f, 30.0f, -1, "" },                              // right of the last icon
        { 150.0f, 45.0f, -1, "" },                              // below the icons
        { 5.0f, 5.0f, 99, "https://example.com/profile" },      // photo
        { 44.9f, 44.9f, 99, "https://example.com/profile" },
        { 46.0f, 30.0f, -1, "" },                               // between photo and FOLLOW
        { 200.0f, 21.9f, 99, "https://example.com/profile" },   // the handle row, anywhere above y 22
        { 240.0f, 2.0f, 99, "https://example.com/profile" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.x) + ", " + juce::String (c.y));
        // The hit test and the click are checked separately, so an item with the right number but
        // the wrong address still fails.
        EXPECT_EQ (card->itemAt ({ c.x, c.y }), c.item);
        EXPECT_EQ (clickAt (*card, { c.x, c.y }), juce::String (c.opens));
    }
}

TEST_F (FollowCard, EmptyAddressesLeaveNoIconNoGapAndNoLink)
{
    auto links = testLinks();
    // Emptying the address removes the icon but does not renumber the others: items 2 and 3 keep
    // their numbers and move into the second and third cells.
    links.social[1] = {}; // no TikTok
    auto card = makeCard (links);
    EXPECT_EQ (card->itemAt ({ 130.0f, 30.0f }), 0);
    EXPECT_EQ (card->itemAt ({ 149.0f, 30.0f }), 2); // SoundCloud moved 22 px left
    EXPECT_EQ (card->itemAt ({ 171.0f, 30.0f }), 3);
    // This cell held the last icon when four were shown. With three it lies past the end.
    EXPECT_EQ (card->itemAt ({ 193.0f, 30.0f }), -1);
    EXPECT_EQ (clickAt (*card, { 150.0f, 30.0f }), "https://example.com/sc");

    FollowLinks none; // no address at all
    auto bare = makeCard (none, {});
    // One position from each of the four cells a full card would have.
    for (float x : { 130.0f, 150.0f, 175.0f, 200.0f })
        EXPECT_EQ (bare->itemAt ({ x, 30.0f }), -1) << x;
    // FOLLOW stays a hit area without a profile address, but a click on it opens nothing. The same
    // goes for the picture.
    EXPECT_EQ (bare->itemAt ({ 60.0f, 30.0f }), 100);
    EXPECT_EQ (clickAt (*bare, { 60.0f, 30.0f }), juce::String());
    EXPECT_EQ (clickAt (*bare, { 20.0f, 20.0f }), juce::String());
}

TEST_F (FollowCard, HoverSetsItemAndTooltipInTheCurrentLanguage)
{
    auto card = makeCard();
    // There is no tooltip until the mouse has been over an item.
    EXPECT_TRUE (card->getTooltip().isEmpty());
    card->mouseMove (mouseAt (*card, { 46.0f, 30.0f })); // empty part of the card
    EXPECT_EQ (card->hoveredItem(), -1);
    EXPECT_TRUE (card->getTooltip().isEmpty());

    // (155 - 127) / 22 is 1.27, so this is the second cell, item 1.
    card->mouseMove (mouseAt (*card, { 155.0f, 30.0f }));
    EXPECT_EQ (card->hoveredItem(), 1);
    EXPECT_EQ (card->getTooltip(), "Fennik on TikTok");

    card->mouseMove (mouseAt (*card, { 60.0f, 30.0f }));
    EXPECT_EQ (card->hoveredItem(), 100);
    EXPECT_EQ (card->getTooltip(), morv::i18n::tr ("insta.tip"));

    // The language changes between two hovers, and the next move has to build its text in the new
    // one, with "op" in place of "on".
    morv::i18n::setCurrent (0);
    card->mouseMove (mouseAt (*card, { 200.0f, 30.0f }));
    EXPECT_EQ (card->hoveredItem(), 3);
    EXPECT_EQ (card->getTooltip(), "Fennik op Threads");

    card->mouseExit (mouseAt (*card, { 300.0f, 30.0f }));
    EXPECT_EQ (card->hoveredItem(), -1);
    // Leaving the card does not empty the tooltip: it holds the general text, although no item is
    // hovered.
    EXPECT_EQ (card->getTooltip(), morv::i18n::tr ("insta.tip"));
    // The line above would also pass if tr handed back the key itself. This one makes sure that a
    // real text exists.
    EXPECT_NE (card->getTooltip(), "insta.tip");
}

TEST_F (FollowCard, CreditLineTextHoverAndLink)
{
    CreditLabel credit ("https://vendor.example.org/", "vendor.example.org");
    credit.setBounds (0, 0, 296, 14);
    EXPECT_EQ (credit.text(), "provided by vendor.example.org / wrenfold");

    // Rendered without a background, so the alpha of a pixel is the opacity of the text drawn
    // there.
    const auto idle = morv::test::renderComponent (credit, 2.0f);
    credit.mouseEnter (mouseAt (credit, { 200.0f, 7.0f }));
    EXPECT_TRUE (credit.isHovered());
    const auto lit = morv::test::renderComponent (credit, 2.0f);
    EXPECT_EQ (clickAt (credit, { 200.0f, 7.0f }), "https://vendor.example.org/");
    credit.mouseExit (mouseAt (credit, { 400.0f, 7.0f }));
    EXPECT_FALSE (credit.isHovered());

    // The text brightens from alpha 0.6 to 1.0 under the mouse.
    auto strongest = [] (const juce::Image& im)
    {
        int best = 0;
        for (int y = 0; y < im.getHeight(); ++y)
            for (int x = 0; x < im.getWidth(); ++x)
                best = juce::jmax (best, (int) im.getPixelAt (x, y).getAlpha());
        return best;
    };
    // Full strokes would go from about 153 to 255 of 255, a step of 102. Asking for more than 60
    // leaves room for thin strokes that never cover a whole pixel.
    EXPECT_GT (strongest (lit), strongest (idle) + 60);
    EXPECT_TRUE (morv::test::matchesReference (renderOnBackground (credit, 2.0f), "credit-line-x2"));
    // The label was left above for the idle picture, so it has to be entered again.
    credit.mouseEnter (mouseAt (credit, { 200.0f, 7.0f }));
    EXPECT_TRUE (morv::test::matchesReference (renderOnBackground (credit, 2.0f), "credit-line-hover-x2"));

    // Without a name the text closes up and loses its slash, and without an address a click opens
    // nothing.
    CreditLabel unlinked ({}, {});
    EXPECT_EQ (unlinked.text(), "provided by wrenfold");
    EXPECT_EQ (clickAt (unlinked, { 200.0f, 7.0f }), juce::String());
}

TEST_F (FollowCard, ReferenceImages)
{
    auto card = makeCard();
    EXPECT_TRUE (morv::test::matchesReference (renderOnBackground (*card, 1.0f), "follow-card-x1"));
    EXPECT_TRUE (morv::test::matchesReference (renderOnBackground (*card, 2.0f), "follow-card-x2"));
    // Sets the hovered item directly, so these pictures do not depend on the hit areas.
    card->setHover (100);
    EXPECT_TRUE (morv::test::matchesReference (renderOnBackground (*card, 2.0f), "follow-card-hover-follow-x2"));
    card->setHover (1);
    EXPECT_TRUE (morv::test::matchesReference (renderOnBackground (*card, 2.0f), "follow-card-hover-tiktok-x2"));

    // No photo: the drawn avatar; no TikTok: the other icons close up.
    auto links = testLinks();
    links.social[1] = {};
    auto fallback = makeCard (links, {});
    EXPECT_TRUE (morv::test::matchesReference (renderOnBackground (*fallback, 2.0f), "follow-card-avatar-no-tiktok-x2"));

    // The four icons and the avatar, large.
    juce::Image sheet (juce::Image::ARGB, 5 * 72, 72, true);
    {
        // The graphics context lives in its own block, so drawing has ended before the sheet is
        // compared. Each cell is 72 wide with a 4 px margin round a 64 px drawing: icon 3 covers x
        // 220 to 284, and the avatar follows from 292.
        juce::Graphics g (sheet);
        g.fillAll (morv::ui::col::bg0);
        for (int i = 0; i < 4; ++i)
            morv::ui::drawSocialIcon (g, i, juce::Rectangle<float> (4.0f + 72.0f * (float) i, 4.0f, 64.0f, 64.0f), morv::ui::col::text);
        morv::ui::drawMascot (g, { 4.0f + 72.0f * 4.0f, 4.0f, 64.0f, 64.0f });
    }
    EXPECT_TRUE (morv::test::matchesReference (sheet, "follow-icons-and-avatar"));
}
