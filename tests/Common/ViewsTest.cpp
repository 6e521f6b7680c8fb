// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelHarness.h"

#include "Linux/Fonts/SystemFonts.h"
#include "Loader/TxtLoader.h"

// What each state shows, on the panel as rendered.
namespace
{
// Slots are in the panel's own coordinates and share a 20 pixel margin with the row: the right
// slot ends at 280 + 100 = 380, and so does the row, at 20 + 360. A view with one button puts it
// in the right slot; the left slot is used only beside it.
const juce::Rectangle<int> rightSlot (280, 110, 100, 20);
const juce::Rectangle<int> leftSlot (170, 110, 100, 20);
const juce::Rectangle<int> widgetRow (20, 70, 360, 20);

// Looks the string up at the moment of the call, so expectations built from it follow whichever
// language is selected by then.
juce::String text (unsigned int id)
{
    return TxtLoader::getInstance()->getString (id);
}

struct View
{
    juce::Image image;
    juce::String text;
    // Both stay empty, at x = 0, when the panel lays out no glyphs, so a check for x = 20 or x =
    // 105 then fails.
    juce::Rectangle<float> firstGlyph, lastGlyph;
};

// Renders the panel, and saves the picture when QRX_SCREENSHOT_DIR names a folder.
View render (PanelHarness& h, const char* name)
{
    View view;
    view.image = h.panel->createComponentSnapshot (h.panel->getLocalBounds(), true, 1.0f);
    view.text = h.getText();

    auto layout = h.panel->getTextLayout();
    if (layout.getNumGlyphs() > 0)
    {
        view.firstGlyph = layout.getBoundingBox (0, 1, true);
        view.lastGlyph = layout.getBoundingBox (layout.getNumGlyphs() - 1, 1, true);
    }

    if (auto* folder = std::getenv ("QRX_SCREENSHOT_DIR"))
    {
        juce::FileOutputStream out (juce::File (folder).getChildFile (juce::String (name) + ".png"));
        // A juce::FileOutputStream on an existing file starts at its end. Going back to 0 and
        // truncating replaces an earlier picture instead of appending to it.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (view.image, out);
    }

    return view;
}

// The warning sign's yellow fills much of the icon rectangle; texts there are black.
bool hasIcon (const View& view)
{
    int yellow = 0;

    // Scans the 64 x 64 square from (20, 15). White fails the blue limit and black fails the red
    // one, so neither background nor text is counted.
    for (int y = 15; y < 79; ++y)
    {
        for (int x = 20; x < 84; ++x)
        {
            const auto pixel = view.image.getPixelAt (x, y);
            yellow += (pixel.getRed() > 200 && pixel.getGreen() > 150 && pixel.getBlue() < 80) ? 1 : 0;
        }
    }

    // 500 of the 4096 pixels is about an eighth, which leaves room for the sign's dark parts and
    // blended edges.
    return yellow > 500;
}

void expectButton (AlineButton* button, const juce::String& caption, juce::Rectangle<int> slot)
{
    EXPECT_TRUE (button->isVisible()) << button->getName();
    EXPECT_EQ (button->getButtonText(), caption) << button->getName();
    EXPECT_EQ (button->getBounds(), slot) << button->getName();
}

// The second text stands one blank line below the header's last line.
void expectSecondTextBelowABlankLine (PanelHarness& h, float headerTop)
{
    auto layout = h.panel->getTextLayout();
    // The values of -1 remain if no glyph is found at the indent, and the checks below then fail.
    float secondTop = -1.0f, secondLeft = -1.0f;

    for (int i = 1; i < layout.getNumGlyphs(); ++i)
    {
        // The second text is told from the header by its indent: its lines start at x = 40, the
        // header at 20. Whitespace is skipped so that the box belongs to a visible character.
        if (layout.getGlyph (i).getLeft() == 40.0f && ! layout.getGlyph (i).isWhitespace())
        {
            const auto box = layout.getBoundingBox (i, 1, true);
            secondTop = box.getY();
            secondLeft = box.getX();
            break;
        }
    }

    EXPECT_EQ (secondLeft, 40.0f);
    // The distance is two line heights of 13 to 17 pixels each. With the header at 20, the second
    // text must start between 46 and 54.
    EXPECT_GE (secondTop, headerTop + 2 * 13.0f) << "one text line and one blank line below the header";
    EXPECT_LE (secondTop, headerTop + 2 * 17.0f);
}
} // namespace

