// The GDI stand-in: the semantics that images and the editor rely on.
#include <corvane/platform/gdi/Gdi.h>

#include <gtest/gtest.h>
