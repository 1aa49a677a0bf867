#pragma once

#include <functional>

// The root of everything that can send an event: controls, forms, the application.
class TObject {
 public:
  virtual ~TObject() = default;
};

// An event handler that learns which object sent the event. A handler may raise: the control
// that runs it hands the error to the application object and returns to the message loop.
using TNotifyEvent = std::function<void(TObject* Sender)>;
