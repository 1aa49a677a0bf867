#pragma once

#include <QObject>

#include <functional>

// The root of everything that can send an event: controls, forms, the application. Every Qt
// object qualifies, so the framework's objects are Qt objects.
using TObject = QObject;

// An event handler that learns which object sent the event. A handler may raise: the control
// that runs it hands the error to the application object and returns to the event loop.
using TNotifyEvent = std::function<void(TObject* Sender)>;
