// SPDX-License-Identifier: GPL-3.0-or-later
#include "HidCtrl.h"

#include "HidUtil/HidUtil.h"
#include "includes.h"

#include <cstring>

// Passes traffic between HidUtil, which deals with the device, and one handler. On a notification
// the fields here are refreshed first and the handler is called last, so it can read the accessors
// at once. Output goes the other way through setData, which claims the state before it sends.
HidCtrl::HidCtrl() = default;

HidCtrl::~HidCtrl()
{
    finalize();
}

bool HidCtrl::initialize (HidHandler* handler, int model)
{
    m_handler = handler;
    m_hidUtil = std::make_unique<HidUtil>();

    m_state = HID_STATE_DISCONNECTED;
    m_version = 0;
    m_location = 0;
    std::memset (m_data, 0, sizeof (m_data));
    m_length = 0;

    if (! m_hidUtil->initialize (this, model))
    {
        finalize();
        return false;
    }

    // The fields are filled in here because a controller found by this call brings the handler no
    // notification. Finding none is still a success.
    m_state = deviceMatching() ? HID_STATE_CONNECTED : HID_STATE_DISCONNECTED;

    if (m_state != HID_STATE_DISCONNECTED)
    {
        m_version = deviceVersion();
        m_location = deviceLocation();
        m_length = (int) deviceInput (m_data, sizeof (m_data));
    }

    return true;
}

bool HidCtrl::setData (unsigned char* data, unsigned int size)
{
    int state = m_state.load();

    do
    {
        // A failed exchange reloads state, so a removal between the load and the exchange ends the
        // loop here instead of being overwritten with HID_STATE_OUTPUT_SENT.
        if (state == HID_STATE_DISCONNECTED)
            return false;
    } while (! m_state.compare_exchange_weak (state, HID_STATE_OUTPUT_SENT));

    return deviceOutput (data, size);
}

void HidCtrl::finalize()
{
    m_handler = nullptr;

    if (m_hidUtil != nullptr)
    {
        m_hidUtil->finalize();
        m_hidUtil.reset();
    }
}

void HidCtrl::removalCallBack()
{
    m_state = HID_STATE_DISCONNECTED;
    m_version = 0;
    std::memset (m_data, 0, sizeof (m_data));
    m_length = 0;

    m_handler->removalCallBack();
}

void HidCtrl::matchingCallBack()
{
    m_state = HID_STATE_CONNECTED;
    m_version = deviceVersion();
    m_location = deviceLocation();
    m_length = (int) deviceInput (m_data, sizeof (m_data));

    m_handler->matchingCallBack();
}

void HidCtrl::inputCallBack()
{
    unsigned char buffer[256];
    const auto count = deviceInput (buffer, sizeof (buffer));

    // Only count bytes are replaced: past m_length, m_data may still hold bytes of an earlier,
    // longer report.
    std::memcpy (m_data, buffer, count);
    m_length = (int) count;

    m_handler->inputCallBack();
}

// After finalize, or a refused initialize, there is no HidUtil: the forwards find nothing.
bool HidCtrl::deviceMatching()
{
    return m_hidUtil != nullptr && m_hidUtil->deviceMatching();
}

int HidCtrl::deviceVersion()
{
    return m_hidUtil != nullptr ? m_hidUtil->deviceVersion() : 0;
}

uint64_t HidCtrl::deviceLocation()
{
    return m_hidUtil != nullptr ? m_hidUtil->deviceLocation() : 0;
}

unsigned int HidCtrl::deviceInput (unsigned char* dst, unsigned int size)
{
    if (dst == nullptr || size == 0)
        return 0;

    // Cleared first, so that bytes HidUtil does not write, or all of them without a HidUtil, read
    // as zero.
    std::memset (dst, 0, size);
    return m_hidUtil != nullptr ? m_hidUtil->deviceInput (dst, size) : 0;
}

bool HidCtrl::deviceOutput (unsigned char* data, unsigned int size)
{
    return m_hidUtil != nullptr && m_hidUtil->deviceOutput (data, size);
}
