// Call audio of the virtual exchange: a media thread that moves 20 ms frames
// (160 samples of 8 kHz 16-bit audio) between the two ends of every
// connected call, in real time, with a one-way line delay and optional
// impairment (white noise, attenuation) on the audio a party receives.
//
// Everything that speaks on a line is an Endpoint; the media thread calls
// Service, Transmit and Receive of every endpoint once per frame and nothing
// else touches an endpoint's signal state, so the signal processing needs no
// locks. Other threads talk to the thread through Post().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace corvane::platform::tapi::media {

constexpr int kSampleRate = 8000;
constexpr int kFrameSamples = 160;  // 20 ms
constexpr int kFrameMs = 20;
constexpr int kDefaultDelayMs = 40;

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // I/O outside the audio (a modem's serial side); called first in each frame.
  virtual void Service() {}
  // The next frame this party sends.
  virtual void Transmit(int16_t* out, int samples) = 0;
  // The frame that reached this party.
  virtual void Receive(const int16_t* in, int samples) = 0;
};

struct Impairment {
  bool noise = false;
  float noiseDbm0 = -60.0f;     // level of the added white noise
  float attenuationDb = 0.0f;   // loss on the audio received
  int seed = 0;                 // of the noise; 0: one of the endpoint's own, the same every run
};

class MediaEngine {
 public:
  using Id = int;

  MediaEngine();
  ~MediaEngine();
  MediaEngine(const MediaEngine&) = delete;
  MediaEngine& operator=(const MediaEngine&) = delete;

  // The endpoint takes part from the next frame on (not yet connected).
  Id Add(std::shared_ptr<Endpoint> endpoint);
  // Removes it at the next frame; it is released on the media thread.
  void Remove(Id id);
  // Audio flows both ways between a and b from the next frame on, each
  // direction delayed by delayMs (rounded to whole frames).
  void Connect(Id a, Id b, int delayMs = kDefaultDelayMs);
  // Breaks the connection that id is part of; both sides hear what was
  // already on the line (the line delay), then silence.
  void Disconnect(Id id);
  // Impairment of the audio that id receives.
  void SetImpairment(Id id, const Impairment& impairment);
  // Runs fn on the media thread before the next frame.
  void Post(std::function<void()> fn);
  // Blocks until every posted call so far has run (for orderly tear-down).
  void Flush();

  // Frames processed since start (for pacing checks).
  uint64_t Frames() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace corvane::platform::tapi::media
