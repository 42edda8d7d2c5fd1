#pragma once
// What the benchmarks share, each in a header of its own: what they measure
// with (measure.h), the table of figures (table.h), a private, headless and
// safe environment (benchenv.h), the simulator as a process of its own
// (zirsimprocess.h), the window driven by clicks (benchwindow.h), and where
// they look into the port's work (portevents.h).

#include "benchenv.h"
#include "benchwindow.h"
#include "measure.h"
#include "portevents.h"
#include "table.h"
#include "zirsimprocess.h"
