#pragma once
// Our simulated host: the scene model (host/scene.h) and the plug-in loader
// with the application layer that raises the host's notifications (host/app.h).

#include "host/app.h"
#include "host/scene.h"
