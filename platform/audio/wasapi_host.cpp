// WASAPI over COM, in the multithreaded apartment: every thread that calls in (the audio
// thread, the stream's render thread) joins it. A stream is initialised in shared mode with
// the endpoint's mix format and event-driven buffering; its render thread waits for the
// device's event, asks the data callback for exactly the free part of the buffer and hands it
// back. A device that goes away (AUDCLNT_E_DEVICE_INVALIDATED) or any other failure while
// rendering is reported once through the error callback and ends the render thread.

#include "platform/audio/wasapi_host.h"

#include <initguid.h> // must precede the headers whose property keys and GUIDs it defines

#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace platform::audio {
namespace {

// Releases a COM interface pointer.
template <class T>
class ComPtr {
public:
    // Sole owner of one reference: copying is disabled and a move empties the source, so each
    // reference is released once.
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    // For calls that write a new interface pointer. Whatever was held is released first, as the
    // callee would overwrite it without a release.
    T** out() {
        reset();
        return &p_;
    }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// Joins the calling thread to the multithreaded apartment for the object's lifetime.
class ComScope {
public:
    // Success includes S_FALSE, for a thread that had already joined, and that too must be
    // balanced by CoUninitialize. A thread already in a single-threaded apartment gets an error,
    // and then nothing is undone. Joining is per thread, so the object must be destroyed on the
    // thread that made it.
    ComScope() : ok_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComScope() {
        if (ok_) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool ok_;
};

// Owns a handle for which null means none, as CreateEventW returns on failure.
class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// Gives text such as "Start failed (HRESULT 0x88890004)". Longer text is cut to fit the array.
std::string hresult_text(const char* what, HRESULT hr) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (HRESULT 0x%08lX)", what,
                  static_cast<unsigned long>(hr));
    return text;
}

std::string utf8(const wchar_t* wide) {
    if (wide == nullptr) return {};
    // With -1 as the length, the size includes the terminator: 1 means an empty string and 0 a
    // failed conversion, and both give an empty result. A single "é" gives 3, so the string gets 2
    // bytes.
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    // The terminator lands on the string's own closing null.
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// Frees a format block from GetMixFormat.
struct MixFormat {
    WAVEFORMATEX* format = nullptr;
    // CoTaskMemFree accepts null, so this also holds when GetMixFormat failed.
    ~MixFormat() { CoTaskMemFree(format); }
};

// The two sub-formats of WAVEFORMATEXTENSIBLE that we render, spelled out because the
// toolchain's headers only declare them.
constexpr GUID SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Differs from the PCM one only in the first field, which carries the plain format tag: 3 for
// float, 1 for PCM.
constexpr GUID SUBTYPE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Our sample format for a WASAPI wave format, or nothing when none fits.
std::optional<SampleFormat> sample_format_of(const WAVEFORMATEX& f) {
    bool is_float = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool is_pcm = f.wFormatTag == WAVE_FORMAT_PCM;
    // The cast is valid only if the extra fields are really there: 2 bytes of sample information,
    // 4 of channel mask and 16 of GUID make 22. An extensible format with fewer matches neither
    // kind.
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
        const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
        is_float = IsEqualGUID(ext.SubFormat, SUBTYPE_FLOAT);
        is_pcm = IsEqualGUID(ext.SubFormat, SUBTYPE_PCM);
    }
    if (is_float && f.wBitsPerSample == 32) return SampleFormat::F32;
    if (is_float && f.wBitsPerSample == 64) return SampleFormat::F64;
    if (is_pcm) {
        // This is the container size: 24 valid bits carried in 32 come out as I32.
        switch (f.wBitsPerSample) {
        case 8: return SampleFormat::U8;
        case 16: return SampleFormat::I16;
        case 24: return SampleFormat::I24;
        case 32: return SampleFormat::I32;
        default: break;
        }
    }
    return std::nullopt;
}

// The render thread lives as long as the stream unless an error ends it. Play and pause only start
// and stop the client, whose events drive that thread.
class WasapiStream final : public Stream {
public:
    WasapiStream(ComPtr<IAudioClient> client, ComPtr<IAudioRenderClient> render, HANDLE event,
                 UINT32 buffer_frames, std::uint16_t channels, SampleFormat format,
                 DataCallback on_data, ErrorCallback on_error)
        : client_(std::move(client)), render_(std::move(render)), event_(event),
          buffer_frames_(buffer_frames), channels_(channels), format_(format),
          on_data_(std::move(on_data)), on_error_(std::move(on_error)) {
        thread_ = std::thread([this] { render_loop(); });
    }
    ~WasapiStream() override {
        // The flag is set before the event is signalled, so the woken thread sees it; without the
        // signal the join could last until the wait times out. The client is stopped after the
        // join, when the thread no longer uses it. As the callbacks run on the joined thread, they
        // must not destroy the stream.
        stopping_ = true;
        SetEvent(event_.get());
        if (thread_.joinable()) thread_.join();
        client_->Stop();
    }

