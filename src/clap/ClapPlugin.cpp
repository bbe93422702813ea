#include "ClapPlugin.h"

#include "../plugin/SavedState.h"
#include "ClapEditor.h"

#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/state.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace tolvarine::clapwrapper
{
namespace
{
// A state is about 130 bytes; a stream that goes on past this is not one, and is not read further.
constexpr size_t kLargestState = 64 << 20;

template <class Sample> Sample* const* channelsOf(const clap_audio_buffer_t& b)
{
    if constexpr (std::is_same_v<Sample, float>)
        return b.data32;
    else
        return b.data64;
}
} // namespace

clap_id parameterIdFor(const char* stringId) { return static_cast<clap_id>(juce::String(stringId).hashCode()); }

// The extension tables, one of each for every instance.
struct Extensions
{
    static constexpr clap_plugin_params_t params{
        [](const clap_plugin_t*) -> uint32_t { return Plugin::numParameters; },
        [](const clap_plugin_t* p, uint32_t i, clap_param_info_t* info) {
            return info != nullptr && Plugin::self(p).parameterInfo(i, *info);
        },
        [](const clap_plugin_t* p, clap_id id, double* v) {
            return v != nullptr && Plugin::self(p).parameterValue(id, *v);
        },
        [](const clap_plugin_t* p, clap_id id, double v, char* text, uint32_t size) {
            return text != nullptr && Plugin::self(p).valueToText(id, v, text, size);
        },
        [](const clap_plugin_t* p, clap_id id, const char* text, double* v) {
            return text != nullptr && v != nullptr && Plugin::self(p).textToValue(id, text, *v);
        },
        [](const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
            Plugin::self(p).flush(in, out);
        }};

    static constexpr clap_plugin_state_t state{
        [](const clap_plugin_t* p, const clap_ostream_t* s) { return s != nullptr && Plugin::self(p).saveState(*s); },
        [](const clap_plugin_t* p, const clap_istream_t* s) { return s != nullptr && Plugin::self(p).loadState(*s); }};

    static constexpr clap_plugin_audio_ports_t audioPorts{
        [](const clap_plugin_t*, bool) -> uint32_t { return 1; },
        [](const clap_plugin_t*, uint32_t i, bool isInput, clap_audio_port_info_t* info) {
            return info != nullptr && Plugin::audioPort(i, isInput, *info);
        }};

    static constexpr clap_plugin_latency_t latency{
        [](const clap_plugin_t* p) { return static_cast<uint32_t>(Plugin::self(p).processor->getLatencySamples()); }};

    static constexpr clap_plugin_tail_t tail{[](const clap_plugin_t* p) {
        const auto& self = Plugin::self(p);
        return static_cast<uint32_t>(std::lround(self.processor->getTailLengthSeconds() * self.sampleRate));
    }};
};

Plugin::Plugin(const clap_host_t* h) : host(h)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [](const clap_plugin_t* p) { return self(p).init(); };
    plugin.destroy = [](const clap_plugin_t* p) { delete &self(p); };
    plugin.activate = [](const clap_plugin_t* p, double rate, uint32_t, uint32_t maxFrames) {
        return self(p).activate(rate, maxFrames);
    };
    plugin.deactivate = [](const clap_plugin_t* p) { self(p).deactivate(); };
    plugin.start_processing = [](const clap_plugin_t*) { return true; };
    plugin.stop_processing = [](const clap_plugin_t*) {};
    plugin.reset = [](const clap_plugin_t* p) { self(p).reset(); };
    plugin.process = [](const clap_plugin_t* p, const clap_process_t* process) {
        return process != nullptr ? self(p).process(*process) : CLAP_PROCESS_ERROR;
    };
    plugin.get_extension = [](const clap_plugin_t* p, const char* id) { return self(p).extension(id); };
    plugin.on_main_thread = [](const clap_plugin_t*) {};
}

Plugin::~Plugin()
{
    editor.reset();
    if (processor != nullptr)
        processor->removeListener(this);
    processor.reset();
}

