// SPDX-License-Identifier: GPL-3.0-or-later
#include "Loader/ImageLoader.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Writes small BMP files in memory, has ImageLoader::decode read them, and compares the result
// with the pixels they were made from. makeBmp stores threeByTwo at 24 or 32 bits in either row
// order, expectPixels checks the decoded image against the same table, and the failure cases each
// damage a copy of one good file. Two more tests cover the shared loader instance, which is
// created before its images are asked for and released at the end, and the byte-order helpers.
struct Pixel
{
    juce::uint8 r, g, b, a;
};

// An uncompressed BMP file: rows bottom first (or top first with a negative height), each pixel
// stored blue first, rows padded to four bytes.
std::vector<char> makeBmp (int width, int height, int bitCount, const std::vector<std::vector<Pixel>>& rowsTopFirst,
                           bool topDown = false)
{
    const int bytesPerPixel = bitCount / 8;
    // Adding 3 and clearing the two low bits rounds up to a multiple of four. At 32 bits three
    // pixels take 12 bytes: 12 + 3 = 15, which drops back to 12, so an aligned row gains no
    // padding.
    const int stride = (width * bytesPerPixel + 3) & ~3;
    // The 54 bytes are the 14-byte file header and the 40-byte info header. Filling with zeros
    // supplies the row padding and the header fields not set below, among them the compression
    // field, where 0 means uncompressed.
    std::vector<char> file (54 + (size_t) (stride * height), 0);

    auto put16 = [&] (int offset, int value)
    {
        file[(size_t) offset] = (char) (value & 0xFF);
        file[(size_t) offset + 1] = (char) ((value >> 8) & 0xFF);
    };
    // Writes the low byte first whatever the host's byte order. A height of -2 becomes FE FF FF
    // FF.
    auto put32 = [&] (int offset, juce::int32 value)
    {
        for (int i = 0; i < 4; ++i)
            file[(size_t) (offset + i)] = (char) ((value >> (8 * i)) & 0xFF);
    };

    file[0] = 'B';
    file[1] = 'M';
    put32 (2, (juce::int32) file.size());
    put32 (10, 54);
    put32 (14, 40);
    put32 (18, width);
    put32 (22, topDown ? -height : height);
    put16 (26, 1);
    put16 (28, bitCount);

    for (int y = 0; y < height; ++y)
    {
        // y counts rows as they lie in the file. For a bottom-up file of height 2, file row 0
        // takes table row 1.
        const auto& row = rowsTopFirst[(size_t) (topDown ? y : height - 1 - y)];

        for (int x = 0; x < width; ++x)
        {
            auto* p = &file[54 + (size_t) (y * stride + x * bytesPerPixel)];
            p[0] = (char) row[(size_t) x].b;
            p[1] = (char) row[(size_t) x].g;
            p[2] = (char) row[(size_t) x].r;

            // At 24 bits there is no fourth byte: p[3] belongs to the next pixel or to the
            // padding.
            if (bytesPerPixel == 4)
                p[3] = (char) row[(size_t) x].a;
        }
    }

    return file;
}

// The pure red, green and blue of the first row expose swapped channels, and the rows differ so
// that a flipped image cannot pass. The alphas of the second row matter at 32 bits alone.
const std::vector<std::vector<Pixel>> threeByTwo = {
    { { 255, 0, 0, 255 }, { 0, 255, 0, 255 }, { 0, 0, 255, 255 } },
    { { 10, 20, 30, 128 }, { 200, 100, 50, 64 }, { 255, 255, 255, 0 } },
};

// Without alpha the wanted colour is opaque, so the table's alpha is ignored. With alpha the
// colours may be off by 4: at alpha 64 one step of a premultiplied channel is worth about 255 /
// 64, or 4 levels.
void expectPixels (const juce::Image& image, bool withAlpha)
{
    for (int y = 0; y < 2; ++y)
    {
        for (int x = 0; x < 3; ++x)
        {
            const auto& want = threeByTwo[(size_t) y][(size_t) x];
            const auto got = image.getPixelAt (x, y);

            if (withAlpha)
            {
                EXPECT_EQ (got.getAlpha(), want.a) << x << "," << y;

                // Premultiplying by zero wipes out the colour, so there is nothing left to
                // compare.
                if (want.a == 0)
                    continue;

                // Premultiplied storage rounds the colour of translucent pixels.
                EXPECT_NEAR (got.getRed(), want.r, 4) << x << "," << y;
                EXPECT_NEAR (got.getGreen(), want.g, 4) << x << "," << y;
                EXPECT_NEAR (got.getBlue(), want.b, 4) << x << "," << y;
            }
            else
            {
                EXPECT_EQ (got, juce::Colour (want.r, want.g, want.b)) << x << "," << y;
            }
        }
    }
}
} // namespace