    Result<void> play() override {
        HRESULT hr = client_->Start();
        // A stream that is already running reports AUDCLNT_E_NOT_STOPPED, so a second play counts
        // as success.
        if (FAILED(hr) && hr != AUDCLNT_E_NOT_STOPPED) return make_error(hresult_text("Start", hr));
        return {};
    }
    Result<void> pause() override {
        HRESULT hr = client_->Stop();
        if (FAILED(hr)) return make_error(hresult_text("Stop", hr));
        return {};
    }
    Result<std::chrono::microseconds> latency() override {
        REFERENCE_TIME t = 0;
        HRESULT hr = client_->GetStreamLatency(&t);
        if (FAILED(hr)) return make_error(hresult_text("GetStreamLatency", hr));
        // REFERENCE_TIME counts units of 100 ns, ten to the microsecond: 100000 becomes 10000 µs,
        // or 10 ms.
        return std::chrono::microseconds(t / 10);
    }

private:
    void render_loop() {
        // COM membership is per thread, so the render thread needs its own.
        ComScope com;
        while (!stopping_) {
            // A stopped client signals nothing, so a paused stream times out here every two
            // seconds, looks at stopping_ and waits again.
            if (WaitForSingleObject(event_.get(), 2000) != WAIT_OBJECT_0) continue;
            if (stopping_) break;
            UINT32 padding = 0;
            HRESULT hr = client_->GetCurrentPadding(&padding);
            if (FAILED(hr)) return fail(hresult_text("GetCurrentPadding", hr));
            // Padding is what is queued but not yet played. With 1056 frames of buffer and 480
            // queued, 576 are free; in stereo the callback is asked for 1152 samples.
            UINT32 frames = buffer_frames_ - padding;
            // A wake-up with a full buffer has nothing to fill, so the callback is not run.
            if (frames == 0) continue;
            BYTE* data = nullptr;
            hr = render_->GetBuffer(frames, &data);
            if (FAILED(hr)) return fail(hresult_text("GetBuffer", hr));
            on_data_(OutputBuffer(data, std::size_t(frames) * channels_, format_));
            // Must follow each successful GetBuffer, with the frames actually written; flags of 0
            // mark them as ordinary sound, not silence.
            hr = render_->ReleaseBuffer(frames, 0);
            if (FAILED(hr)) return fail(hresult_text("ReleaseBuffer", hr));
        }
    }
    void fail(std::string message) {
        if (!failed_.exchange(true)) on_error_(StreamError{std::move(message)});
    }

    ComPtr<IAudioClient> client_;
    ComPtr<IAudioRenderClient> render_;
    Handle event_;
    // The whole capacity as reported by the client, which may exceed the size that was asked for.
    UINT32 buffer_frames_;
    std::uint16_t channels_;
    SampleFormat format_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    // Written by the destroying thread and read by the render thread without a lock, hence atomic.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    // Started in the constructor's body, after the other members are ready for the loop.
    std::thread thread_;
};

class WasapiDevice final : public Device {
public:
    explicit WasapiDevice(ComPtr<IMMDevice> device) : device_(std::move(device)) {}
    ~WasapiDevice() override { device_.reset(); }

    Result<std::string> id() const override {
        LPWSTR wide = nullptr;
        HRESULT hr = device_->GetId(&wide);
        if (FAILED(hr)) return make_error(hresult_text("GetId", hr));
        // The identifier is allocated by COM and must be freed here, once its text has been
        // copied.
        std::string id = utf8(wide);
        CoTaskMemFree(wide);
        return id;
    }

    Result<std::string> description() const override {
        ComPtr<IPropertyStore> store;
        HRESULT hr = device_->OpenPropertyStore(STGM_READ, store.out());
        if (FAILED(hr)) return make_error(hresult_text("OpenPropertyStore", hr));
        PROPVARIANT value;
        // Gives the value a defined empty state, so that clearing it is valid even when the read
        // fails.
        PropVariantInit(&value);
        hr = store->GetValue(PKEY_Device_FriendlyName, &value);
        // A missing property can be reported as success with an empty value, so the type is
        // checked before the string is read.
        if (FAILED(hr) || value.vt != VT_LPWSTR) {
            PropVariantClear(&value);
            return make_error("the device has no friendly name");
        }
        // Copied before the clear, which frees the wide string.
        std::string name = utf8(value.pwszVal);
        PropVariantClear(&value);
        return name;
    }

