#include "Controls.h"

#include <QWidget>

#include <algorithm>

namespace corvane::platform::vcl {

int32_t TControl::Left() const { return ControlWidget()->x(); }
int32_t TControl::Top() const { return ControlWidget()->y(); }
int32_t TControl::Width() const { return ControlWidget()->width(); }
int32_t TControl::Height() const { return ControlWidget()->height(); }

void TControl::SetBounds(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  ControlWidget()->setGeometry(ALeft, ATop, std::max<int32_t>(0, AWidth), std::max<int32_t>(0, AHeight));
}

}  // namespace corvane::platform::vcl
