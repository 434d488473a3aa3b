#pragma once

// The layer's own senders of messages (its timers). A wait for a message
// when none of them is left would last for ever, so it is refused instead.
void AddMessageSource();
void RemoveMessageSource();