bool Plugin::init()
{
    const auto find = [this](const char* id) { return host->get_extension(host, id); };
    hostThreadCheck = static_cast<const clap_host_thread_check_t*>(find(CLAP_EXT_THREAD_CHECK));
    hostParams = static_cast<const clap_host_params_t*>(find(CLAP_EXT_PARAMS));
    hostTimerSupport = static_cast<const clap_host_timer_support_t*>(find(CLAP_EXT_TIMER_SUPPORT));
    hostFdSupport = static_cast<const clap_host_posix_fd_support_t*>(find(CLAP_EXT_POSIX_FD_SUPPORT));
    if (!onMainThread() || processor != nullptr)
        return false;

    // The host's main thread is the framework's message thread, as in the framework's own wrappers.
    framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    processor = std::make_unique<TolvarineAudioProcessor>();

    const auto& all = processor->getParameters();
    if (all.size() != numParameters)
        return false;
    for (int i = 0; i < numParameters; ++i)
    {
        parameters[size_t(i)] = all[i];
        const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(all[i]);
        ids[size_t(i)] = withId != nullptr ? parameterIdFor(withId->paramID.toRawUTF8()) : CLAP_INVALID_ID;
    }
    processor->addListener(this);
    return true;
}

bool Plugin::onMainThread() const
{
    return hostThreadCheck == nullptr || hostThreadCheck->is_main_thread == nullptr ||
           hostThreadCheck->is_main_thread(host);
}

bool Plugin::onAudioThread() const
{
    return hostThreadCheck == nullptr || hostThreadCheck->is_audio_thread == nullptr ||
           hostThreadCheck->is_audio_thread(host);
}

const void* Plugin::extension(const char* id) const
{
    if (id == nullptr)
        return nullptr;
    const std::pair<const char*, const void*> table[] = {{CLAP_EXT_PARAMS, &Extensions::params},
                                                         {CLAP_EXT_STATE, &Extensions::state},
                                                         {CLAP_EXT_AUDIO_PORTS, &Extensions::audioPorts},
                                                         {CLAP_EXT_LATENCY, &Extensions::latency},
                                                         {CLAP_EXT_TAIL, &Extensions::tail},
                                                         {CLAP_EXT_GUI, &guiExtension},
                                                         {CLAP_EXT_TIMER_SUPPORT, &timerExtension},
                                                         {CLAP_EXT_POSIX_FD_SUPPORT, &fdExtension}};
    for (const auto& [name, ext] : table)
        if (std::strcmp(id, name) == 0)
            return ext;
    return nullptr;
}

bool Plugin::openEditor()
{
    if (!onMainThread() || editor != nullptr)
        return false;
    editor = EditorWindow::create(*this);
    return editor != nullptr;
}

void Plugin::closeEditor()
{
    if (onMainThread())
        editor.reset();
}

EditorWindow* Plugin::editorWindow() const { return onMainThread() ? editor.get() : nullptr; }

//==============================================================================
bool Plugin::activate(double rate, uint32_t maxFrames)
{
    if (!onMainThread() || !(rate > 0.0) || maxFrames == 0)
        return false;
    const int maxBlock = static_cast<int>(std::min<uint32_t>(maxFrames, INT_MAX));
    sampleRate = rate;
    processor->setRateAndBufferSizeDetails(rate, maxBlock);
    processor->prepareToPlay(rate, maxBlock);
    return true;
}

void Plugin::deactivate() { processor->releaseResources(); }

// The processor's whole state is its signal processor's gains; prepareToPlay resets the same.
void Plugin::reset() noexcept { processor->dsp->reset(); }

// The block goes to the processor in pieces cut at the host's parameter changes: each change
// takes effect at its own frame, Enable's too (the processor reads Enable once per call, Depth
// and Snap for every frame). The output equals the VST3 build's when its host gives it the same
// changes at the starts of its blocks.
clap_process_status Plugin::process(const clap_process_t& p) noexcept
{
    if (!onAudioThread())
        return CLAP_PROCESS_ERROR;
    if (p.out_events != nullptr)
        sendEditorChanges(*p.out_events);

    // One stereo pair, in place or not, all in 32 or all in 64 bits, as the ports say; other
    // buffers get silence.
    const bool stereo = p.audio_inputs_count == 1 && p.audio_outputs_count == 1 &&
                        p.audio_inputs[0].channel_count == 2 && p.audio_outputs[0].channel_count == 2;
    const bool doubles = stereo && p.audio_outputs[0].data32 == nullptr;
    const bool usable = stereo && (doubles ? p.audio_inputs[0].data64 != nullptr && p.audio_outputs[0].data64 != nullptr
                                           : p.audio_inputs[0].data32 != nullptr);
    for (uint32_t port = 0; port < p.audio_outputs_count; ++port)
    {
        auto& out = p.audio_outputs[port];
        out.constant_mask = 0;
        for (uint32_t ch = 0; !usable && ch < out.channel_count; ++ch)
        {
            if (out.data32 != nullptr && out.data32[ch] != nullptr)
                std::fill_n(out.data32[ch], p.frames_count, 0.0f);
            if (out.data64 != nullptr && out.data64[ch] != nullptr)
                std::fill_n(out.data64[ch], p.frames_count, 0.0);
        }
    }

    const uint32_t numEvents = p.in_events != nullptr ? p.in_events->size(p.in_events) : 0;
    uint32_t next = 0;
    for (uint32_t start = 0; start < p.frames_count;)
    {
        uint32_t end = p.frames_count;
        for (; next < numEvents; ++next)
        {
            const auto* e = p.in_events->get(p.in_events, next);
            if (e != nullptr && e->time > start)
            {
                end = std::min(end, e->time);
                break;
            }
            if (e != nullptr)
                applyEvent(*e);
        }
        if (usable && doubles)
            processPiece<double>(p.audio_inputs[0], p.audio_outputs[0], start, end - start);
        else if (usable)
            processPiece<float>(p.audio_inputs[0], p.audio_outputs[0], start, end - start);
        start = end;
    }
    // Events at or past the block's end (a host sends none) count from the next block on.
    for (; next < numEvents; ++next)
        if (const auto* e = p.in_events->get(p.in_events, next))
            applyEvent(*e);
    return CLAP_PROCESS_CONTINUE;
}

