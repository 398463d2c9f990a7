// Acquisition connections: one typed source of this process joined to one consumer of its
// samples (the object `remote_handle`, its field `member`, in this or another process).
//   Tavo::DataAcquisition::Connection: the base; every operation fails or is empty.
//   Tavo::DataAcquisition::TypedConnection<T>: one per element type; made by
//       TypedSource<T>::createConnection. It creates its own sink object "sink_<guid>" under the
//       source (the sink's "configure" chooses what update sends), owns a Transmitter<T>, and
//       carries the decimation state.
// update sends what the source's user buffer holds: the newest pair (sink length 1), every pair
// (0), or the pairs decimated to two points per pixel of the sink's window (2 and more). A failed
// send logs a warning and asks the acquisition service to disconnect the sink.
// Decimation keeps samples that do not yet fill a pixel in `pendingData`, never more than
// kMaxSamplesPerPixel + one update's samples: a pixel wider than that is cut at that many samples
// (counted in getCutPixels), so a window that never completes cannot grow memory without bound.
// Thread-safety: no lock; the acquisition service's thread calls connect, update and the
// destructor, never concurrently with the source's fill or flush. The sink's scalars may be
// changed by "configure" on another thread (atomics). Never on the real-time thread (update
// allocates). Ownership: the caller of createConnection owns the connection; the sink object
// belongs to the object tree and outlives the connection; the source is not owned.
#pragma once

#include <atomic>
#include <type_traits>

#include "framework/reflection/AutoName.h"
#include "infrastructure/acquisition/AcquisitionSource.h"
#include "infrastructure/acquisition/Transmitter.h"
#include "infrastructure/acquisition/TypedSource.h"

class Descriptor;

namespace Tavo::DataAcquisition {

class Connection {
public:
    virtual ~Connection() {}
    // Base versions: null; -1; null; null; false; false; false; -1.
    virtual Descriptor const* getDataType() const { return nullptr; }
    virtual Status connect(ObjectPtr, unsigned int) { return STATUS_FAILURE; }
    virtual AcquisitionSource* getSource() { return nullptr; }
    virtual AcquisitionSink* getSink() { return nullptr; }
    virtual bool contains(AcquisitionSource const&) const { return false; }
    virtual bool contains(AcquisitionSink const&) const { return false; }
    virtual bool contains(Name const&) const { return false; }
    virtual Status update() { return STATUS_FAILURE; }
};

namespace DecimationDetail {
// The distance between two values held in the element type: signed integers wrap to the type's
// width, unsigned ones and floating types are exact (or IEEE).
template <class T>
T distance(T a, T b)
{
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        typedef std::make_unsigned_t<T> U;
        return a < b ? static_cast<T>(static_cast<U>(static_cast<U>(b) - static_cast<U>(a)))
                     : static_cast<T>(static_cast<U>(static_cast<U>(a) - static_cast<U>(b)));
    } else {
        return a < b ? static_cast<T>(b - a) : static_cast<T>(a - b);
    }
}
// The requesting service's sink-disconnection path of a failed send (see update).
void requestDisconnection(AcquisitionSink& sink);
// The warning of a DeltaT notification that could not be sent.
void warnDeltaT();
}  // namespace DecimationDetail

template <class T>
class TypedConnection : public Connection {
public:
    typedef Pair<U64, T> UserSample;
    // Samples per pixel at most; a wider pixel is cut there (see the top comment).
    static constexpr int kMaxSamplesPerPixel = 1 << 16;
    // Below this ratio of samples per pixel the samples pass through undecimated.
    static constexpr double kDecimationThreshold = 10.0;

    TypedConnection(TypedSource<T>& aSource, Name const& aRemoteHandle, String const& member)
        : source(&aSource),
          sink(nullptr),
          remote_handle(aRemoteHandle),
          transmitter(nullptr),
          timestep(0),
          remainderSamplesPerPixel(0.0),
          lastAggregateSample(),
          mCutPixels(0)
    {
        String sinkName("sink_");
        sinkName += AutoName::getPermanentName(String());
        sink = new (std::nothrow) AcquisitionSink();
        if (sink != nullptr) {
            sink->parent = source;
            sink->setName(Name(sinkName));
        }
        transmitter = new (std::nothrow) Transmitter<T>(remote_handle, member);
    }
    ~TypedConnection() override { safeDelete(transmitter); }

    Descriptor const* getDataType() const override { return DescriptorHelper<UserSample>::getDescriptor(); }
    AcquisitionSource* getSource() override { return source; }
    AcquisitionSink* getSink() override { return sink; }
    bool contains(AcquisitionSource const& other) const override { return source == &other; }
    bool contains(AcquisitionSink const& other) const override { return sink == &other; }
    bool contains(Name const& remote_sink) const override
    {
        if (remote_sink.isEmpty() || remote_handle.isEmpty()) return false;
        return remote_handle == remote_sink;
    }

    Status connect(ObjectPtr remoteConnection, unsigned int pushId) override
    {
        if (transmitter == nullptr) return STATUS_FAILURE;
        return transmitter->connect(remoteConnection, pushId);
    }

