#pragma once

// The whole command protocol: the frame and its codes, and every payload
// record with its encoding.

#include "net/CommandFrame.h"
#include "net/ControlRecords.h"
#include "net/PluginRecords.h"
#include "net/SessionRecords.h"
#include "net/Vst3FileRecords.h"
#include "net/WireCodec.h"
#include "net/WireText.h"