// Leads one panel through language, ready, updating and failed. Each state is reached from the one
// before, so the steps can't be reordered.
TEST (Views, EveryStateOfAnUpdate)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 3 * 26, 26)))
        return;

    PanelHarness h;
    // The version holds the major number in the high byte and two hexadecimal digits in the low
    // one: 0x0110 is shown as "Ver. 1.10".
    auto spec = controllerSpec (MODEL_A7, 1, 0x0110);
    spec.blockSize = 1;
    auto* controller = h.testbed.attach (spec);
    // Report 1 is the start command and, with blocks of one record, report 2 is the first record.
    // Silence there holds the update under way long enough to be rendered.
    controller->addFault (2, { Fault::silence });
    h.create();

    // A plain component has no name of its own, so finding the title on it shows that the panel's
    // parent was given it. The harness keeps owning the panel; the window is only its parent.
    juce::Component window;
    window.addAndMakeVisible (h.panel.get());

    // Language view.
    h.panel->resized();
    auto view = render (h, "language");
    EXPECT_EQ (window.getName(), text (IDS_TITLE));
    EXPECT_EQ (view.text, text (IDS_LANGUAGE_TITLE) + "\n\n" + text (IDS_SELECT_LANGUAGE));
    EXPECT_EQ (view.firstGlyph.getX(), 20.0f);
    EXPECT_EQ (view.firstGlyph.getY(), 20.0f);
    expectSecondTextBelowABlankLine (h, 20.0f);
    EXPECT_FALSE (hasIcon (view));
    EXPECT_TRUE (h.langs->isVisible());
    EXPECT_EQ (h.langs->getBounds(), widgetRow);
    EXPECT_EQ (h.langs->getNumItems(), 12);
    EXPECT_FALSE (h.progressBar->isVisible());
    expectButton (h.ok, text (IDS_OK), rightSlot);
    expectButton (h.cancel, text (IDS_CANCEL), leftSlot);

    // Ready view: the controller's version and the update's.
    h.click (h.ok);
    view = render (h, "ready");
    EXPECT_EQ (view.text, "Updates the version of your QRX-A7 firmware.\n\nCurrent Version: Ver. 1.10\n"
                          "Update Version: Ver. 1.23");
    expectSecondTextBelowABlankLine (h, 20.0f);
    EXPECT_FALSE (hasIcon (view));
    EXPECT_FALSE (h.langs->isVisible());
    expectButton (h.ok, text (IDS_START), rightSlot);
    expectButton (h.cancel, text (IDS_CLOSE), leftSlot);

    // Updating view: the controller says nothing after the first record, so it stays.
    h.click (h.ok);
    // The state changes some time after the click, so the test waits. It stops on failure, since
    // the checks below would describe another view.
    ASSERT_TRUE (h.waitForSequence (SEQ_UPDATING));
    view = render (h, "updating");
    EXPECT_EQ (view.text, "Updating your QRX-A7 firmware.\n\n" + text (IDS_PLEASE_WAIT));
    EXPECT_TRUE (h.progressBar->isVisible());
    EXPECT_EQ (h.progressBar->getBounds(), widgetRow);
    EXPECT_FALSE (h.ok->isVisible());
    EXPECT_FALSE (h.cancel->isVisible());
    EXPECT_FALSE (hasIcon (view));

    // Failed view: unplugged in the middle.
    h.testbed.unplug (*controller);
    ASSERT_TRUE (h.waitForSequence (SEQ_FAILED));
    view = render (h, "failed");
    EXPECT_EQ (view.text, text (IDS_ERROR_OCCURRED) + "\n" + text (IDS_UPDATE_FAILED));
    // The header moves from 20 to 105 to clear the icon, whose square ends at 84.
    EXPECT_EQ (view.firstGlyph.getX(), 105.0f);
    EXPECT_TRUE (hasIcon (view));
    EXPECT_FALSE (h.progressBar->isVisible());
    EXPECT_FALSE (h.ok->isVisible());
    // With OK hidden, the cancel button takes over the right slot and the caption "OK".
    expectButton (h.cancel, text (IDS_OK), rightSlot);

    window.removeChildComponent (h.panel.get());
}