template <class Sample>
void Plugin::processPiece(const clap_audio_buffer_t& in, clap_audio_buffer_t& out, uint32_t start,
                          uint32_t frames) noexcept
{
    Sample* const* source = channelsOf<Sample>(in);
    Sample* const* destination = channelsOf<Sample>(out);
    for (size_t ch = 0; ch < 2; ++ch)
        if (source[ch] != destination[ch])
            std::memmove(destination[ch] + start, source[ch] + start, frames * sizeof(Sample));
    auto& view = [this]() -> juce::AudioBuffer<Sample>& {
        if constexpr (std::is_same_v<Sample, float>)
            return floatView;
        else
            return doubleView;
    }();
    view.setDataToReferTo(destination, 2, static_cast<int>(start), static_cast<int>(frames));
    processor->processBlock(view, noMidi);
}

// A host's change goes to the parameter without notifying anyone: it is never sent back to the
// host (the editor reads the parameters on its timer). Every range is 0..1, so a plain value is
// the normalised value a VST3 host sends, and it is set as the VST3 wrapper sets it.
void Plugin::applyEvent(const clap_event_header_t& e) noexcept
{
    if (e.space_id != CLAP_CORE_EVENT_SPACE_ID || e.type != CLAP_EVENT_PARAM_VALUE ||
        e.size < sizeof(clap_event_param_value_t))
        return;
    const auto& change = reinterpret_cast<const clap_event_param_value_t&>(e);
    if (const int i = indexOf(change.param_id); i >= 0)
        parameters[size_t(i)]->setValue(static_cast<float>(change.value));
}

int Plugin::indexOf(clap_id id) const noexcept
{
    const auto it = std::find(ids.begin(), ids.end(), id);
    return it != ids.end() ? static_cast<int>(it - ids.begin()) : -1;
}

void Plugin::flush(const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    const uint32_t numEvents = in != nullptr ? in->size(in) : 0;
    for (uint32_t i = 0; i < numEvents; ++i)
        if (const auto* e = in->get(in, i))
            applyEvent(*e);
    if (out != nullptr)
        sendEditorChanges(*out);
}

//==============================================================================
// The editor's changes: queued on the main thread, sent at the start of the next process() or
// flush(). A change the host's list has no room for waits for the next one.
void Plugin::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue)
{
    queueEditorChange(CLAP_EVENT_PARAM_VALUE, index, newValue);
}

void Plugin::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    queueEditorChange(CLAP_EVENT_PARAM_GESTURE_BEGIN, index, 0.0);
}

void Plugin::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    queueEditorChange(CLAP_EVENT_PARAM_GESTURE_END, index, 0.0);
}

void Plugin::queueEditorChange(uint16_t type, int index, double value)
{
    // Only the editor, on the message thread, writes into the queue.
    if (restoringState || index < 0 || index >= numParameters || !juce::MessageManager::existsAndIsCurrentThread())
        return;
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    editorChanges.prepareToWrite(1, start1, size1, start2, size2);
    if (size1 + size2 == 0)
        return; // the host neither processes nor flushes: it misses the newest news, not the values
    editorChangeSlots[size_t(size1 > 0 ? start1 : start2)] = {type, index, value};
    editorChanges.finishedWrite(1);
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush(host);
}

