// ZtVoice: playback and recording of telephone-quality sound (PCM, 8000 Hz,
// 16-bit, mono WAV files) on any wave device, with progress timers and
// silence detection. With ConvertFormats, Play also takes WAV files of
// other formats and plays them converted (WaveConversion.h).
//
// Playback streams the chosen byte range of a file through two rotating
// 2-second buffers; recording fills two rotating 1-second buffers and
// appends each to a new WAV file, whose chunk sizes are written when the
// recording ends in any way. The device notifications (MM_WOM_DONE,
// MM_WIM_DATA, the close notices) and the progress ticks (WM_TIMER, ids 1
// and 2) arrive at the component's hidden window and run on the GUI thread.
// Failures are numbers: methods return them, asynchronous ones arrive as
// OnSoundState(ssError, 0, number).
#pragma once

#include <corvane/common/UnitZtCommon.h>
#include <corvane/platform/wave/MMSystem.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::voice {

using common::TMessage;
using platform::vcl::TNotifyEvent;
using platform::vcl::TObject;

enum TPlayingState : uint8_t { psIdle, psPlaying, psPaused };
enum TRecordingState : uint8_t { rsIdle, rsRecording, rsPaused };
enum TDeviceOutStage : uint8_t {
  dsoIdle,
  dsoFileOpened,
  dsoDeviceOpened,
  dsoHdrPrepared,
  dsoPlaying,
  dsoPlayPaused,
  dsoPlayed
};
enum TDeviceInStage : uint8_t {
  dsiIdle,
  dsiFileOpened,
  dsiRecordPaused,
  dsiDeviceOpened,
  dsiHdrPrepared,
  dsiRecording,
  dsiRecorded
};
enum TSoundState : uint8_t {
  ssPlayBegin,
  ssPlayPaused,
  ssPlayResumed,
  ssPlayDone,
  ssRecBegin,
  ssRecPaused,
  ssRecResumed,
  ssRecDone,
  ssError
};

using TSoundStateEvent =
    std::function<void(TObject* Sender, TSoundState State, uint32_t BytePosition, int32_t ErrorNumber)>;
using TTimerEvent = std::function<void(TObject* Sender, uint32_t BytePosition)>;

// A progress timer on a window: runs while it is both Enabled and allowed
// to start by its owner (the can-start flag).
class TTimerPai : public platform::vcl::TPersistent {
 public:
  TTimerPai(platform::core::HWND Window, platform::core::UINT TimerID);
  ~TTimerPai() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value) { cfSetEnabled(Value); }

  // (Re)starts the platform timer when enabled; the period is Milliseconds
  // less 10 ms, and never below 10 ms.
  bool Start();
  void Kill();
  void cfSetTimerCanStart(bool Value);
  uint32_t cfGetSecondsInterval() const;
  // Above 60 shows "Interval must be between 0 and 60 seconds" and keeps the value.
  void cfSetSecondsInterval(uint32_t Value);

 protected:
  void cfSetEnabled(bool Value);

  uint32_t FMilliseconds = 1000;

 private:
  bool FEnabled = false;
  bool FCanStart = false;
  platform::core::HWND FWindow;
  platform::core::UINT FTimerID;
};

class TTimerSeconds : public TTimerPai {
 public:
  using TTimerPai::TTimerPai;
  uint32_t Seconds() const { return cfGetSecondsInterval(); }
  void SetSeconds(uint32_t Value) { cfSetSecondsInterval(Value); }
};

class TTimerMilliseconds : public TTimerPai {
 public:
  using TTimerPai::TTimerPai;
  uint32_t Milliseconds() const { return FMilliseconds; }
  void SetMilliseconds(uint32_t Value) { FMilliseconds = Value; }
};

// The silence detector's settings; it never starts a timer of its own.
class TTimerSilence : public TTimerPai {
 public:
  TTimerSilence() : TTimerPai(0, 0) { FMilliseconds = 3000; }
  uint32_t Seconds() const { return cfGetSecondsInterval(); }
  void SetSeconds(uint32_t Value) { cfSetSecondsInterval(Value); }
  int32_t Level() const { return FLevel; }
  void SetLevel(int32_t Value) { cfSetLevel(Value); }

 private:
  // Outside 0..32000 shows "Level must be between 0 and 32000" and keeps the level.
  void cfSetLevel(int32_t Value);
  int32_t FLevel = 6500;
};

class ZtVoice : public common::TComponentVCL {
 public:
  explicit ZtVoice(platform::vcl::TComponent* AOwner = nullptr);
  ~ZtVoice() override;

  uint32_t PlayNumberOfDevs() const;
  uint32_t RecNumberOfDevs() const;
  TPlayingState PlayingState() const;
  TRecordingState RecordingState() const;
  TTimerMilliseconds& TimerPlay() { return FTimerPlay; }
  TTimerMilliseconds& TimerRec() { return FTimerRec; }
  TTimerSilence& SilenceDetection() { return FSilence; }
  // Off (the default): Play and ValidateFile take only the 8000 Hz 16-bit
  // mono files they hand to a line (14 for others). On: Play converts a WAV
  // file of another format (PCM of 8 to 32 bits or float, any rate and
  // channel count) into a temporary file in that format first and plays it;
  // positions then count bytes of the converted sound (16000 a second). A
  // file the conversion cannot read still gives 14 (gfReadWaveFormat says
  // why). ValidateFile is not changed by it.
  bool ConvertFormats() const { return FConvertFormats; }
  void SetConvertFormats(bool Value) { FConvertFormats = Value; }

