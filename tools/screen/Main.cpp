// SPDX-License-Identifier: GPL-3.0-or-later
// qrx-screen: looks at the updater's window on an X display as a user would: finds it by its
// title, saves a picture of it, and tells which of the panel's views it shows.

#include <juce_graphics/juce_graphics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
const char* const usage = "usage: qrx-screen window TITLE       prints the id of the window with that title\n"
                          "       qrx-screen shot TITLE FILE.png  saves the window, frame and title bar included\n"
                          "       qrx-screen view TITLE           prints the panel's view on screen: language,\n"
                          "                                       ready, updating, complete, warning (not\n"
                          "                                       connected, failed or a file error) or unknown\n"
                          "\n"
                          "Exit status 1 when no window on the display has the title TITLE.\n";

// JUCE names its window in WM_NAME as UTF8_STRING, which XFetchName does not read; other programs
// use _NET_WM_NAME.
std::string windowTitle (Display* display, Window window)
{
    for (const char* property : { "_NET_WM_NAME", "WM_NAME" })
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::string title;

        if (XGetWindowProperty (display, window, XInternAtom (display, property, False), 0, 1024, False,
                                AnyPropertyType, &type, &format, &count, &remaining, &data)
                == Success
            && data != nullptr && format == 8)
            title.assign (reinterpret_cast<const char*> (data), count);

        if (data != nullptr)
            XFree (data);

        if (! title.empty())
            return title;
    }

    return {};
}

// Depth first through the whole tree, the innermost match first: the window manager puts each
// client window into a frame, and a frame may carry the client's title too (GNOME 48's on X11).
Window findWindow (Display* display, Window window, const std::string& title)
{
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
        return None;

    Window found = None;

    for (unsigned int i = count; i > 0 && found == None; --i)
        found = findWindow (display, children[i - 1], title);

    if (children != nullptr)
        XFree (children);

    XWindowAttributes attributes;

    if (found == None && XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable
        && windowTitle (display, window) == title)
        found = window;

    return found;
}

// The child of the root that holds the window: the window manager's frame, or the window itself.
Window topLevel (Display* display, Window window)
{
    for (;;)
    {
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &count) == 0)
            return window;

        if (children != nullptr)
            XFree (children);

        if (parent == root || parent == None)
            return window;

        window = parent;
    }
}

int maskShift (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}

// A window's pixels. The frame's contents come with it only when read from the root window, as the
// screen shows them; Xwayland has no root window to read, so there the window is read itself.
juce::Image capture (Display* display, Window window, bool asOnScreen)
{
    XWindowAttributes attributes;

    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return {};

    auto destroy = [] (XImage* image) { XDestroyImage (image); };
    std::unique_ptr<XImage, decltype (destroy)> pixels (nullptr, destroy);
    juce::Rectangle<int> area (attributes.width, attributes.height);

    if (asOnScreen)
    {
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates (display, window, attributes.root, 0, 0, &x, &y, &child);

        XWindowAttributes rootAttributes;
        XGetWindowAttributes (display, attributes.root, &rootAttributes);
        const auto onScreen = juce::Rectangle<int> (x, y, attributes.width, attributes.height)
                                  .getIntersection ({ 0, 0, rootAttributes.width, rootAttributes.height });

        if (! onScreen.isEmpty())
        {
            pixels.reset (XGetImage (display, attributes.root, onScreen.getX(), onScreen.getY(),
                                     (unsigned int) onScreen.getWidth(), (unsigned int) onScreen.getHeight(), AllPlanes,
                                     ZPixmap));
            area = onScreen.withZeroOrigin();
        }
    }

    if (pixels == nullptr)
    {
        area = { attributes.width, attributes.height };
        pixels.reset (XGetImage (display, window, 0, 0, (unsigned int) area.getWidth(), (unsigned int) area.getHeight(),
                                 AllPlanes, ZPixmap));
    }

    if (pixels == nullptr || area.isEmpty())
        return {};

    const int shifts[3] = { maskShift (pixels->red_mask), maskShift (pixels->green_mask),
                            maskShift (pixels->blue_mask) };
    const unsigned long masks[3] = { pixels->red_mask, pixels->green_mask, pixels->blue_mask };
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

    for (int row = 0; row < area.getHeight(); ++row)
    {
        for (int column = 0; column < area.getWidth(); ++column)
        {
            const auto pixel = XGetPixel (pixels.get(), column, row);
            juce::uint8 channels[3];

            for (int c = 0; c < 3; ++c)
            {
                const auto maximum = masks[c] >> shifts[c];
                channels[c] = (juce::uint8) (maximum == 0 ? 0 : ((pixel & masks[c]) >> shifts[c]) * 255 / maximum);
            }

            image.setPixelAt (column, row, juce::Colour (channels[0], channels[1], channels[2]));
        }
    }

    return image;
}

