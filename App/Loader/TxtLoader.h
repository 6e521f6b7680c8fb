// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Common/Table.h"

/** The section of a text resource that TxtLoader::Load takes, as its marker line names it. */
enum FlgTable
{
    FLG_NONE = 0,     // before the first marker, after one that names no known section, after ":EOF"
    FLG_FONT_MAC = 2, // ":FONT_MAC", a font name per language
    FLG_LANG = 3,     // ":LANG", a display name per language
    FLG_STR = 4       // ":STR", the texts of one language table by text id
};

/**
    Everything the program says: the twelve interface languages with their display names and
    fonts, the language chosen from the user's preferences, and the texts of the current language.

    A process-wide instance, created and released by the main panel. Only the message thread uses
    it; nothing here takes a lock.
*/
class TxtLoader
{
public:
    /** Creates the instance and chooses its language, unless there is one already. */
    static void createInstance();

    /** The instance, created first when there is none. */
    static TxtLoader* getInstance();

    /** Deletes the instance; a later getInstance builds a fresh one. */
    static void releaseInstance();

    /** Loads the display names and fonts of all languages; no language is current yet. */
    TxtLoader();
    virtual ~TxtLoader();

    /** Offers every language and returns the index of the first preferred language that matches
        one of them, English when none does. */
    unsigned int chkLocale();

    /** Makes a language current and loads its texts; the current language, or an index of 12 or
        more, changes nothing. */
    void setLocale (unsigned int locale);

    unsigned int getLocale() const
    {
        return m_locale;
    }

    /** Whether the language list offers that language. */
    bool isLocale (unsigned int locale) const
    {
        return locale < LANGUAGE_COUNT && m_localeFlag[locale];
    }

    /** The font name of the current language, or of the given one; the empty string when there is none. */
    const juce::String& getFont() const;
    const juce::String& getFont (unsigned int locale) const;

    /** A language's display name, in that language. */
    const juce::String& getLang (unsigned int locale) const;

    /** The current language's text of a text id (IDS_...). A reference stays valid until the
        instance is released and shows the new language after setLocale. */
    const juce::String& getString (unsigned int id) const;

    /** Runs Load over the language table of a language index. */
    static void Load (unsigned int locale, FlgTable section, juce::String* output, int limit);

    /**
        Parses a text resource given by the addresses of its pointer and length, and assigns the
        items of one section, in order, to output[0] up to output[limit - 1]. Elements past the
        last item found keep what they held. Never reads outside the resource's length bytes.
    */
    static void Load (const char** pointer, const int* length, FlgTable section, juce::String* output, int limit);

    /** Decodes one zero-terminated item line into item, which must have room for the line's length
        plus one: the bytes after the first double quote up to the next unescaped one, with the
        escapes \r \n \t \" \\ resolved. A line without a double quote gives the empty item. */
    static void Read (char* line, char* item);

private:
    static TxtLoader* m_pinstance;

    unsigned int m_locale;
    juce::String m_empty;
    bool m_localeFlag[LANGUAGE_COUNT];
    juce::String m_font[LANGUAGE_COUNT];
    juce::String m_lang[LANGUAGE_COUNT];
    juce::String m_string[TEXT_COUNT];

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TxtLoader)
};
