#pragma once

#include <functional>

// The GUI thread's message queue. A message is waiting while one of the
// registered descriptors is readable; handling it calls the handler of that
// descriptor, which must drain it.
using TMessageHandler = std::function<void()>;

void RegisterMessageSource(int descriptor, TMessageHandler handler);
void UnregisterMessageSource(int descriptor);

enum class TMessageWait { No, UntilOneArrives };

// Handles one waiting message and tells whether there was one. With
// UntilOneArrives it sleeps until a message arrives, unless there is no
// source that could ever send one. Raises EOutOfResources when the system
// refuses the wait.
bool HandleOneMessage(TMessageWait wait);
