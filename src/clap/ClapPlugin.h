#pragma once

// The CLAP plug-in: one TolvarineAudioProcessor behind the CLAP plug-in interface and its params,
// state, audio-ports, latency, tail and gui extensions. The processor does all the signal work;
// this class only moves audio, parameter changes, state and the editor between host and processor.
//
// Threads, as CLAP names them: the host's main thread creates, activates, saves and loads, and
// shows the editor (it is the framework's message thread); the audio thread processes. Where the
// host offers thread-check, calls on the wrong thread are refused.
#include "../plugin/PluginProcessor.h"
#include "ClapExtensionsNotInDebian.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin.h>
#include <clap/stream.h>

#include <array>
#include <memory>

namespace tolvarine::clapwrapper
{
extern const clap_plugin_descriptor_t descriptor;

// A parameter's CLAP id: its string ID's hash as the framework computes it (juce::String::hashCode),
// the scheme of the common bridge from the framework to CLAP. For these three IDs it is also the
// VST3 build's ParamID (whose top bit the framework clears, and which is clear here).
clap_id parameterIdFor(const char* stringId);

class EditorWindow;

class Plugin final : private juce::AudioProcessorListener
{
public:
    explicit Plugin(const clap_host_t* host);
    ~Plugin() override;

    [[nodiscard]] const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }

    // The host's extensions that the editor uses.
    [[nodiscard]] const clap_host_t* clapHost() const noexcept { return host; }
    [[nodiscard]] const clap_host_timer_support_t* hostTimers() const noexcept { return hostTimerSupport; }
    [[nodiscard]] const clap_host_posix_fd_support_t* hostFds() const noexcept { return hostFdSupport; }
    [[nodiscard]] bool onMainThread() const;
    [[nodiscard]] TolvarineAudioProcessor& audioProcessor() const noexcept { return *processor; }

    // The editor's window (the gui extension), on the main thread only: none elsewhere.
    bool openEditor();
    void closeEditor();
    [[nodiscard]] EditorWindow* editorWindow() const;

    static constexpr int numParameters = 3;

private:
    // A change the editor made, on its way from the main thread to the host's output events.
    struct EditorChange
    {
        uint16_t type; // CLAP_EVENT_PARAM_GESTURE_BEGIN, CLAP_EVENT_PARAM_VALUE or CLAP_EVENT_PARAM_GESTURE_END
        int index;
        double value;
    };

    static Plugin& self(const clap_plugin_t* p) { return *static_cast<Plugin*>(p->plugin_data); }
    [[nodiscard]] bool onAudioThread() const;

    // clap_plugin_t
    bool init();
    bool activate(double sampleRate, uint32_t maxFrames);
    void deactivate();
    void reset() noexcept;
    clap_process_status process(const clap_process_t&) noexcept;
    const void* extension(const char* id) const;

    // Processing: the block cut at the host's events, each piece given to the processor.
    template <class Sample>
    void processPiece(const clap_audio_buffer_t& in, clap_audio_buffer_t& out, uint32_t start,
                      uint32_t frames) noexcept;
    void applyEvent(const clap_event_header_t&) noexcept;
    [[nodiscard]] int indexOf(clap_id) const noexcept;
    void sendEditorChanges(const clap_output_events_t&) noexcept;

    // params, state, audio-ports
    bool parameterInfo(uint32_t index, clap_param_info_t&) const;
    bool parameterValue(clap_id, double&) const;
    bool valueToText(clap_id, double value, char* display, uint32_t size) const;
    bool textToValue(clap_id, const char* display, double&) const;
    void flush(const clap_input_events_t*, const clap_output_events_t*) noexcept;
    bool saveState(const clap_ostream_t&);
    bool loadState(const clap_istream_t&);
    static bool audioPort(uint32_t index, bool isInput, clap_audio_port_info_t&);

    // juce::AudioProcessorListener: the editor's changes, as complete gestures.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void queueEditorChange(uint16_t type, int index, double value);

    clap_plugin_t plugin;
    const clap_host_t* host;
    const clap_host_thread_check_t* hostThreadCheck = nullptr;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_timer_support_t* hostTimerSupport = nullptr;
    const clap_host_posix_fd_support_t* hostFdSupport = nullptr;

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    std::unique_ptr<TolvarineAudioProcessor> processor;
    std::array<juce::AudioProcessorParameter*, numParameters> parameters{};
    std::array<clap_id, numParameters> ids{};
    double sampleRate = 0.0;

    // Views of the host's buffers, pointed at each piece of a block (no allocation).
    juce::AudioBuffer<float> floatView;
    juce::AudioBuffer<double> doubleView;
    juce::MidiBuffer noMidi;

    // Written on the main thread, read by whoever delivers output events: process() or flush(),
    // never both at once.
    juce::AbstractFifo editorChanges{256};
    std::array<EditorChange, 256> editorChangeSlots{};
    bool restoringState = false; // the processor's own changes while it restores a state are no gesture

    std::unique_ptr<EditorWindow> editor;
    friend struct Extensions;
};
} // namespace tolvarine::clapwrapper