// Starts without a controller, to reach the view that asks for one, and attaches it afterwards.
// The panel must then become ready without another click.
TEST (Views, CompleteNotConnectedAndTheTitleInAnotherLanguage)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_NOVA, 2 * 26, 26)))
        return;

    PanelHarness h;
    h.create();
    juce::Component window;
    window.addAndMakeVisible (h.panel.get());

    h.langs->setSelectedId (2); // French
    h.click (h.ok);
    auto view = render (h, "not-connected");
    EXPECT_EQ (window.getName(), text (IDS_TITLE));
    // The line above would hold in any language, as both sides come from the same lookup. The
    // literal proves that the switch to French took place. Its UTF-8 bytes need CharPointer_UTF8,
    // because a juce::String made from a plain char pointer expects ASCII.
    EXPECT_EQ (text (IDS_TITLE), juce::String (juce::CharPointer_UTF8 ("Programme de mise \xc3\xa0 jour")));
    EXPECT_TRUE (view.text.contains ("QRX-NOVA"));
    EXPECT_EQ (view.firstGlyph.getX(), 105.0f);
    EXPECT_TRUE (hasIcon (view));
    EXPECT_FALSE (h.ok->isVisible());
    expectButton (h.cancel, text (IDS_CLOSE), rightSlot);

    auto spec = controllerSpec (MODEL_NOVA, 1, 0x0123);
    h.testbed.attach (spec);
    ASSERT_TRUE (h.waitForSequence (SEQ_READY));
    h.click (h.ok);
    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE));
    view = render (h, "complete");
    EXPECT_TRUE (view.text.contains ("QRX-NOVA"));
    EXPECT_EQ (view.firstGlyph.getX(), 20.0f);
    EXPECT_FALSE (hasIcon (view));
    expectButton (h.cancel, text (IDS_OK), rightSlot);

    window.removeChildComponent (h.panel.get());
}

TEST (Views, FileErrorShowsTheIconAndOneButton)
{
    if (! runBesideUpdateFiles ({}))
        return;

    PanelHarness h;
    h.create();
    // The missing files are not reported yet: the error view comes only after OK.
    EXPECT_FALSE (hasIcon (render (h, "language-no-files")));
    h.click (h.ok);

    const auto view = render (h, "file-error");
    // Line breaks in the panel's text are turned into spaces to compare it with the loaded string.
    EXPECT_EQ (view.text.replace ("\n", " "), text (IDS_FILE_ERROR));
    EXPECT_EQ (view.firstGlyph.getX(), 105.0f);
    EXPECT_TRUE (hasIcon (view));
    EXPECT_FALSE (h.ok->isVisible());
    expectButton (h.cancel, text (IDS_OK), rightSlot);
}

