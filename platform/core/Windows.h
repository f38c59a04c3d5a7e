// One include for the whole core stand-in.
#pragma once

#include "Files.h"
#include "Handles.h"
#include "MessageBox.h"
#include "Messages.h"
#include "Registry.h"
#include "WinTypes.h"
