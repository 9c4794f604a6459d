#pragma once
// Fontconfig reads its configuration (dozens of XML files) the first time
// a font is asked for: a few milliseconds of start-up that need no window
// system, so they are spent on a thread while the window system starts.

// Starts the thread; nothing when one runs already.
void begin_font_warm_up();
// Waits for it: before the first font is asked for, so that the window
// system finds the configuration read rather than reading it a second time.
void end_font_warm_up();