TEST (ImageLoader, WarningIconAndIndexesOutOfRange)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    ImageLoader::createInstance();
    auto* loader = ImageLoader::getInstance();

    auto* icon = loader->getImage (IMG_WARNING);
    ASSERT_NE (icon, nullptr);
    EXPECT_EQ (icon->getWidth(), 56);
    EXPECT_EQ (icon->getHeight(), 55);
    EXPECT_TRUE (icon->hasAlphaChannel());
    EXPECT_EQ (loader->getImage (1), nullptr);
    // Read as a signed number this index is -1, which a signed test against the upper bound alone
    // would let through.
    EXPECT_EQ (loader->getImage (0xFFFFFFFFu), nullptr);

    // The sign is opaque in its middle and transparent in its top corners.
    EXPECT_EQ (icon->getPixelAt (28, 30).getAlpha(), 255);
    EXPECT_EQ (icon->getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (icon->getPixelAt (55, 0).getAlpha(), 0);

    ImageLoader::releaseInstance();
    // The second release finds no instance and must do nothing.
    ImageLoader::releaseInstance();
}

TEST (ImageLoader, Bmp24And32BitsRightWayUpInTheirColours)
{
    const juce::ScopedJuceInitialiser_GUI gui;

    // A 3-pixel row of 24 bits takes 12 bytes in the file: 9 rounded up to a multiple of 4.
    const auto bmp24 = makeBmp (3, 2, 24, threeByTwo);
    EXPECT_EQ (bmp24.size(), 54u + 2 * 12);

    // Both row orders must give the same picture; a decoder that ignored the sign of the height
    // would turn one of them upside down.
    for (bool topDown : { false, true })
    {
        const auto file24 = makeBmp (3, 2, 24, threeByTwo, topDown);
        std::unique_ptr<juce::Image> rgb (ImageLoader::decode (file24.data(), (int) file24.size()));
        ASSERT_NE (rgb, nullptr);
        EXPECT_EQ (rgb->getFormat(), juce::Image::RGB);
        EXPECT_EQ (rgb->getWidth(), 3);
        EXPECT_EQ (rgb->getHeight(), 2);
        expectPixels (*rgb, false);

        const auto file32 = makeBmp (3, 2, 32, threeByTwo, topDown);
        std::unique_ptr<juce::Image> argb (ImageLoader::decode (file32.data(), (int) file32.size()));
        ASSERT_NE (argb, nullptr);
        EXPECT_EQ (argb->getFormat(), juce::Image::ARGB);
        expectPixels (*argb, true);
    }
}

TEST (ImageLoader, UnreadableBmpsGiveNoImage)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const auto good = makeBmp (3, 2, 24, threeByTwo);

    // Returns a copy of the good file with `size` bytes replaced at `offset`. The value is put in
    // little-endian order first, so a short copy takes its low bytes: 8 with size 2 writes 08 00.
    auto with = [&] (size_t offset, juce::int32 value, size_t size)
    {
        auto file = good;
        const auto little = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
        std::memcpy (file.data() + offset, &little, size);
        return file;
    };

    struct Case
    {
        const char* what;
        std::vector<char> file;
    };

    // Offsets 18, 22 and 28 are the width, height and bits per pixel. The good file has 78 bytes;
    // dropping the last one removes mere padding, yet the file must be refused. The huge height
    // times a 12-byte row does not fit in 32 bits, so a size check that wraps around would show
    // here.
    const Case cases[] = {
        { "8 bits per pixel", with (28, 8, 2) },
        { "width 0", with (18, 0, 4) },
        { "height 0", with (22, 0, 4) },
        { "negative width", with (18, -3, 4) },
        { "not BM", with (0, 'X', 1) },
        { "rows cut short", std::vector<char> (good.begin(), good.end() - 1) },
        { "headers cut short", std::vector<char> (good.begin(), good.begin() + 40) },
        { "height beyond the data", with (22, 0x7FFFFFFF, 4) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (std::unique_ptr<juce::Image> (ImageLoader::decode (c.file.data(), (int) c.file.size())), nullptr)
            << c.what;
}

TEST (ImageLoader, ByteOrderHelpers)
{
    // The bytes are reversed in place; with an odd count the middle one stays where it is.
    char three[] = { 1, 2, 3 };
    ByteShift (three, 3);
    EXPECT_EQ (three[0], 3);
    EXPECT_EQ (three[1], 2);
    EXPECT_EQ (three[2], 1);

    char four[] = { 1, 2, 3, 4 };
    ByteShift (four, 4);
    EXPECT_EQ (four[0], 4);
    EXPECT_EQ (four[1], 3);
    EXPECT_EQ (four[2], 2);
    EXPECT_EQ (four[3], 1);

    // The two conversions below leave their values unchanged on a little-endian machine alone, so
    // the test stops here on any other.
    ASSERT_TRUE (IsLittleEndian()); // this project runs on x86-64
    EXPECT_EQ (LittleEndian16 ((short) 0x1234), 0x1234);
    EXPECT_EQ (LittleEndian32 (0x12345678L), 0x12345678L);
}
