// The last screen of a run: where to send the file, the credits, and a key
// prompt that changes colour on every pass until a key is pressed.
#pragma once

constexpr int kFrameMs = 16;  // one pass of the key wait per display frame

[[noreturn]] void ShowClosingScreen();
