// Compressor container operations (placeholder until the coder lands).
#include "UnitZtFile.h"

#include <corvane/platform/core/MessageBox.h>

namespace corvane::transfer {

void TFileComp::Assign(TPersistent* Source) {
  if (auto* src = dynamic_cast<TFileComp*>(Source)) {
    FFileExt = src->FFileExt;
    FPassword = src->FPassword;
    return;
  }
  TPersistent::Assign(Source);
}

}  // namespace corvane::transfer
