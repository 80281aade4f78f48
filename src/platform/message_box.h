// The fatal message: a message box with a caption and a text of at most 1023
// characters. The text always goes to stderr and the log as well, and the box
// is skipped when there is no display or RUTLINE_NO_MESSAGE_BOX is set, so an
// unattended run never waits on it.
#pragma once

void show_fatal_message(const char* caption, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// The same for a finished text. The out-of-memory path passes
// may_allocate = false: the box is then shown on the calling thread.
void show_fatal_text(const char* caption, const char* text, bool may_allocate);

// Whether a box would be shown at all (display present, not suppressed).
bool message_box_allowed();

// Gives the log the platform's clock for its stamps and this message box for
// its fatal path (the log itself knows nothing of the platform).
void connect_log_to_platform();
