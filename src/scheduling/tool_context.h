#pragma once
// What every designed procedure works on: its client (the window's entries, or what stands in
// for them), the serial control, the timers, the request state, the line's events and the
// master that every request goes through.
#include "common/channel_sample.h"
#include "common/texts.h"
#include "common/timers.h"
#include "engine/line_events.h"
#include "engine/modbus_master.h"
#include "scheduling/line_client.h"
#include "scheduling/request_state.h"
#include "serial/serial_control.h"

#include <functional>
#include <vector>

struct ToolContext {
    using SampleListener = std::function<void(const ChannelSample&)>;

    LineClient& client;
    SerialControl& serial;
    Timers& timers;
    RequestState& state;
    LineEvents& events;
    ModbusMaster& master;
    // The owner of the window's requests on the master: the others' (the bus window's) are
    // theirs to cancel.
    QObject* owner;
    // A good read answer as the channel boxes now show it: the chart and the recorder listen.
    std::vector<SampleListener> sampleListeners{};

    void message(Notice kind, const QString& text) { client.notice(kind, text, false); }
    void sample(const ChannelSample& sample) {
        for (const auto& listener : sampleListeners) listener(sample);
    }
};