    Result<SupportedConfig> default_output_config() const override {
        // Activated only to ask for the mix format and released on return; a stream activates its
        // own client.
        ComPtr<IAudioClient> client;
        HRESULT hr = device_->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                       reinterpret_cast<void**>(client.out()));
        if (FAILED(hr)) return make_error("Device does not support output");
        MixFormat mix;
        hr = client->GetMixFormat(&mix.format);
        if (FAILED(hr)) return make_error(hresult_text("GetMixFormat", hr));
        auto format = sample_format_of(*mix.format);
        if (!format) return make_error("the device's sample format is not one this library knows");
        return SupportedConfig{mix.format->nChannels, mix.format->nSamplesPerSec, *format};
    }

    Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config,
                                                        SampleFormat format, DataCallback on_data,
                                                        ErrorCallback on_error) override {
        ComPtr<IAudioClient> client;
        HRESULT hr = device_->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                       reinterpret_cast<void**>(client.out()));
        if (FAILED(hr)) return make_error(hresult_text("Activate", hr));
        MixFormat mix;
        hr = client->GetMixFormat(&mix.format);
        if (FAILED(hr)) return make_error(hresult_text("GetMixFormat", hr));
        // Shared mode plays the engine's mix format only; the stream asks for exactly it.
        if (sample_format_of(*mix.format) != format || mix.format->nChannels != config.channels ||
            mix.format->nSamplesPerSec != config.sample_rate)
            return make_error("the stream configuration differs from the device's mix format");

        REFERENCE_TIME duration = 0; // the engine's default period
        // Converts frames to 100 ns units: 480 frames at 48000 per second give 100000, or 10 ms.
        // The rate has already been matched with the mix format.
        if (config.buffer_frames)
            duration = REFERENCE_TIME(10'000'000.0 * *config.buffer_frames / config.sample_rate);
        // The device period, the argument after the duration, has to be 0 in shared mode.
        hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                duration, 0, mix.format, nullptr);
        if (FAILED(hr)) return make_error(hresult_text("IAudioClient::Initialize", hr));
        // Auto-reset and initially unsignalled: each signal releases one wait, so the loop needs
        // no reset. Until the stream takes the handle over, each failing return below has to close
        // it.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (event == nullptr) return make_error("CreateEvent failed");
        // An event-driven client cannot start without its event, so this has to happen before the
        // stream can be played.
        hr = client->SetEventHandle(event);
        if (FAILED(hr)) {
            CloseHandle(event);
            return make_error(hresult_text("SetEventHandle", hr));
        }
        // The engine may allocate more than was requested, so the stream works with the reported
        // size.
        UINT32 buffer_frames = 0;
        hr = client->GetBufferSize(&buffer_frames);
        if (FAILED(hr)) {
            CloseHandle(event);
            return make_error(hresult_text("GetBufferSize", hr));
        }
        ComPtr<IAudioRenderClient> render;
        hr = client->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(render.out()));
        if (FAILED(hr)) {
            CloseHandle(event);
            return make_error(hresult_text("GetService", hr));
        }
        return std::unique_ptr<Stream>(std::make_unique<WasapiStream>(
            std::move(client), std::move(render), event, buffer_frames, config.channels, format,
            std::move(on_data), std::move(on_error)));
    }

private:
    ComScope com_; // the creating thread stays in the apartment while the device lives
    // Declared after the scope, so the interface is released before the thread leaves the
    // apartment.
    ComPtr<IMMDevice> device_;
};

class WasapiHost final : public Host {
public:
    std::unique_ptr<Device> default_output_device() override {
        // Covers the enumerator as well, which is declared later and so released earlier. The
        // returned device joins the apartment itself before this scope ends, so the thread stays
        // in without a gap.
        ComScope com;
        ComPtr<IMMDeviceEnumerator> enumerator;
        HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                      IID_IMMDeviceEnumerator,
                                      reinterpret_cast<void**>(enumerator.out()));
        if (FAILED(hr)) return nullptr;
        ComPtr<IMMDevice> device;
        hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.out());
        // Having no output device at all is reported as a failure here and becomes a null result.
        if (FAILED(hr) || !device) return nullptr;
        return std::make_unique<WasapiDevice>(std::move(device));
    }
};

} // namespace

// Touches no COM; the enumerator is created anew on each request for the default device, so a
// changed default is picked up then.
std::unique_ptr<Host> make_wasapi_host() { return std::make_unique<WasapiHost>(); }

} // namespace platform::audio
