// ZtVoice recording: two rotating one-second buffers appended to a new WAV
// file, silence detection on each full buffer.
#include "UnitZtVoice.h"

#include <corvane/platform/vcl/Forms.h>

#include <cstdlib>

namespace corvane::voice {

using namespace corvane::platform;
using namespace corvane::platform::wave;

int32_t ZtVoice::Rec(int32_t DeviceID, const std::string& FileName) {
  if (FInStage == dsiRecording) return 0;
  if (DeviceID < -1) return errSoundBadDevice;
  if (DeviceID == -1)
    if (int32_t e = cfGetDefaultSoundCard(2, DeviceID)) return e;
  // A paused recording is finished (its file made complete) before the new one starts.
  if (FInStage != dsiIdle) RecStop();
  if (FInStage != dsiIdle) return errFailed;  // called from a handler while that stop is under way
  // The resolved id, so that RecContinue reopens the same device.
  FRecDeviceID = DeviceID;
  if (int32_t e = OpenRecFile(FileName)) return e;
  FBytesRecorded = 0;
  FSilentSeconds = 0;
  FRecTimerBase = 0;
  if (int32_t e = cfOpenInDevice()) {
    RecStop();
    return e;
  }
  cfRaiseSoundState(ssRecBegin, 0, 0);
  if (FTimerRec.Milliseconds() > 0 && OnTimerRec) {
    if (FTimerRec.Enabled()) OnTimerRec(this, 0);
    FTimerRec.cfSetTimerCanStart(true);
  }
  return 0;
}

// Opens the device, prepares and queues both buffers and starts; the stage
// is dsiRecording on success. On failure the caller stops.
int32_t ZtVoice::cfOpenInDevice() {
  MMRESULT rc = waveInOpen(&FhWaveIn, static_cast<UINT>(FRecDeviceID), &FFormat, WindowHandle(), 0, CALLBACK_WINDOW);
  if (rc != MMSYSERR_NOERROR) {
    FhWaveIn = 0;
    return MMResultToZtResult(rc);
  }
  cfSetInStage(dsiDeviceOpened);
  for (int i = 0; i < 2; ++i) {
    FInBuffer[i].resize(CInBufferSize);
    FInHdr[i] = WAVEHDR{};
    FInHdr[i].lpData = FInBuffer[i].data();
    FInHdr[i].dwBufferLength = CInBufferSize;
    if ((rc = waveInPrepareHeader(FhWaveIn, &FInHdr[i], sizeof(WAVEHDR)))) return MMResultToZtResult(rc);
  }
  cfSetInStage(dsiHdrPrepared);
  for (auto& h : FInHdr)
    if ((rc = waveInAddBuffer(FhWaveIn, &h, sizeof(WAVEHDR)))) return MMResultToZtResult(rc);
  FInIndex = 0;
  FRecTimerBase = FBytesRecorded;
  if ((rc = waveInStart(FhWaveIn))) return MMResultToZtResult(rc);
  cfSetInStage(dsiRecording);
  return 0;
}

int32_t ZtVoice::OpenRecFile(const std::string& FileName) {
  if (FileName.empty()) {
    RecStop();
    return errInvalidArgument;
  }
  MMIOINFO info;
  FRecFile = mmioOpen(FileName.c_str(), &info, MMIO_CREATE | MMIO_WRITE | MMIO_EXCLUSIVE);
  if (!FRecFile) {
    int32_t e = MMIOToZtResult(info.wErrorRet, FileName);
    RecStop();
    return e;
  }
  cfSetInStage(dsiFileOpened);
  FRecWriteFailed = false;
  FDataChunkOpen = false;
  FRiffChunk = MMCKINFO{};
  FRiffChunk.fccType = mmioFOURCC('W', 'A', 'V', 'E');
  FSubChunk = MMCKINFO{};
  FSubChunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
  FSubChunk.cksize = sizeof(WAVEFORMATEX);
  bool ok = mmioCreateChunk(FRecFile, &FRiffChunk, MMIO_CREATERIFF) == MMSYSERR_NOERROR &&
            mmioCreateChunk(FRecFile, &FSubChunk, 0) == MMSYSERR_NOERROR &&
            mmioWrite(FRecFile, reinterpret_cast<const char*>(&FFormat), sizeof FFormat) == sizeof FFormat &&
            mmioAscend(FRecFile, &FSubChunk, 0) == MMSYSERR_NOERROR;
  if (ok) {
    FSubChunk = MMCKINFO{};
    FSubChunk.ckid = mmioFOURCC('d', 'a', 't', 'a');
    ok = mmioCreateChunk(FRecFile, &FSubChunk, 0) == MMSYSERR_NOERROR;
    FDataChunkOpen = ok;
  }
  if (!ok) {
    const int32_t error = common::gfWriteError();  // -51 when the disk is full
    RecStop();
    return error;
  }
  return 0;
}

// A buffer counts as silent when no sample examined (one every 500 bytes)
// before its last 500 bytes is louder than the level.
bool ZtVoice::cfIsSilent(const WAVEHDR& Header) const {
  uint32_t offset = 0;
  for (; offset < Header.dwBytesRecorded; offset += 500) {
    auto sample = static_cast<int16_t>(static_cast<uint8_t>(Header.lpData[offset]) |
                                       (static_cast<uint8_t>(Header.lpData[offset + 1]) << 8));
    if (std::abs(static_cast<int32_t>(sample)) > FSilence.Level()) break;
  }
  return offset + 500 >= CInBufferSize;
}

void ZtVoice::MMWimData(TMessage& Message) {
  WAVEHDR* h = WaveHdrFromParam(Message.LParam);
  if (!FhWaveIn || Message.WParam != FhWaveIn || (h != &FInHdr[0] && h != &FInHdr[1])) return;
  FInIndex = h == &FInHdr[0] ? 0 : 1;
  if (FRecWriteFailed) return;  // the file is already being closed for that failure
  auto count = static_cast<LONG>(h->dwBytesRecorded);
  if (count > 0 && mmioWrite(FRecFile, h->lpData, count) != count) {
    // A full disk says so (-51); any other failed write is -93.
    const int32_t error = common::gfWriteError() == errDiskFull ? errDiskFull : errFileReadWrite;
    FRecWriteFailed = true;
    RecStop();
    cfRaiseSoundState(ssError, 0, error);
    return;
  }
  FBytesRecorded += static_cast<uint32_t>(count);
  if (FInStage != dsiRecording) return;  // stopping or pausing: the buffer stays with us
  bool detect = FSilence.Seconds() > 0 && FSilence.Enabled() && OnSilenceDetected && !cfDestroying();
  if (detect) FSilentSeconds = cfIsSilent(*h) ? FSilentSeconds + 1 : 0;
  if (MMRESULT rc = waveInAddBuffer(FhWaveIn, h, sizeof(WAVEHDR))) {
    RecStop();
    cfRaiseSoundState(ssError, 0, MMResultToZtResult(rc));
    return;
  }
  FInIndex ^= 1;
  if (detect && FSilentSeconds >= FSilence.Seconds()) {
    FSilentSeconds = 0;
    OnSilenceDetected(this);
  }
}

void ZtVoice::MMWimClose(TMessage&) {}

void ZtVoice::cfReleaseInDevice() {
  if (!FhWaveIn) return;
  waveInReset(FhWaveIn);
  vcl::Application.ProcessMessages();  // the returned buffers are written, in order
  for (auto& h : FInHdr)
    if (h.dwFlags & WHDR_PREPARED) waveInUnprepareHeader(FhWaveIn, &h, sizeof(WAVEHDR));
  waveInClose(FhWaveIn);
  FhWaveIn = 0;
}

void ZtVoice::cfFinishRecFile() {
  if (!FRecFile) return;
  // Ascending out of the chunks writes their sizes.
  if (FDataChunkOpen) {
    mmioAscend(FRecFile, &FSubChunk, 0);
    mmioAscend(FRecFile, &FRiffChunk, 0);
  }
  mmioClose(FRecFile, 0);
  FRecFile = 0;
  FDataChunkOpen = false;
}

void ZtVoice::RecStop() {
  if (FInStage == dsiIdle || FInRecStop) return;  // a handler inside the stop calls it again
  FInRecStop = true;
  if (FInStage >= dsiRecording) {
    cfSetInStage(dsiRecorded);
    FTimerRec.cfSetTimerCanStart(false);
  }
  cfReleaseInDevice();
  cfFinishRecFile();
  cfSetInStage(dsiIdle);
  vcl::Application.ProcessMessages();
  FInRecStop = false;
  if (FTimerRec.Milliseconds() > 0 && FTimerRec.Enabled() && OnTimerRec && !cfDestroying())
    OnTimerRec(this, FBytesRecorded);
  cfRaiseSoundState(ssRecDone, FBytesRecorded, 0);
}

int32_t ZtVoice::RecPause() {
  if (FInStage != dsiRecording) return 0;
  FTimerRec.cfSetTimerCanStart(false);
  cfSetInStage(dsiRecorded);
  if (MMRESULT rc = waveInReset(FhWaveIn)) {
    RecStop();
    return MMResultToZtResult(rc);
  }
  vcl::Application.ProcessMessages();  // the returned buffers are written
  for (auto& h : FInHdr) {
    MMRESULT rc = (h.dwFlags & WHDR_PREPARED) ? waveInUnprepareHeader(FhWaveIn, &h, sizeof(WAVEHDR)) : 0;
    if (rc) {
      RecStop();
      return MMResultToZtResult(rc);
    }
  }
  if (MMRESULT rc = waveInClose(FhWaveIn)) {
    RecStop();
    return MMResultToZtResult(rc);
  }
  FhWaveIn = 0;
  cfSetInStage(dsiRecordPaused);  // before the events, so that a handler may continue or stop
  if (FTimerRec.Milliseconds() > 0 && FTimerRec.Enabled() && OnTimerRec) OnTimerRec(this, FBytesRecorded);
  cfRaiseSoundState(ssRecPaused, FBytesRecorded, 0);
  return 0;
}

int32_t ZtVoice::RecContinue() {
  if (FInStage != dsiRecordPaused) return 0;
  if (int32_t e = cfOpenInDevice()) {
    RecStop();
    return e;
  }
  if (FTimerRec.Milliseconds() > 0 && FTimerRec.Enabled() && OnTimerRec) {
    OnTimerRec(this, FBytesRecorded);
    FTimerRec.cfSetTimerCanStart(true);
  }
  cfRaiseSoundState(ssRecResumed, FBytesRecorded, 0);
  return 0;
}

}  // namespace corvane::voice