  TSoundStateEvent OnSoundState;
  TTimerEvent OnTimerPlay;
  TTimerEvent OnTimerRec;
  TNotifyEvent OnSilenceDetected;

  // Plays bytes StartPos up to EndPos of the file's sound data. DeviceID -1
  // is the preferred device, EndPos -1 the end of the data. A playback that
  // is running or paused is stopped first.
  int32_t Play(int32_t DeviceID, const std::string& FileName, int32_t StartPos = 0, int32_t EndPos = -1);
  void PlayStop();
  int32_t PlayPause();
  int32_t PlayContinue();
  int32_t PlayGetDevName(int32_t DeviceID, std::string& Name);
  int32_t RecGetDevName(int32_t DeviceID, std::string& Name);
  // Checks a WAV file as Play does and gives the size of its sound data.
  int32_t ValidateFile(const std::string& FileName, uint32_t& DataSize);
  // "mm:ss", "mm:ss:t" (Precision 1) or "mm:ss:hh" (any other precision).
  std::string FmtByteToTime(uint32_t BytePosition, uint32_t Precision) const;

  // Records into a new WAV file; a paused recording is finished first.
  int32_t Rec(int32_t DeviceID, const std::string& FileName);
  void RecStop();
  int32_t RecPause();
  int32_t RecContinue();

  int32_t OutNextBuffer();
  int32_t ReadWaveBuffer();
  int32_t OpenRecFile(const std::string& FileName);
  void MMWomDone(TMessage& Message);
  void MMWomClose(TMessage& Message);
  void MMWimData(TMessage& Message);
  void MMWimClose(TMessage& Message);
  static int32_t MMResultToZtResult(platform::wave::MMRESULT Code);
  static int32_t MMIOToZtResult(platform::core::UINT Code, const std::string& FileName);

 protected:
  void cfWndProc(TMessage& Message) override;

 private:
  static constexpr uint32_t COutBufferSize = 32000;
  static constexpr uint32_t CInBufferSize = 16000;

  void cfSetOutStage(TDeviceOutStage Stage);
  void cfSetInStage(TDeviceInStage Stage);
  bool cfDestroying() const;
  void cfRaiseSoundState(TSoundState State, uint32_t Position, int32_t Error);
  int32_t cfGetDefaultSoundCard(int32_t Kind, int32_t& DeviceID);
  int32_t cfGetDevName(int32_t Kind, int32_t DeviceID, std::string& Name);
  int32_t cfCheckWaveFile(const std::string& FileName, bool ForPlay, platform::wave::HMMIO& File,
                          uint32_t& DataSize);
  int32_t cfOpenConverted(const std::string& FileName, uint32_t& DataSize);
  int32_t cfOpenOutDevice(int32_t DeviceID);
  int32_t cfOpenInDevice();
  void cfReleaseOutDevice();
  void cfReleaseInDevice();
  void cfFinishRecFile();
  bool cfIsSilent(const platform::wave::WAVEHDR& Header) const;
  void cfTimerTick(platform::core::WPARAM TimerID);

  platform::wave::WAVEFORMATEX FFormat;
  TTimerMilliseconds FTimerPlay;
  TTimerMilliseconds FTimerRec;
  TTimerSilence FSilence;
  bool FConvertFormats = false;

  // Playback.
  TDeviceOutStage FOutStage = dsoIdle;
  platform::wave::HWAVEOUT FhWaveOut = 0;
  platform::wave::HMMIO FPlayFile = 0;
  platform::wave::WAVEHDR FOutHdr[2];
  std::vector<char> FOutBuffer[2];
  int FOutIndex = 0;
  bool FEndOfData = false;
  uint32_t FReadPos = 0;
  uint32_t FEndPos = 0;
  uint32_t FStartPos = 0;
  uint32_t FOutPosition = 0;  // device position read at the last pause or stop
  bool FInPlayStop = false;

  // Recording.
  TDeviceInStage FInStage = dsiIdle;
  platform::wave::HWAVEIN FhWaveIn = 0;
  int32_t FRecDeviceID = 0;
  platform::wave::HMMIO FRecFile = 0;
  platform::wave::MMCKINFO FRiffChunk;
  platform::wave::MMCKINFO FSubChunk;
  bool FDataChunkOpen = false;
  platform::wave::WAVEHDR FInHdr[2];
  std::vector<char> FInBuffer[2];
  int FInIndex = 0;
  uint32_t FBytesRecorded = 0;
  uint32_t FRecTimerBase = 0;
  uint32_t FSilentSeconds = 0;
  bool FRecWriteFailed = false;
  bool FInRecStop = false;

  platform::wave::MMTIME FMMTime;  // the position record playback and recording share
};

}  // namespace corvane::voice