namespace
{
// How much ink a glyph leaves, drawn alone.
int inkOf (const std::function<void (juce::Graphics&)>& draw)
{
    // The image starts fully transparent, so the sum of alpha values measures only what was drawn.
    // A full pixel adds 255, and even a full image, 400 x 150 x 255 = 15,300,000, fits an int.
    juce::Image image (juce::Image::ARGB, 400, 150, true);
    {
        // The inner block ends the Graphics before the pixels are read, so that its drawing is
        // finished by then.
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        draw (g);
    }

    int ink = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt (x, y).getAlpha();

    return ink;
}

// The panel's texts stay inside their boxes, which end at W - 20; the header's glyphs (up to its
// two line breaks) are bold.
void expectTextsInsideAndHeaderBold (PanelHarness& h, const char* view)
{
    auto layout = h.panel->getTextLayout();
    const float right = (float) h.panel->getWidth() - 20.0f;
    // Turns false at the first line break. That test must come before the whitespace test in the
    // loop, which would otherwise skip the break as well.
    bool inHeader = true;
    int boldChecked = 0;

    for (int i = 0; i < layout.getNumGlyphs(); ++i)
    {
        const auto& glyph = layout.getGlyph (i);

        if (glyph.getCharacter() == '\n')
            inHeader = false;

        if (glyph.isWhitespace())
            continue;

        // The hundredth of a pixel allows for rounding in the float positions.
        EXPECT_LE (glyph.getRight(), right + 0.01f) << view << ": glyph " << i;

        // Three visible glyphs are enough to judge the weight, and each costs three drawings. The
        // check of the right edge still covers every visible glyph.
        if (inHeader && boldChecked < 3)
        {
            const auto c = juce::String::charToString (glyph.getCharacter());
            const auto name = TxtLoader::getInstance()->getFont();
            const int drawn = inkOf ([&] (juce::Graphics& g) { glyph.draw (g); });
            const auto drawWith = [&] (int style)
            {
                return inkOf (
                    [&] (juce::Graphics& g)
                    {
                        g.setFont (SystemFonts::makeFont (name, 13.0f, style));
                        g.drawSingleLineText (c, (int) glyph.getLeft(), (int) glyph.getBaselineY());
                    });
            };
            // The reference drawings use whole pixel positions, so ink can differ a little from
            // the panel's, and the midpoint decides. If plain leaves 1000 and bold 1400, the glyph
            // needs more than 1200.
            EXPECT_GT (drawn, (drawWith (juce::Font::plain) + drawWith (juce::Font::bold)) / 2)
                << view << ": glyph " << i;
            ++boldChecked;
        }
    }

    // Without this, a panel with no visible header would pass, as the loop would have compared
    // nothing.
    EXPECT_GT (boldChecked, 0) << view;
}
} // namespace

TEST (Views, RussianTextsWrapInsideTheirBoxesUnderBoldHeaders)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 3 * 26, 26)))
        return;

    PanelHarness h;
    auto spec = controllerSpec (MODEL_A7, 1);
    spec.replyDelayMs = 30000; // the updating view stays until the panel goes
    h.testbed.attach (spec);
    h.create ({ 60000, 60000 });

    h.langs->setSelectedId (7); // Russian
    h.click (h.ok);
    // Read without waiting: the controller was attached before the panel was created, so the click
    // itself must lead to the ready view.
    ASSERT_EQ (h.panel->getSequence(), SEQ_READY);
    render (h, "ru-ready");
    expectTextsInsideAndHeaderBold (h, "ready");

    h.click (h.ok);
    ASSERT_TRUE (h.waitForSequence (SEQ_UPDATING));
    const auto view = render (h, "ru-updating");
    // indexOf gives -1 without a line break and 0 if the text starts with one, so this asks for a
    // header that isn't empty.
    EXPECT_GT (view.text.indexOf ("\n"), 0);
    expectTextsInsideAndHeaderBold (h, "updating");
}

TEST (Views, TheModelNameStandsApartInPortugueseAndDutch)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 3 * 26, 26)))
        return;

    for (const int language : { 8, 6 }) // Portuguese, Dutch
    {
        PanelHarness h;
        auto spec = controllerSpec (MODEL_A7, language);
        spec.replyDelayMs = 30000;
        h.testbed.attach (spec);
        h.create ({ 60000, 60000 });

        h.langs->setSelectedId (language);
        h.click (h.ok);
        // The first click leaves the language view and the second starts the update.
        h.click (h.ok);
        ASSERT_TRUE (h.waitForSequence (SEQ_UPDATING));
        const auto view = render (h, language == 8 ? "pt-updating" : "nl-updating");
        // The name needs a space before it, and after it a space or the full stop of its sentence.
        EXPECT_TRUE (view.text.contains (" QRX-A7 ") || view.text.contains (" QRX-A7.")) << view.text;
        // Catches a placeholder left in the text and a name run together with the word after it.
        EXPECT_FALSE (view.text.contains ("% s") || view.text.contains ("QRX-A7w")) << view.text;
        h.destroy();
    }
}
