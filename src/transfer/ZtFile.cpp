// ZtFile shell: construction, destruction and the hidden window, which
// handles no messages of its own. The compressor is in ZtFileComp.cpp.
#include "UnitZtFile.h"

namespace corvane::transfer {

ZtFile::ZtFile(TComponent* AOwner) : common::TComponentVCL(AOwner), FCompress(std::make_unique<TFileComp>(this)) {
  // --- file transfer (ZModem) ---
  cfTransferCreate();
  // --- end of file transfer ---
}

ZtFile::~ZtFile() {
  Destroying();
  // --- file transfer (ZModem) ---
  cfTransferDestroy();
  // --- end of file transfer ---
}

void ZtFile::cfWndProc(TMessage& Message) { cfDefaultHandler(Message); }

}  // namespace corvane::transfer
