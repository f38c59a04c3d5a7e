// ZtVoice: construction, devices and their names, the WAV file checks,
// the error translations, the time format and the hidden window.
#include "UnitZtVoice.h"

#include <corvane/platform/core/Registry.h>
#include <corvane/platform/vcl/Forms.h>

#include <sys/stat.h>

#include <cstdio>

namespace corvane::voice {

using namespace corvane::platform;
using namespace corvane::platform::wave;

namespace {

// Both timers belong to the same window, so cfTimerTick can tell them apart only by these ids,
// which must differ.
constexpr core::UINT CTimerPlayID = 1;
constexpr core::UINT CTimerRecID = 2;
constexpr const char* CSoundMapperKey = "\\Software\\Microsoft\\Multimedia\\Sound Mapper";

bool FileExists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0;
}

}  // namespace

ZtVoice::ZtVoice(vcl::TComponent* AOwner)
    : common::TComponentVCL(AOwner),
      FTimerPlay(WindowHandle(), CTimerPlayID),
      FTimerRec(WindowHandle(), CTimerRecID) {
  // The line format is 16-bit mono at 8000 Hz, and the derived fields must agree with it: one
  // 16-bit channel gives a block of 2 bytes, and 8000 such blocks give 16000 bytes per second.
  // FmtByteToTime has that last figure written in and cfCheckWaveFile compares files with this
  // record, so a change here affects both.
  FFormat.wFormatTag = WAVE_FORMAT_PCM;
  FFormat.nChannels = 1;
  FFormat.nSamplesPerSec = 8000;
  FFormat.nAvgBytesPerSec = 16000;
  FFormat.nBlockAlign = 2;
  FFormat.wBitsPerSample = 16;
  FFormat.cbSize = 0;
}

ZtVoice::~ZtVoice() {
  // Must come before the stops: cfRaiseSoundState and the final timer calls in PlayStop and
  // RecStop test this mark, and so leave the owner's handlers alone.
  Destroying();
  PlayStop();
  RecStop();
  FTimerPlay.Kill();
  FTimerRec.Kill();
}

bool ZtVoice::cfDestroying() const { return ComponentState().Contains(vcl::csDestroying); }

void ZtVoice::cfRaiseSoundState(TSoundState State, uint32_t Position, int32_t Error) {
  if (OnSoundState && !cfDestroying()) OnSoundState(this, State, Position, Error);
}

uint32_t ZtVoice::PlayNumberOfDevs() const { return waveOutGetNumDevs(); }
uint32_t ZtVoice::RecNumberOfDevs() const { return waveInGetNumDevs(); }

// The setup stages before the first buffer count as playing. dsoPlayed counts as idle although
// PlayStop is still releasing the device, and a Play called at that moment returns errFailed.
TPlayingState ZtVoice::PlayingState() const {
  switch (FOutStage) {
    case dsoIdle:
    case dsoPlayed: return psIdle;
    case dsoPlayPaused: return psPaused;
    default: return psPlaying;
  }
}

// RecPause passes through dsiRecorded while its buffers come back, so code that runs in that time
// sees rsIdle before rsPaused.
TRecordingState ZtVoice::RecordingState() const {
  switch (FInStage) {
    case dsiIdle:
    case dsiRecorded: return rsIdle;
    case dsiRecordPaused: return rsPaused;
    default: return rsRecording;
  }
}

// Kind 1 asks for playback, any other value for recording. The preferred device is stored by name,
// so its id is found by comparing names. With no device at all, DeviceID is left untouched.
int32_t ZtVoice::cfGetDefaultSoundCard(int32_t Kind, int32_t& DeviceID) {
  uint32_t count = Kind == 1 ? waveOutGetNumDevs() : waveInGetNumDevs();
  if (count == 0) return errSoundNoDevice;
  // Device 0 stands unless a name matches: a missing preference, or one that names a device no
  // longer present, is not an error.
  DeviceID = 0;
  auto wanted = core::RegReadString(core::HKEY_CURRENT_USER, CSoundMapperKey, Kind == 1 ? "Playback" : "Record");
  if (!wanted || wanted->empty()) return 0;
  for (uint32_t id = 0; id < count; ++id) {
    std::string name;
    if (Kind == 1) {
      WAVEOUTCAPS caps;
      // If the capabilities cannot be read, name stays empty and cannot match, because wanted is
      // not empty here.
      if (waveOutGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR) name = caps.szPname;
    } else {
      WAVEINCAPS caps;
      if (waveInGetDevCaps(id, &caps, sizeof caps) == MMSYSERR_NOERROR) name = caps.szPname;
    }
    if (name == *wanted) {
      DeviceID = static_cast<int32_t>(id);
      break;
    }
  }
  return 0;
}

