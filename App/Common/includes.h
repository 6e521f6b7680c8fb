// SPDX-License-Identifier: GPL-3.0-or-later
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

/** The texts of every language table, by id: TxtLoader::getString (id) gives the current language's. */
enum : unsigned int
{
    IDS_EMPTY = 0,
    IDS_FAMILY_NAME = 1,
    IDS_MODEL_A7 = 2,
    IDS_MODEL_R5 = 3,
    IDS_MODEL_NOVA = 4,
    IDS_TITLE = 5,
    IDS_OK = 6,
    IDS_START = 7,
    IDS_CANCEL = 8,
    IDS_CLOSE = 9,
    IDS_LANGUAGE_TITLE = 10,
    IDS_SELECT_LANGUAGE = 11,
    IDS_FILE_ERROR = 12,
    IDS_NOT_CONNECTED = 13,   // %s: the model name
    IDS_UPDATE_INTRO = 14,    // %s: the model name
    IDS_CURRENT_VERSION = 15, // %d.%02d: the controller's version
    IDS_UPDATE_VERSION = 16,  // %d.%02d: the update files' version
    IDS_UPDATING = 17,        // %s: the model name
    IDS_PLEASE_WAIT = 18,
    IDS_COMPLETE = 19, // %s: the model name
    IDS_ERROR_OCCURRED = 20,
    IDS_UPDATE_FAILED = 21
};

/** How many texts each language table holds. */
constexpr unsigned int TEXT_COUNT = 22;

/** HidCtrl's connection state: every value but HID_STATE_DISCONNECTED means a controller is held. */
typedef int HidCtrlState;
enum
{
    HID_STATE_DISCONNECTED = 0,
    HID_STATE_CONNECTED = 1,
    HID_STATE_OUTPUT_SENT = 2
};