//==============================================================================
// The panel's layout at its size of 400 x 150: a view is told by what stands where.
struct PanelLook
{
    const juce::Image& image;
    float scale;

    // The share of the area's pixels that pass the test.
    template <typename Test>
    float share (juce::Rectangle<int> area, Test test) const
    {
        const auto scaled = (area.toFloat() * scale).toNearestInt().getIntersection (image.getBounds());
        int passed = 0;

        for (int y = scaled.getY(); y < scaled.getBottom(); ++y)
            for (int x = scaled.getX(); x < scaled.getRight(); ++x)
                passed += test (image.getPixelAt (x, y)) ? 1 : 0;

        return scaled.isEmpty() ? 0.0f : (float) passed / (float) (scaled.getWidth() * scaled.getHeight());
    }

    bool differsFromBackground (juce::Rectangle<int> area) const
    {
        const auto background = juce::Colour (234, 234, 234);
        return share (area,
                      [background] (juce::Colour c)
                      {
                          return std::abs (c.getRed() - background.getRed()) > 8
                                 || std::abs (c.getGreen() - background.getGreen()) > 8
                                 || std::abs (c.getBlue() - background.getBlue()) > 8;
                      })
               > 0.5f;
    }

    const char* view() const
    {
        const juce::Rectangle<int> rightSlot (280, 110, 100, 20), leftSlot (170, 110, 100, 20);
        const juce::Rectangle<int> widgetRow (20, 70, 360, 20), icon (20, 15, 64, 64);

        const bool right = differsFromBackground (rightSlot);
        const bool left = differsFromBackground (leftSlot);
        const bool warningSign =
            share (icon, [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() > 150 && c.getBlue() < 80; })
            > 0.1f;
        const bool progressBar = share (widgetRow, [] (juce::Colour c) { return c.getBrightness() < 0.35f; }) > 0.5f;
        const bool languageList = share (widgetRow, [] (juce::Colour c) { return c.getBrightness() > 0.97f; }) > 0.5f;

        if (left && right)
            return languageList ? "language" : "ready";

        if (progressBar && ! left && ! right)
            return "updating";

        if (right && ! left)
            return warningSign ? "warning" : "complete";

        return "unknown";
    }
};

// A window can go away while it is being looked at; that is no reason to end the process.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

int fail (const char* message)
{
    std::fprintf (stderr, "qrx-screen: %s\n", message);
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";

    if (command == "--help")
    {
        std::fputs (usage, stdout);
        return 0;
    }

    if (! ((command == "window" || command == "view") && argc == 3) && ! (command == "shot" && argc == 4))
    {
        std::fputs (usage, stderr);
        return 2;
    }

    std::unique_ptr<Display, int (*) (Display*)> display (XOpenDisplay (nullptr), XCloseDisplay);

    if (display == nullptr)
        return fail ("cannot open the X display");

    XSetErrorHandler (ignoreXError);

    const Window window = findWindow (display.get(), DefaultRootWindow (display.get()), argv[2]);

    if (window == None)
        return fail ("no window with that title");

    if (command == "window")
    {
        std::printf ("%lu\n", (unsigned long) window);
        return 0;
    }

    if (command == "view")
    {
        // The panel's own pixels, whatever covers it.
        const auto image = capture (display.get(), window, false);
        std::printf ("%s\n",
                     image.isValid() ? PanelLook{ image, (float) image.getWidth() / 400.0f }.view() : "unknown");
        return 0;
    }

    const auto image = capture (display.get(), topLevel (display.get(), window), true);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[3]));
    file.deleteFile();
    juce::FileOutputStream stream (file);

    if (! image.isValid() || ! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
        return fail ("cannot save the picture");

    return 0;
}