int32_t ZtVoice::cfGetDevName(int32_t Kind, int32_t DeviceID, std::string& Name) {
  if (DeviceID < -1) return errSoundBadDevice;
  if (DeviceID == -1)
    if (int32_t e = cfGetDefaultSoundCard(Kind, DeviceID)) return e;
  MMRESULT rc;
  std::string product;
  if (Kind == 1) {
    WAVEOUTCAPS caps;
    rc = waveOutGetDevCaps(static_cast<UINT_PTR>(DeviceID), &caps, sizeof caps);
    product = caps.szPname;
  } else {
    WAVEINCAPS caps;
    rc = waveInGetDevCaps(static_cast<UINT_PTR>(DeviceID), &caps, sizeof caps);
    product = caps.szPname;
  }
  if (rc != MMSYSERR_NOERROR) {
    int32_t e = MMResultToZtResult(rc);
    // The caller gets the reason as text in Name as well as the code; the earlier returns leave
    // Name as it was.
    Name = "ERROR:" + GetErrorMsg(e);
    return e;
  }
  Name = product;
  return 0;
}

int32_t ZtVoice::PlayGetDevName(int32_t DeviceID, std::string& Name) { return cfGetDevName(1, DeviceID, Name); }
int32_t ZtVoice::RecGetDevName(int32_t DeviceID, std::string& Name) { return cfGetDevName(2, DeviceID, Name); }

