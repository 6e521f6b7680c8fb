// SPDX-License-Identifier: GPL-3.0-or-later
#include "AlineButton.h"

#include "Linux/Fonts/SystemFonts.h"

namespace
{
// Appends one closed outline whose corners are each rounded or square, walking clockwise from the
// top left. The flags come in the order top-left, top-right, bottom-left, bottom-right.
void createRoundedPath (juce::Path& path, float x, float y, float w, float h, float cs, bool curveTopLeft,
                        bool curveTopRight, bool curveBottomLeft, bool curveBottomRight)
{
    // addArc takes the box around the whole ellipse, hence the diameter d, and measures angles
    // clockwise from twelve o'clock. The top-left arc therefore runs from 1.5 pi (nine o'clock) to
    // 2 pi, and each later arc starts where the previous straight edge ends.
    const auto d = cs * 2.0f;
    const auto pi = juce::MathConstants<float>::pi;

    if (curveTopLeft)
    {
        path.startNewSubPath (x, y + cs);
        path.addArc (x, y, d, d, pi * 1.5f, pi * 2.0f);
    }
    else
    {
        path.startNewSubPath (x, y);
    }

    if (curveTopRight)
    {
        path.lineTo (x + w - cs, y);
        path.addArc (x + w - d, y, d, d, 0.0f, pi * 0.5f);
    }
    else
    {
        path.lineTo (x + w, y);
    }

    if (curveBottomRight)
    {
        path.lineTo (x + w, y + h - cs);
        path.addArc (x + w - d, y + h - d, d, d, pi * 0.5f, pi);
    }
    else
    {
        path.lineTo (x + w, y + h);
    }

    if (curveBottomLeft)
    {
        path.lineTo (x + cs, y + h);
        path.addArc (x, y + h - d, d, d, pi, pi * 1.5f);
    }
    else
    {
        path.lineTo (x, y + h);
    }

    path.closeSubPath();
}
} // namespace

//==============================================================================
BtnLookAndFeel::BtnLookAndFeel() = default;
BtnLookAndFeel::~BtnLookAndFeel() = default;

void BtnLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                           const juce::Colour& backgroundColour, bool, bool isButtonDown)
{
    // A free side is inset by half the outline's thickness, so that the stroke, centred on the
    // path, stays inside the component: a free button 100 wide gets a shape from 0.5 to 99.5, and
    // its outline covers 0 to 100. A connected side goes almost to the edge, which closes the gap
    // to its neighbour.
    const float left = button.isConnectedOnLeft() ? 0.1f : 0.5f;
    const float right = button.isConnectedOnRight() ? 0.1f : 0.5f;
    const float top = button.isConnectedOnTop() ? 0.1f : 0.5f;
    const float bottom = button.isConnectedOnBottom() ? 0.1f : 0.5f;

    // The negative corner size asks drawBackground for the largest radius that fits.
    drawBackground (g, left, top, (float) button.getWidth() - (left + right),
                    (float) button.getHeight() - (top + bottom), backgroundColour, 1.0f, -1.0f,
                    button.isConnectedOnLeft(), button.isConnectedOnRight(), button.isConnectedOnTop(),
                    button.isConnectedOnBottom(), isButtonDown);
}

void BtnLookAndFeel::drawBackground (juce::Graphics& g, float x, float y, float width, float height,
                                     const juce::Colour& colour, float outlineThickness, float cornerSize,
                                     bool flatOnLeft, bool flatOnRight, bool flatOnTop, bool flatOnBottom,
                                     bool isButtonDown)
{
    // A shape no larger than its outline is not drawn at all. This also stops the zero or negative
    // sizes that the insets produce on a collapsed button.
    if (outlineThickness >= width || outlineThickness >= height)
        return;

    // Half the shorter side turns the ends into half circles: a shape of 79 x 23 gets a radius of
    // 11.5.
    const float radius = cornerSize < 0.0f ? juce::jmin (width * 0.5f, height * 0.5f) : cornerSize;

    juce::Path shape;
    // A corner is rounded only when neither of the two sides that meet there is flat. With
    // flatOnLeft alone, both left corners are square and both right ones stay round.
    createRoundedPath (shape, x, y, width, height, radius, ! (flatOnLeft || flatOnTop), ! (flatOnRight || flatOnTop),
                       ! (flatOnLeft || flatOnBottom), ! (flatOnRight || flatOnBottom));

    // While pressed, the three fill colours are fixed and the button's own colour shows only in
    // the outline.
    const auto top = isButtonDown ? juce::Colour (185, 200, 240) : juce::Colours::white;
    const auto middle = isButtonDown ? juce::Colour (82, 156, 231) : colour.darker (0.2f);
    const auto bottom = isButtonDown ? juce::Colour (140, 222, 253) : juce::Colours::white;

    juce::ColourGradient gradient (top, 0.0f, y, bottom, 0.0f, y + height, false);
    gradient.addColour (0.5, middle);
    g.setGradientFill (gradient);
    g.fillPath (shape);

    g.setColour (colour.darker (0.7f));
    g.strokePath (shape,
                  juce::PathStrokeType (outlineThickness, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

//==============================================================================
AlineButton::AlineButton (const juce::String& buttonName)
    : juce::Button (buttonName)
    , m_btnLook (std::make_unique<BtnLookAndFeel>())
{
    // setLookAndFeel does not take ownership, so m_btnLook keeps the object alive for the button.
    setLookAndFeel (m_btnLook.get());
    // These are starting values, set on the button itself because paintButton looks colours up
    // without asking the parents. A later setColour replaces them.
    setColour (juce::TextButton::buttonColourId, juce::Colours::black);
    setColour (juce::TextButton::buttonOnColourId, juce::Colours::black);
}

AlineButton::~AlineButton()
{
    // The look must outlive its use by the button.
    setLookAndFeel (nullptr);
    m_btnLook.reset();
}

void AlineButton::setButtonText (const juce::String& newText)
{
    // The base class ignores an unchanged caption, so the repaint has to be requested here. The
    // base method is not virtual: a call through a juce::Button reference bypasses this one.
    if (newText == getButtonText())
        repaint();
    else
        juce::Button::setButtonText (newText);
}

void AlineButton::setAline (const juce::Justification& justification)
{
    // Stored only, as in setFont and setStyle: the new value shows at the next repaint.
    m_aline = justification;
}

void AlineButton::setFont (const juce::String& fontName)
{
    m_fontName = fontName;
}

void AlineButton::setStyle (const int& style)
{
    m_style = style;
}

void AlineButton::paintButton (juce::Graphics& g, bool isMouseOverButton, bool isButtonDown)
{
    // The button's own colour, never one inherited from the panel.
    const auto colourId = getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId;
    // This reaches the BtnLookAndFeel set in the constructor, which ignores the mouse-over flag,
    // so hovering changes nothing.
    getLookAndFeel().drawButtonBackground (g, *this, findColour (colourId, false), isMouseOverButton, isButtonDown);

    // The text height is 80% of the button's, capped at 13: a button 12 high gets 9.6, one 20 high
    // gets 13 instead of 16.
    g.setFont (SystemFonts::makeFont (m_fontName, juce::jmin (13.0f, (float) getHeight() * 0.8f), m_style));
    g.setColour (juce::Colour (16, 16, 16));
    // The caption keeps 4 units clear on each side and stays on one line, squeezed to no less than
    // 70% of its width before it is shortened.
    g.drawFittedText (getButtonText(), 4, 4, getWidth() - 8, getHeight() - 8, m_aline, 1, 0.7f);
}