void Plugin::sendEditorChanges(const clap_output_events_t& out) noexcept
{
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    editorChanges.prepareToRead(editorChanges.getNumReady(), start1, size1, start2, size2);
    const auto send = [this, &out](const EditorChange& c) {
        if (c.type != CLAP_EVENT_PARAM_VALUE)
        {
            const clap_event_param_gesture_t e{{sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, c.type, 0},
                                               ids[size_t(c.index)]};
            return out.try_push(&out, &e.header);
        }
        clap_event_param_value_t e{};
        e.header = {sizeof e, 0, CLAP_CORE_EVENT_SPACE_ID, c.type, 0};
        e.param_id = ids[size_t(c.index)];
        e.note_id = e.port_index = e.channel = e.key = -1;
        e.value = c.value;
        return out.try_push(&out, &e.header);
    };
    int sent = 0;
    for (int i = 0; i < size1 + size2 && send(editorChangeSlots[size_t(i < size1 ? start1 + i : start2 + i - size1)]);
         ++i)
        ++sent;
    editorChanges.finishedRead(sent);
}

//==============================================================================
bool Plugin::parameterInfo(uint32_t index, clap_param_info_t& info) const
{
    if (index >= numParameters)
        return false;
    const auto& param = *parameters[index];
    info = {};
    info.id = ids[index];
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (param.isDiscrete())
        info.flags |= CLAP_PARAM_IS_STEPPED;
    param.getName(CLAP_NAME_SIZE - 1).copyToUTF8(info.name, CLAP_NAME_SIZE);
    info.min_value = 0.0;
    info.max_value = 1.0;
    info.default_value = param.getDefaultValue();
    return true;
}

bool Plugin::parameterValue(clap_id id, double& value) const
{
    const int i = indexOf(id);
    if (i >= 0)
        value = parameters[size_t(i)]->getValue();
    return i >= 0;
}

// The texts are the VST3 build's: the framework's VST3 wrapper also asks the parameter.
bool Plugin::valueToText(clap_id id, double value, char* display, uint32_t size) const
{
    const int i = indexOf(id);
    if (i < 0 || size == 0)
        return false;
    parameters[size_t(i)]->getText(static_cast<float>(value), 128).copyToUTF8(display, size);
    return true;
}

bool Plugin::textToValue(clap_id id, const char* display, double& value) const
{
    const int i = indexOf(id);
    if (i >= 0)
        value = parameters[size_t(i)]->getValueForText(juce::String::fromUTF8(display));
    return i >= 0;
}

//==============================================================================
// The state is the processor's own block, the bytes the VST3 build keeps inside its chunk.
bool Plugin::saveState(const clap_ostream_t& stream)
{
    if (!onMainThread())
        return false;
    juce::MemoryBlock block;
    processor->getStateInformation(block);
    const auto* bytes = static_cast<const char*>(block.getData());
    for (size_t left = block.getSize(); left > 0;)
    {
        const int64_t written = stream.write(&stream, bytes, left);
        if (written <= 0 || static_cast<uint64_t>(written) > left)
            return false;
        bytes += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

// The processor restores what it can read and ignores the rest, as in the VST3 build; a block it
// cannot read at all (or a stream that breaks off) is reported to the host as not loaded.
bool Plugin::loadState(const clap_istream_t& stream)
{
    if (!onMainThread())
        return false;
    juce::MemoryBlock bytes;
    std::array<char, 4096> chunk;
    for (;;)
    {
        const int64_t read = stream.read(&stream, chunk.data(), chunk.size());
        if (read == 0)
            break;
        if (read < 0 || static_cast<uint64_t>(read) > chunk.size() || bytes.getSize() + size_t(read) > kLargestState)
            return false;
        bytes.append(chunk.data(), static_cast<size_t>(read));
    }
    const int size = static_cast<int>(bytes.getSize());
    const bool readable = SavedState::read(bytes.getData(), size).has_value();
    {
        const juce::ScopedValueSetter<bool> restoring(restoringState, true);
        processor->setStateInformation(bytes.getData(), size);
    }
    if (readable && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan(host, CLAP_PARAM_RESCAN_VALUES);
    return readable;
}

bool Plugin::audioPort(uint32_t index, bool isInput, clap_audio_port_info_t& info)
{
    if (index != 0)
        return false;
    info = {};
    info.id = 0;
    std::strncpy(info.name, isInput ? "Input" : "Output", CLAP_NAME_SIZE - 1);
    info.flags =
        CLAP_AUDIO_PORT_IS_MAIN | CLAP_AUDIO_PORT_SUPPORTS_64BITS | CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE;
    info.channel_count = 2;
    info.port_type = CLAP_PORT_STEREO;
    info.in_place_pair = 0;
    return true;
}
} // namespace tolvarine::clapwrapper