// Opens a WAV file and leaves it positioned at its first sample. A format
// chunk of 16 bytes (the plain PCM record that most programs write) is
// taken as well as one of 18 or more.
int32_t ZtVoice::cfCheckWaveFile(const std::string& FileName, bool ForPlay, HMMIO& File, uint32_t& DataSize) {
  if (FileName.empty()) return errInvalidArgument;
  MMIOINFO info;
  File = mmioOpen(FileName.c_str(), &info, ForPlay ? MMIO_READ | MMIO_EXCLUSIVE : MMIO_READ);
  if (!File) {
    int32_t e = MMIOToZtResult(info.wErrorRet, FileName);
    // For playback, a cause that has no translation of its own is reported as a file that cannot
    // be opened.
    return ForPlay && e == errFailed ? errFileCannotOpen : e;
  }
  // Play passes FPlayFile as File, and PlayStop closes whatever is not zero there, so a failed
  // check must clear the handle as well as close it.
  auto fail = [&File](int32_t e) {
    mmioClose(File, 0);
    File = 0;
    return e;
  };
  MMCKINFO riff, sub;
  riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  if (mmioDescend(File, &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR) return fail(errSoundNotWave);
  sub.ckid = mmioFOURCC('f', 'm', 't', ' ');
  if (mmioDescend(File, &sub, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return fail(errSoundNotWave);
  if (sub.cksize < 16) return fail(errSoundWaveFormat);
  WAVEFORMATEX format;
  // A chunk of 40 bytes is read as 18 and the ascend below skips the other 22; one of 16 or 17
  // bytes is read as 16, without cbSize.
  LONG want = sub.cksize >= 18 ? 18 : 16;
  if (mmioRead(File, reinterpret_cast<char*>(&format), want) != want) return fail(errFileReadWrite);
  if (format.nBlockAlign != FFormat.nBlockAlign || format.nSamplesPerSec != FFormat.nSamplesPerSec ||
      format.wBitsPerSample != FFormat.wBitsPerSample)
    return fail(errSoundWaveFormat);
  // Step over the rest of a longer format chunk before looking for the data.
  if (mmioAscend(File, &sub, 0) != MMSYSERR_NOERROR) return fail(errSoundNotWave);
  sub.ckid = mmioFOURCC('d', 'a', 't', 'a');
  if (mmioDescend(File, &sub, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR) return fail(errSoundNotWave);
  // Success therefore means a DataSize above zero.
  if (sub.cksize == 0) return fail(errFileEmpty);
  DataSize = sub.cksize;
  return 0;
}

int32_t ZtVoice::ValidateFile(const std::string& FileName, uint32_t& DataSize) {
  HMMIO file = 0;
  // The size goes to a local first, so DataSize changes only when the file is valid. A failed
  // check has already closed the file, which leaves the close below for the good case.
  uint32_t size = 0;
  int32_t e = cfCheckWaveFile(FileName, false, file, size);
  if (e) return e;
  mmioClose(file, 0);
  DataSize = size;
  return 0;
}

std::string ZtVoice::FmtByteToTime(uint32_t BytePosition, uint32_t Precision) const {
  // Works in milliseconds and cuts off instead of rounding. 1234567 bytes are 77160.4 ms: 1
  // minute, 17 seconds and 160.4 ms left, giving "01:17", "01:17:1" with Precision 1 and
  // "01:17:16" with 2. Minutes are not carried into hours, so one hour reads "60:00".
  double ms = BytePosition / 16000.0 * 1000.0;
  auto minutes = static_cast<uint64_t>(ms / 60000.0);
  double rest = ms - static_cast<double>(minutes) * 60000.0;
  auto seconds = static_cast<unsigned>(rest / 1000.0);
  rest -= seconds * 1000.0;
  char text[48];
  int n = std::snprintf(text, sizeof text, "%02llu:%02u", static_cast<unsigned long long>(minutes), seconds);
  if (Precision == 1)
    std::snprintf(text + n, sizeof text - n, ":%u", static_cast<unsigned>(rest / 100.0));
  else if (Precision != 0)
    std::snprintf(text + n, sizeof text - n, ":%02u", static_cast<unsigned>(rest / 10.0));
  return text;
}

// Call it only with a failed result: MMSYSERR_NOERROR has no case and would come back as
// errFailed.
int32_t ZtVoice::MMResultToZtResult(MMRESULT Code) {
  switch (Code) {
    case MMSYSERR_BADDEVICEID: return errSoundBadDevice;
    case MMSYSERR_NOTENABLED: return errSoundNotEnabled;
    case MMSYSERR_ALLOCATED: return errSoundAllocated;
    case MMSYSERR_INVALHANDLE: return errSoundClosed;
    case MMSYSERR_NODRIVER: return errSoundNoDriver;
    case MMSYSERR_NOMEM: return errNoMemory;
    case WAVERR_BADFORMAT: return errSoundWaveFormat;
    case WAVERR_SYNC: return errSoundSynchronous;
    default: return errFailed;
  }
}

int32_t ZtVoice::MMIOToZtResult(core::UINT Code, const std::string& FileName) {
  switch (Code) {
    // A name that the open reports as not found but stat can find is taken to be a file held
    // exclusively elsewhere.
    case MMIOERR_FILENOTFOUND: return FileExists(FileName) ? errFileExclusive : errFileNotFound;
    case MMIOERR_CANNOTOPEN: return errFileCannotOpen;
    case MMIOERR_PATHNOTFOUND: return errFileNotFound;
    case MMIOERR_ACCESSDENIED: return errFileProtected;
    case MMIOERR_SHARINGVIOLATION: return errFileInUse;
    case MMIOERR_NETWORKERROR: return errFileNetwork;
    case MMIOERR_TOOMANYOPENFILES: return errFileTooManyOpen;
    case MMIOERR_INVALIDFILE: return errFileBadName;
    default: return errFailed;
  }
}

// The devices are opened with this window as their callback, so finished buffers arrive as
// messages. They are handled only while messages are pumped, which is why the stop and pause
// methods call ProcessMessages at set points.
void ZtVoice::cfWndProc(TMessage& Message) {
  switch (Message.Msg) {
    case MM_WOM_DONE: MMWomDone(Message); break;
    case MM_WOM_CLOSE: MMWomClose(Message); break;
    case MM_WIM_DATA: MMWimData(Message); break;
    case MM_WIM_CLOSE: MMWimClose(Message); break;
    case core::WM_TIMER: cfTimerTick(Message.WParam); break;
    default: cfDefaultHandler(Message);
  }
}

void ZtVoice::cfTimerTick(core::WPARAM TimerID) {
  bool play = TimerID == CTimerPlayID;
  if (!play && TimerID != CTimerRecID) return;
  TTimerMilliseconds& timer = play ? FTimerPlay : FTimerRec;
  const TTimerEvent& handler = play ? OnTimerPlay : OnTimerRec;
  if (timer.Milliseconds() == 0 || !timer.Enabled() || !handler || cfDestroying()) return;
  FMMTime.wType = TIME_BYTES;
  MMRESULT rc = play ? waveOutGetPosition(FhWaveOut, &FMMTime, sizeof FMMTime)
                     : waveInGetPosition(FhWaveIn, &FMMTime, sizeof FMMTime);
  if (rc != MMSYSERR_NOERROR) {
    // Stopped before the event goes out, so that a device without a usable position reports one
    // error and not one on each tick.
    timer.cfSetTimerCanStart(false);
    cfRaiseSoundState(ssError, 0, errSoundNoTimer);
    return;
  }
  // The device counts from its own start, so the base is added. A recording paused at 48000 bytes
  // and continued reports 56000 when the reopened device stands at 8000.
  handler(this, FMMTime.u.cb + (play ? FStartPos : FRecTimerBase));
}

}  // namespace corvane::voice
