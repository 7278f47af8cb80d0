#pragma once
// What each page writes when it becomes the current page: the chip's mode for
// that page's function, applied to the mirror and sent.

class RegisterClass;

// Home and backlight pages: chip awake, backlight group on with every LED in
// it, no sinks, no comparator polling; writes BLSEN, CFGR, MDCR.
void writeBacklightDefaults(RegisterClass& registers);

// Sink page: the LEDs taken out of the backlight group (BLSEN rebuilt from the
// sink enables) come back as independent sinks; writes BLSEN, MDCR.
void writeSinkDefaults(RegisterClass& registers);

// Interrupt page: the interrupt configuration is written once per connection
// (the mirror's INT_CFG is cleared at disconnect). Returns whether it wrote.
bool writeInterruptDefaults(RegisterClass& registers);

// Ambient-light page: backlight on with comparator polling; writes BLSEN,
// CFGR, MDCR, then reads CFGR back.
void writeAlsDefaults(RegisterClass& registers);
