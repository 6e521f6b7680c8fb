// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/**
    The notifications of the HID layers: HidCtrl receives them from HidUtil, and the main panel from
    HidCtrl. Each runs on the message thread, after the sender has updated what its accessors show.
*/
class HidHandler
{
public:
    /** The held controller has gone. */
    virtual void removalCallBack() = 0;

    /** A controller of the served model has been found and taken. */
    virtual void matchingCallBack() = 0;

    /** An input report of the held controller has arrived. */
    virtual void inputCallBack() = 0;

protected:
    // Nothing is destroyed through a HidHandler pointer.
    ~HidHandler() = default;
};
