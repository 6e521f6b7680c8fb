// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageLoader.h"

#include "Common/Table.h"

#include <cstring>

ImageLoader* ImageLoader::m_pinstance = nullptr;

namespace
{
constexpr int bmpHeaderLength = 54; // the 14-byte file header and the 40-byte information header

short read16 (const unsigned char* bytes, int offset)
{
    short value;
    std::memcpy (&value, bytes + offset, sizeof (value));
    return LittleEndian16 (value);
}

juce::int32 read32 (const unsigned char* bytes, int offset)
{
    juce::int32 value;
    std::memcpy (&value, bytes + offset, sizeof (value));
    return (juce::int32) LittleEndian32 (value);
}

juce::Image* decodeBmp (const unsigned char* source, int length)
{
    if (length < bmpHeaderLength || source[0] != 'B' || source[1] != 'M')
        return nullptr;

    const int bitCount = read16 (source, 28);
    const auto width = (juce::int64) read32 (source, 18);
    const auto storedHeight = (juce::int64) read32 (source, 22);

    if ((bitCount != 24 && bitCount != 32) || width <= 0 || storedHeight == 0)
        return nullptr;

    // A negative height marks rows stored top first.
    const bool bottomUp = storedHeight > 0;
    const auto height = bottomUp ? storedHeight : -storedHeight;
    const int bytesPerPixel = bitCount / 8;
    const auto stride = ((width * bytesPerPixel) + 3) & ~(juce::int64) 3;

    if (width > 0x8000 || height > 0x8000 || bmpHeaderLength + stride * height > (juce::int64) length)
        return nullptr;

    // A private copy, since the pixels are turned around in place.
    juce::HeapBlock<char> copy ((size_t) length);
    std::memcpy (copy.get(), source, (size_t) length);

    const bool withAlpha = bitCount == 32;
    juce::Image image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) width, (int) height, true);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int i = 0; i < (int) height; ++i)
    {
        char* row = copy.get() + bmpHeaderLength + (size_t) (stride * i);
        const int y = bottomUp ? (int) height - 1 - i : i;

        for (int x = 0; x < (int) width; ++x)
        {
            // Each pixel is stored blue first; turned around, it reads (alpha,) red, green, blue,
            // whatever order the framework keeps its own pixels in.
            auto* pixel = reinterpret_cast<unsigned char*> (row + x * bytesPerPixel);
            ByteShift (reinterpret_cast<char*> (pixel), bytesPerPixel);

            const auto colour = withAlpha ? juce::Colour (pixel[1], pixel[2], pixel[3], pixel[0])
                                          : juce::Colour (pixel[0], pixel[1], pixel[2]);
            pixels.setPixelColour (x, y, colour);
        }
    }

    return new juce::Image (image);
}
} // namespace

//==============================================================================
bool IsLittleEndian()
{
    const short one = 1;
    char first;
    std::memcpy (&first, &one, 1);
    return first != 0;
}

short LittleEndian16 (short value)
{
    if (IsLittleEndian())
        return value;

    ByteShift (reinterpret_cast<char*> (&value), 2);
    return value;
}

long LittleEndian32 (long value)
{
    if (IsLittleEndian())
        return value;

    auto low = (juce::uint32) value;
    ByteShift (reinterpret_cast<char*> (&low), 4);
    return (long) low;
}

void ByteShift (char* bytes, int count)
{
    for (int k = 0; k < count / 2; ++k)
        std::swap (bytes[k], bytes[count - 1 - k]);
}

//==============================================================================
void ImageLoader::createInstance()
{
    if (m_pinstance == nullptr)
        m_pinstance = new ImageLoader();
}

ImageLoader* ImageLoader::getInstance()
{
    createInstance();
    return m_pinstance;
}

void ImageLoader::releaseInstance()
{
    delete m_pinstance;
    m_pinstance = nullptr;
}

ImageLoader::ImageLoader()
{
    for (unsigned int index = 0; index < (unsigned int) juce::numElementsInArray (m_image); ++index)
        Load (index, &m_image[index]);
}

ImageLoader::~ImageLoader()
{
    for (auto*& image : m_image)
    {
        delete image;
        image = nullptr;
    }
}

juce::Image* ImageLoader::getImage (unsigned int index)
{
    return index < (unsigned int) juce::numElementsInArray (m_image) ? m_image[index] : nullptr;
}

void ImageLoader::Load (unsigned int index, juce::Image** image)
{
    const auto& entry = pimageList[index];
    *image = decode (*entry.pointer, *entry.length);
}

juce::Image* ImageLoader::decode (const void* data, int length)
{
    if (data == nullptr || length <= 0)
        return nullptr;

    // The cache keeps one reference for as long as the loader holds the image.
    auto image = juce::ImageCache::getFromMemory (data, length);

    if (image.isValid())
        return new juce::Image (image);

    auto* bmp = decodeBmp (static_cast<const unsigned char*> (data), length);

    // A key of its own: the cache keys what it decodes itself by the data's address, and a
    // decoded BMP must never be found again for other data that later lies at that address.
    static juce::int64 lastKey = 0;

    if (bmp != nullptr)
        juce::ImageCache::addImageToCache (*bmp, --lastKey);

    return bmp;
}
