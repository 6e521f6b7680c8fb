// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzTargets.h"

#include "Common/MainComponent.h"
#include "Loader/ImageLoader.h"
#include "Loader/TxtLoader.h"

#include <cstdlib>
#include <vector>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

void fuzzUpdateFile (const uint8_t* data, size_t size)
{
    if (size == 0)
        return;

    const auto model = (ModelId) (MODEL_A7 + data[0] % 3);
    const int component = (data[0] / 3) % 2;
    const char* name = MainComponent::getUpdateFileName (model, component);

    // The program reads its update files beside its executable.
    const auto file = MainComponent::getUpdateDirectory().getChildFile (name);
    require (file.replaceWithData (data + 1, size - 1));

    int version = -2;
    const int count = MainComponent::checkUPD (name, MainComponent::getUpdateMagic (model, component), &version);

    // A count of records never promises more bytes than the file holds.
    require (count >= 0 && (size_t) count * 26 <= size - 1);
    require (count == 0 || version >= 0);
}

void fuzzTextResource (const uint8_t* data, size_t size)
{
    if (size == 0)
        return;

    const FlgTable sections[] = { FLG_NONE, FLG_FONT_MAC, FLG_LANG, FLG_STR };
    const auto section = sections[data[0] % 4];

    // A copy of exactly the resource's length, so that a read past it is caught.
    std::vector<char> resource (data + 1, data + size);
    const char* pointer = resource.data();
    const int length = (int) resource.size();

    juce::String output[40];
    TxtLoader::Load (&pointer, &length, section, output, 40);
}

void fuzzBmp (const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes (data, data + size);
    bytes.insert (bytes.begin(), { 'B', 'M' });

    std::unique_ptr<juce::Image> image (ImageLoader::decode (bytes.data(), (int) bytes.size()));

    if (image != nullptr)
        require (image->isValid() && image->getWidth() > 0 && image->getHeight() > 0);

    // The cache keeps every decoded image until told otherwise.
    juce::ImageCache::releaseUnusedImages();
}
