// SPDX-License-Identifier: GPL-3.0-or-later
#include "TxtLoader.h"

#include "Binary/Binary.h"
#include "Linux/PreferredLanguages.h"

#include <string.h>

namespace
{
// Both hold one line or one item with its terminating zero; longer lines are cut.
constexpr int lineBufferSize = 2048;

// What a backslash followed by c stands for; 0 when the backslash stands for itself.
char unescaped (char c)
{
    switch (c)
    {
        case 'r':
            return '\r';
        case 'n':
            return '\n';
        case 't':
            return '\t';
        case '"':
            return '"';
        case '\\':
            return '\\';
        default:
            return 0;
    }
}

// JUCE takes UTF-8 on trust: from a broken sequence it builds a string longer than the buffer it
// allocated. A valid item is taken whole; in another, each byte that starts no valid sequence
// becomes U+FFFD.
juce::String fromUtf8 (const char* text)
{
    const auto length = (int) strlen (text);

    if (juce::CharPointer_UTF8::isValidString (text, length))
        return juce::String::fromUTF8 (text, length);

    juce::String result;

    for (int i = 0; i < length;)
    {
        const auto lead = (unsigned char) text[i];
        const int size = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;

        if (size <= length - i && juce::CharPointer_UTF8::isValidString (text + i, size))
        {
            result += juce::String::fromUTF8 (text + i, size);
            i += size;
        }
        else
        {
            result += juce::String::charToString ((juce::juce_wchar) 0xFFFD);
            ++i;
        }
    }

    return result;
}
} // namespace

TxtLoader* TxtLoader::m_pinstance = nullptr;

void TxtLoader::createInstance()
{
    if (m_pinstance != nullptr)
        return;

    m_pinstance = new TxtLoader();
    m_pinstance->setLocale (m_pinstance->chkLocale());
}

TxtLoader* TxtLoader::getInstance()
{
    if (m_pinstance == nullptr)
        createInstance();

    return m_pinstance;
}

void TxtLoader::releaseInstance()
{
    if (m_pinstance == nullptr)
        return;

    delete m_pinstance;
    m_pinstance = nullptr;
}

TxtLoader::TxtLoader()
    : m_locale (0xFFFFFFFF)
{
    for (auto& flag : m_localeFlag)
        flag = false;

    Load (&language_txt_pointer, &language_txt_length, FLG_FONT_MAC, m_font, (int) LANGUAGE_COUNT);
    Load (&language_txt_pointer, &language_txt_length, FLG_LANG, m_lang, (int) LANGUAGE_COUNT);
}

TxtLoader::~TxtLoader() = default;

unsigned int TxtLoader::chkLocale()
{
    for (auto& flag : m_localeFlag)
        flag = true;

    // The user's order decides, not the order of the codes: the first preferred language that
    // begins with any code wins. Only whole subtags match, so that "kok" (Konkani) is not "ko".
    for (const auto& identifier : getPreferredLanguages())
    {
        for (unsigned int locale = 0; locale < LANGUAGE_COUNT; ++locale)
        {
            const auto& code = plangList[locale].code;

            if (identifier.startsWithIgnoreCase (code)
                && (identifier.length() == code.length() || identifier[code.length()] == '-'))
                return locale;
        }
    }

    return 0;
}

void TxtLoader::setLocale (unsigned int locale)
{
    if (locale >= LANGUAGE_COUNT || locale == m_locale)
        return;

    m_locale = locale;

    // Overwritten in place: a table with fewer items leaves the previous language's texts behind.
    Load (locale, FLG_STR, m_string, (int) TEXT_COUNT);
}

const juce::String& TxtLoader::getFont() const
{
    return getFont (m_locale);
}

const juce::String& TxtLoader::getFont (unsigned int locale) const
{
    return locale < LANGUAGE_COUNT ? m_font[locale] : m_empty;
}

const juce::String& TxtLoader::getLang (unsigned int locale) const
{
    return locale < LANGUAGE_COUNT ? m_lang[locale] : m_empty;
}

const juce::String& TxtLoader::getString (unsigned int id) const
{
    return id < TEXT_COUNT ? m_string[id] : m_empty;
}

void TxtLoader::Load (unsigned int locale, FlgTable section, juce::String* output, int limit)
{
    if (locale >= LANGUAGE_COUNT)
        return;

    Load (ptextList[locale].pointer, ptextList[locale].length, section, output, limit);
}

void TxtLoader::Load (const char** pointer, const int* length, FlgTable section, juce::String* output, int limit)
{
    if (pointer == nullptr || *pointer == nullptr || length == nullptr || output == nullptr || section == FLG_NONE)
        return;

    const char* cursor = *pointer;
    const char* const end = cursor + juce::jmax (0, *length);
    FlgTable current = FLG_NONE;
    int count = 0;
    char line[lineBufferSize];
    char item[lineBufferSize];

    while (cursor < end && count < limit)
    {
        // A line ends at the first CR or LF; a CR LF pair ends it as one. The last line may end
        // at the end of the resource instead.
        const char* lineEnd = cursor;

        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n')
            ++lineEnd;

        const auto lineLength = juce::jmin ((size_t) (lineEnd - cursor), (size_t) lineBufferSize - 1);
        memcpy (line, cursor, lineLength);
        line[lineLength] = 0;

        if (lineEnd == end)
            cursor = end;
        else if (*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n')
            cursor = lineEnd + 2;
        else
            cursor = lineEnd + 1;

        if (line[0] == 0 || line[0] == '#')
            continue;

        if (line[0] == ':')
        {
            // "EOF" is looked for first, so a marker that also names a section ends the resource.
            if (strstr (line, "EOF") != nullptr)
                return;

            if (strstr (line, "FONT_MAC") != nullptr)
                current = FLG_FONT_MAC;
            else if (strstr (line, "LANG") != nullptr)
                current = FLG_LANG;
            else if (strstr (line, "STR") != nullptr)
                current = FLG_STR;
            else
                current = FLG_NONE;

            continue;
        }

        if (current == section)
        {
            Read (line, item);
            output[count++] = fromUtf8 (item);
        }
    }
}

void TxtLoader::Read (char* line, char* item)
{
    const char* in = strchr (line, '"');
    char* out = item;

    if (in != nullptr)
    {
        ++in;

        while (*in != 0 && *in != '"')
        {
            const char escaped = *in == '\\' ? unescaped (in[1]) : 0;

            if (escaped != 0)
            {
                *out++ = escaped;
                in += 2;
                continue;
            }

            *out++ = *in++;
        }
    }

    *out = 0;
}