    // One send cycle (see the top comment): 0 when the push connection took the list (an empty
    // one too); -1 otherwise, after the disconnection request. The service may destroy this
    // connection inside that request: nothing of it is read afterwards.
    Status update() override
    {
        List<UserSample> data;
        U32 length = sink != nullptr ? sink->getLength() : 1;
        if (length == 1) {
            UserSample last;
            if (source->getLastData(last) == STATUS_SUCCESS) data.pushBackItem(last);
        } else {
            source->getData(data);
            if (length != 0) applyDecimation(data);
        }
        Status result = STATUS_FAILURE;
        if (transmitter != nullptr) result = transmitter->transmit(data);
        if (result == STATUS_FAILURE && sink != nullptr) DecimationDetail::requestDisconnection(*sink);
        return result;
    }

    // Pixels cut at kMaxSamplesPerPixel samples.
    U64 getCutPixels() const { return mCutPixels.load(std::memory_order_relaxed); }

    TypedSource<T>* source;
    AcquisitionSink* sink;
    Name remote_handle;
    Transmitter<T>* transmitter;
    List<UserSample> pendingData;
    U64 timestep;
    double remainderSamplesPerPixel;
    UserSample lastAggregateSample;

    // Replaces data (the samples of this update, in time order) by what is to be sent: all of
    // the pending samples in pass-through (fewer than 10 per pixel), else (t, min) and (t, max)
    // per complete pixel, nearer-to-the-last-point first. Measures the period once and notifies
    // the sink of the interval between points (DELTAT_UPDATE) when it is first known and after
    // every "configure". The consumed samples leave pendingData in one removal per call.
    void applyDecimation(List<UserSample>& data)
    {
        bool changed = false;
        if (sink->isDeltaTNeedToBeUpdated()) {
            changed = true;
            pendingData.setEmpty();
            sink->resetDeltaTNeedToBeUpdated();
        }
        pendingData.appendItems(data.begin(), data.getCount());
        data.setEmpty();

        if (timestep == 0) {
            int drop = 0;
            int count = pendingData.getCount();
            while (count - drop >= 2) {
                timestep = pendingData[drop + 1].index - pendingData[drop].index;
                if (timestep != 0) break;
                ++drop;
            }
            if (drop > 0) pendingData.lessItems(pendingData.begin(), drop);
            if (timestep == 0) return;
            changed = true;
        }

        double timePerPixel = sink->getTimePerPixel();
        double samplesPerPixel = timePerPixel / static_cast<double>(timestep);
        if (changed) {
            sink->setDeltaT(samplesPerPixel < kDecimationThreshold ? static_cast<double>(timestep) : timePerPixel);
            if (transmitter == nullptr || transmitter->transmit(PushHeader::Message::DELTAT_UPDATE) == STATUS_FAILURE)
                DecimationDetail::warnDeltaT();
            lastAggregateSample.value = T();
        }

        int count = pendingData.getCount();
        if (count < 3) return;
        if (!(samplesPerPixel >= kDecimationThreshold)) {
            data.appendItems(pendingData.begin(), count);
            pendingData.setEmpty();
            return;
        }

        int start = 0;
        double s = samplesPerPixel + remainderSamplesPerPixel;
        bool cut = false;
        int n = pixelWidth(s, cut);
        while (count - start >= n) {
            UserSample const* pixel = pendingData.begin() + start;
            U64 t = pixel[0].index + static_cast<U64>(remainderSamplesPerPixel * static_cast<double>(timestep));
            T lo = pixel[0].value;
            T hi = pixel[0].value;
            for (int i = 1; i < n; ++i) {
                T v = pixel[i].value;
                if (lo > v) lo = v;
                else if (v > hi) hi = v;
            }
            bool minFirst = false;
            if constexpr (!std::is_same_v<T, bool>) {
                T last = lastAggregateSample.value;
                minFirst = DecimationDetail::distance(lo, last) < DecimationDetail::distance(hi, last);
            }
            data.pushBackItem(UserSample(t, minFirst ? lo : hi));
            data.pushBackItem(UserSample(t, minFirst ? hi : lo));
            lastAggregateSample = UserSample(t, minFirst ? hi : lo);
            start += n;
            if (cut) mCutPixels.fetch_add(1, std::memory_order_relaxed);
            remainderSamplesPerPixel = cut ? 0.0 : s - n;
            s = samplesPerPixel + remainderSamplesPerPixel;
            n = pixelWidth(s, cut);
        }
        if (start > 0) pendingData.lessItems(pendingData.begin(), start);
    }

private:
    // s truncated toward zero; a pixel wider than kMaxSamplesPerPixel (or not a number) is cut
    // there, and its fraction is then dropped.
    static int pixelWidth(double s, bool& cut)
    {
        cut = !(s < static_cast<double>(kMaxSamplesPerPixel));
        return cut ? kMaxSamplesPerPixel : static_cast<int>(s);
    }

    std::atomic<U64> mCutPixels;
};

// Allocates a connection of the source to the consumer; null when memory cannot be had.
template <class T>
Connection* createTypedConnection(TypedSource<T>& source, Name const& remote_handle, String const& member)
{
    return new (std::nothrow) TypedConnection<T>(source, remote_handle, member);
}

}  // namespace Tavo::DataAcquisition
