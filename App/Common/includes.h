#pragma once

/** The program's common header: the JUCE modules it uses and the types shared between its parts. */

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The controller model that the update files are for. */
typedef int ModelId;
enum
{
    MODEL_NONE = 0,
    MODEL_A7 = 1,
    MODEL_R5 = 2,
    MODEL_NOVA = 3
};

/** The two firmware components of a controller; arrays indexed by component use the number minus 1. */
enum
{
    COMPONENT_MAIN = 1,
    COMPONENT_USB = 2
};

/** What the main panel shows and does. */
typedef int SequenceState;
enum
{
    SEQ_SELECT_LANGUAGE = 0,
    SEQ_NOT_CONNECTED = 1,
    SEQ_READY = 2,
    SEQ_UPDATING = 3,
    SEQ_COMPLETE = 4,
    SEQ_FAILED = 5
};
