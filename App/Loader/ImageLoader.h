// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** Image indexes. */
enum
{
    IMG_WARNING = 0
};

/** Byte-order helpers of the image loader; multi-byte numbers in image files are little-endian. */
bool IsLittleEndian();
short LittleEndian16 (short value);
long LittleEndian32 (long value);
void ByteShift (char* bytes, int count);

/**
    The embedded images, decoded once when the loader is created and handed out by index.

    A process-wide singleton that the main panel creates and releases; used on the message thread
    only. Images the framework cannot read are tried as uncompressed BMP files.
*/
class ImageLoader
{
public:
    static void createInstance();
    static ImageLoader* getInstance();
    static void releaseInstance();

    virtual ~ImageLoader();

    /** The image of that index, or null when there is none or it could not be decoded. The
        image stays valid until releaseInstance(). */
    juce::Image* getImage (unsigned int index);

    /** Decodes the data as the framework's formats or a BMP file; null when neither reads it. */
    static juce::Image* decode (const void* data, int length);

private:
    ImageLoader();
    void Load (unsigned int index, juce::Image** image);

    static ImageLoader* m_pinstance;
    juce::Image* m_image[1] = { nullptr };

    JUCE_DECLARE_NON_COPYABLE (ImageLoader)
};
