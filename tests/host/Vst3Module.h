#pragma once

// The built plug-in's module opened by hand, the way any VST3 host starts: dlopen, ModuleEntry,
// GetPluginFactory. The interfaces come from the VST3 SDK headers in the framework's tree; the
// interface IDs are taken from each header's inline TUID (IFoo_iid), so nothing here defines
// FUID symbols that the framework's hosting code defines too.
#include "PluginPaths.h"

#include <juce_core/juce_core.h>

// The SDK's interfaces have no virtual destructors (COM style) and some shadowing parameters.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#pragma GCC diagnostic ignored "-Wshadow"
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>
#pragma GCC diagnostic pop

#include <dlfcn.h>

#include <string>

namespace tolvarine::hosttest
{
// The bundle under test (PluginPaths.h) and the shared object inside it.
inline juce::File builtBundle() { return vst3UnderTest(); }

inline juce::File builtModuleBinary() { return builtBundle().getChildFile("Contents/x86_64-linux/Tolvarine.so"); }

// UTF-16 text from the SDK's String128 and friends.
inline std::string toUtf8(const Steinberg::Vst::TChar* text)
{
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(text)))
        .toStdString();
}

// Holds a COM-style interface and releases it.
template <typename T> class Ref
{
public:
    Ref() = default;
    explicit Ref(T* adopted) : p(adopted) {}
    ~Ref() { reset(); }
    Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
    Ref& operator=(Ref&& o) noexcept
    {
        if (this != &o)
        {
            reset();
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    void reset()
    {
        if (p != nullptr)
            p->release();
        p = nullptr;
    }
    T* get() const noexcept { return p; }
    T* operator->() const noexcept { return p; }
    explicit operator bool() const noexcept { return p != nullptr; }

    // Another interface of the same object, through queryInterface.
    template <typename U> Ref<U> query(const Steinberg::TUID iid) const
    {
        void* out = nullptr;
        if (p == nullptr || p->queryInterface(iid, &out) != Steinberg::kResultOk)
            return {};
        return Ref<U>(static_cast<U*>(out));
    }

private:
    T* p = nullptr;
};

class Vst3Module
{
public:
    explicit Vst3Module(const juce::File& binary)
    {
        handle = ::dlopen(binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            error = ::dlerror();
            return;
        }
        using Entry = bool (*)(void*);
        if (auto* entry = reinterpret_cast<Entry>(::dlsym(handle, "ModuleEntry")))
            entered = entry(handle);
        using GetFactory = Steinberg::IPluginFactory* (*)();
        if (auto* get = reinterpret_cast<GetFactory>(::dlsym(handle, "GetPluginFactory")))
            factory = Ref<Steinberg::IPluginFactory>(get());
        if (!factory)
            error = "GetPluginFactory gave nothing";
    }

    ~Vst3Module() { close(); }

    // Releases the factory, calls ModuleExit and unloads the module (once; the destructor does it
    // too). Every object the module made must be released before.
    void close()
    {
        factory.reset();
        if (handle == nullptr)
            return;
        using Exit = bool (*)();
        if (entered)
            if (auto* exitFn = reinterpret_cast<Exit>(::dlsym(handle, "ModuleExit")))
                exitFn();
        ::dlclose(handle);
        handle = nullptr;
        entered = false;
    }

    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;

    [[nodiscard]] bool ok() const noexcept { return static_cast<bool>(factory); }
    [[nodiscard]] const std::string& lastError() const noexcept { return error; }
    [[nodiscard]] Steinberg::IPluginFactory* getFactory() const noexcept { return factory.get(); }
    [[nodiscard]] const Ref<Steinberg::IPluginFactory>& factoryRef() const noexcept { return factory; }

    // Creates an instance of a class of the module, as interface T.
    template <typename T> Ref<T> create(const Steinberg::TUID classId, const Steinberg::TUID iid) const
    {
        void* out = nullptr;
        if (!factory || factory->createInstance(classId, iid, &out) != Steinberg::kResultOk)
            return {};
        return Ref<T>(static_cast<T*>(out));
    }

private:
    void* handle = nullptr;
    bool entered = false;
    Ref<Steinberg::IPluginFactory> factory;
    std::string error;
};
} // namespace tolvarine::hosttest
