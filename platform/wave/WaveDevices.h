// The wave devices behind waveOut*/waveIn*, and the seam through which
// other parts of the platform add their own.
//
// Device ids run in this order for each direction: the ALSA devices (the
// ALSA default device first, then each card ALSA lists; none on a machine
// without sound), then the virtual devices — "Null" (plays into nothing,
// records silence), the file-backed device named by $CORVANE_WAVE_OUT_FILE /
// $CORVANE_WAVE_IN_FILE, the one named by the registry values "OutFile" /
// "InFile" under HKEY_CURRENT_USER\Software\Corvane\Wave — and last the
// drivers registered with RegisterWaveDriver (the telephone exchange adds
// each line's call audio there), in the order of registration.
//
// A driver opens streams. The engine runs each open stream on its own
// worker thread: it hands an output stream the bytes that are due to play
// and asks an input stream for the bytes that are due to arrive. A stream
// that is not self-paced (all the virtual ones) is paced by the engine's
// clock at the format's byte rate, so a virtual device plays a 3-second
// buffer in 3 seconds; a self-paced stream (ALSA) blocks in Transfer for as
// long as the hardware needs.
#pragma once

#include "MMSystem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane::platform::wave {

enum class WaveDirection { Out, In };

class WaveStream {
 public:
  virtual ~WaveStream() = default;
  // Output: plays `bytes` bytes. Input: fills `bytes` bytes with what was
  // captured. Called on the worker thread only. False is a device failure:
  // an output chunk is then dropped, an input chunk is recorded as silence.
  virtual bool Transfer(uint8_t* data, uint32_t bytes) = 0;
  // True when Transfer waits for the hardware itself.
  virtual bool SelfPaced() const { return false; }
  // Playback paused or resumed, or all pending sound dropped (reset).
  virtual void Pause() {}
  virtual void Resume() {}
  virtual void Drop() {}
};

class WaveDriver {
 public:
  virtual ~WaveDriver() = default;
  // The product name (at most 31 characters are reported).
  virtual std::string Name() const = 0;
  // Checks the format and opens a stream. queryOnly: check only.
  // MMSYSERR_NOERROR, WAVERR_BADFORMAT, MMSYSERR_ALLOCATED, MMSYSERR_NOTENABLED ...
  virtual MMRESULT Open(const WAVEFORMATEX& format, bool queryOnly, std::unique_ptr<WaveStream>& stream) = 0;
};

// Adds a driver after the built-in devices; returns a token for Unregister.
// Ids of the devices after a removed one move down by one.
int RegisterWaveDriver(WaveDirection direction, std::shared_ptr<WaveDriver> driver);
void UnregisterWaveDriver(int token);

// The id that a registered driver has now (what a line reports as its
// wave device), or -1 when it is not in the list.
int WaveDeviceIdOf(WaveDirection direction, const WaveDriver* driver);

// The devices of one direction in id order, as waveOutOpen/waveInOpen see them now.
std::vector<std::shared_ptr<WaveDriver>> WaveDriverList(WaveDirection direction);

// True for the one format family the virtual devices take: PCM, 1 or 2
// channels, 8 or 16 bits, a consistent block alignment and byte rate.
bool IsPlainPcm(const WAVEFORMATEX& format);

// Built-in drivers (used by WaveDriverList).
std::vector<std::shared_ptr<WaveDriver>> AlsaDrivers(WaveDirection direction);
std::shared_ptr<WaveDriver> NullDriver(WaveDirection direction);
// The file-backed driver for a path; one object per path and direction, so
// that an open file device is known to be busy.
std::shared_ptr<WaveDriver> FileDriver(WaveDirection direction, const std::string& path);

}  // namespace corvane::platform::wave
