// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelView.h"

#include "Linux/Fonts/SystemFonts.h"
#include "Loader/TxtLoader.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace
{
// printf-style formatting of a UTF-8 format, with no limit on the length of the result.
juce::String formatted (const char* format, ...)
{
    // A va_list can be walked only once, so the measuring pass runs on a copy and leaves args
    // fresh for the pass that writes.
    va_list args;
    va_start (args, format);
    va_list measuring;
    va_copy (measuring, args);
    const int length = std::vsnprintf (nullptr, 0, format, measuring);
    va_end (measuring);

    juce::String text;

    // vsnprintf returns a negative length when it cannot format the text; the result is then an
    // empty string.
    if (length >= 0)
    {
        // The length does not count the terminating null, which vsnprintf still writes, hence the
        // extra byte. For a result of 5 bytes the buffer has 6, and fromUTF8 reads 5.
        std::vector<char> buffer ((size_t) length + 1);
        std::vsnprintf (buffer.data(), buffer.size(), format, args);
        text = juce::String::fromUTF8 (buffer.data(), length);
    }

    va_end (args);
    return text;
}

// Versions are held in hundredths: 123 is passed to the format as 1 and 23, and 105 as 1 and 5, so
// any zero padding is up to the text itself. The text must take two ints, in that order.
juce::String versionText (unsigned int textId, int version)
{
    return formatted (TxtLoader::getInstance()->getString (textId).toRawUTF8(), version / 100, version % 100);
}

// The inset is the sum of both margins, not the right one alone: x 20 with inset 40, x 40 with
// inset 60 and x 105 with inset 125 each leave 20 free on the right. A change of x needs the same
// change of inset.
void addText (juce::GlyphArrangement& layout, const juce::String& text, int style, float x, float y, float inset,
              float width, float height)
{
    const auto font = SystemFonts::makeFont (TxtLoader::getInstance()->getFont(), 13.0f, style);
    // Justification 9 is left (1) plus top (8). The line limit is the number of 13-point rows that
    // fit below y: a height of 150 with y 20 gives 10. A text too wide may be squeezed to 0.7 of
    // its width.
    layout.addFittedText (font, text, x, y, width - inset, height - y, juce::Justification (9),
                          (int) ((height - y) / 13.0f), 0.7f);
}
} // namespace

bool PanelView::isFileError() const noexcept
{
    // The language list comes first whatever the files hold, so a missing model counts as an error
    // only after it.
    return sequence != SEQ_SELECT_LANGUAGE && model == MODEL_NONE;
}

bool PanelView::hasWarningIcon() const noexcept
{
    return isFileError() || sequence == SEQ_NOT_CONNECTED || sequence == SEQ_FAILED;
}

std::vector<PanelView::Text> PanelView::layOutTexts (juce::GlyphArrangement& layout, float width, float height) const
{
    auto* texts = TxtLoader::getInstance();
    layout.clear();
    std::vector<Text> placed;

    // The glyph count before and after tells which glyphs belong to this text, so its bounds cover
    // it alone and not what was laid out earlier. A text that is blank or yields no glyphs is not
    // returned.
    const auto add = [&] (const juce::String& text, int style, float x, float y, float inset)
    {
        const auto first = layout.getNumGlyphs();
        addText (layout, text, style, x, y, inset, width, height);
        const auto count = layout.getNumGlyphs() - first;

        if (count > 0 && text.trim().isNotEmpty())
            placed.push_back ({ text.trim(), layout.getBoundingBox (first, count, true) });
    };

    // A model's name has its id plus 1 as its text id. The std::string keeps the bytes alive for
    // withModel, whose texts may take one %s.
    const auto modelName = texts->getString ((unsigned int) model + 1).toStdString();
    const auto withModel = [&] (unsigned int id)
    { return formatted (texts->getString (id).toRawUTF8(), modelName.c_str()); };

    juce::String secondText;
    bool hasSecondText = false;

    // The branch order matters: isFileError holds for every later sequence when there is no model,
    // so it must be tested before them, or their texts would name a model that does not exist.
    if (sequence == SEQ_SELECT_LANGUAGE)
    {
        add (texts->getString (IDS_LANGUAGE_TITLE) + "\n\n", juce::Font::bold, 20.0f, 20.0f, 40.0f);
        secondText = texts->getString (IDS_SELECT_LANGUAGE);
        hasSecondText = true;
    }
    else if (isFileError())
    {
        // Texts that start at 105 leave room for the warning icon; the branches that use it must
        // be the ones for which hasWarningIcon is true.
        add (texts->getString (IDS_FILE_ERROR), juce::Font::plain, 105.0f, 20.0f, 125.0f);
    }
    else if (sequence == SEQ_NOT_CONNECTED)
    {
        add (withModel (IDS_NOT_CONNECTED), juce::Font::plain, 105.0f, 20.0f, 125.0f);
    }
    else if (sequence == SEQ_READY)
    {
        add (withModel (IDS_UPDATE_INTRO) + "\n\n", juce::Font::bold, 20.0f, 20.0f, 40.0f);
        secondText =
            versionText (IDS_CURRENT_VERSION, deviceVersion) + "\n" + versionText (IDS_UPDATE_VERSION, updateVersion);
        hasSecondText = true;
    }
    else if (sequence == SEQ_UPDATING)
    {
        add (withModel (IDS_UPDATING) + "\n\n", juce::Font::bold, 20.0f, 20.0f, 40.0f);
        secondText = texts->getString (IDS_PLEASE_WAIT);
        hasSecondText = true;
    }
    else if (sequence == SEQ_COMPLETE)
    {
        add (withModel (IDS_COMPLETE), juce::Font::plain, 20.0f, 20.0f, 40.0f);
    }
    else if (sequence == SEQ_FAILED)
    {
        add (texts->getString (IDS_ERROR_OCCURRED) + "\n" + texts->getString (IDS_UPDATE_FAILED), juce::Font::plain,
             105.0f, 20.0f, 125.0f);
    }

    if (hasSecondText)
    {
        // One blank line below the header: the header's two line breaks are glyphs of their own,
        // so the last glyph lies on the empty line.
        const auto last = layout.getNumGlyphs() - 1;
        const auto y = last >= 0 ? layout.getBoundingBox (last, 1, true).getBottom() : 20.0f;
        add (secondText, juce::Font::plain, 40.0f, y, 60.0f);
    }

    return placed;
}

PanelView::Buttons PanelView::getButtons() const noexcept
{
    // Tested before the model, as in isFileError: without a model the language list still needs
    // both its buttons.
    if (sequence == SEQ_SELECT_LANGUAGE)
        return { IDS_OK, IDS_CANCEL };

    if (model == MODEL_NONE || sequence == SEQ_COMPLETE || sequence == SEQ_FAILED)
        return { 0, IDS_OK };

    if (sequence == SEQ_NOT_CONNECTED)
        return { 0, IDS_CLOSE };

    if (sequence == SEQ_READY)
        return { IDS_START, IDS_CLOSE };

    // An update in progress ends up here and shows no button at all.
    return {};
}
